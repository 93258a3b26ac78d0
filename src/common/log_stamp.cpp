/*
 * Computes the time of day arithmetically from the epoch, without time zone data.
 */
#include "common/log_stamp.h"

#include "common/text.h"

namespace vz {

std::string LogTimeStamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Adding a day keeps times before 1970 positive: -1 ends as 86399.
    const auto secondsOfDay =
        duration_cast<seconds>(now.time_since_epoch()).count() % 86400 + 86400;
    const auto s = static_cast<unsigned>(secondsOfDay % 86400);
    const unsigned hour = (s / 3600 + 8) % 24;
    return Format("%02u:%02u:%02u:    ", hour, (s / 60) % 60, s % 60);
}

}  // namespace vz
