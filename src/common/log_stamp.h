#pragma once

#include <chrono>
#include <string>

namespace vz {

// The output pane's time stamp "HH:MM:SS:    " on a fixed UTC+8 clock, whatever the host's
// time zone: the factories that read these logs work on that clock.
std::string LogTimeStamp(std::chrono::system_clock::time_point now);
inline std::string LogTimeStamp() {
    return LogTimeStamp(std::chrono::system_clock::now());
}

}  // namespace vz
