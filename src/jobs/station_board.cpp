/*
 * Keeps the port-sorted list of unit states behind a station's display and turns it into display
 * text. Show and Ended overwrite a port's whole entry through Entry, which creates missing ones,
 * and Ended also raises the counter of the unit's end state. Freed marks a port only while its
 * entry is in an end state, and the next Show of that port clears the mark. The text functions at
 * the end read a status or the counters and change nothing.
 */
#include "jobs/station_board.h"

#include <algorithm>

#include "catalogue/message_catalogue.h"
#include "common/text.h"

namespace vz {

// Stopped units stay out of the divisor: 8 passed, 1 failed, 1 given up and 3 stopped give 100.0 *
// 8 / 10 = 80.
std::optional<double> StationCounters::Yield() const {
    const int judged = passed + failed + givenUp;
    if (judged == 0) return std::nullopt;
    return 100.0 * passed / judged;
}

std::optional<double> StationCounters::UnitsPerHour(
    std::chrono::steady_clock::duration elapsed) const {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // This also keeps a zero or negative duration out of the division. 30 passed units in 1800 s
    // give 60.
    if (seconds < 1.0) return std::nullopt;
    return passed * 3600.0 / seconds;
}

// The binary search relies on units_ being sorted by port, and inserting at its result keeps it
// so. An insertion may move the vector's storage, so a returned reference holds only until the
// next new port.
UnitStatus& StationBoard::Entry(const std::string& port) {
    auto it =
        std::lower_bound(units_.begin(), units_.end(), port,
                         [](const UnitStatus& u, const std::string& p) { return u.port < p; });
    if (it == units_.end() || it->port != port) {
        UnitStatus fresh;
        fresh.port = port;
        fresh.state = UnitState::Waiting;
        it = units_.insert(it, std::move(fresh));
    }
    return *it;
}

void StationBoard::AddSlot(const std::string& port) {
    Entry(port);
}

const UnitStatus* StationBoard::Find(const std::string& port) const {
    for (const UnitStatus& unit : units_) {
        if (unit.port == port) return &unit;
    }
    return nullptr;
}

void StationBoard::Show(const std::vector<UnitStatus>& active) {
    for (const UnitStatus& unit : active) {
        Entry(unit.port) = unit;
        free_.erase(unit.port);
    }
}

void StationBoard::Ended(const UnitStatus& unit) {
    Entry(unit.port) = unit;
    switch (unit.state) {
        case UnitState::Passed:
            ++counters_.passed;
            break;
        case UnitState::Failed:
            ++counters_.failed;
            break;
        case UnitState::Stopped:
            ++counters_.stopped;
            break;
        case UnitState::GivenUp:
            ++counters_.givenUp;
            break;
        default:
            break;
    }
}

void StationBoard::Freed(const std::string& port) {
    // A port not seen before gets a waiting entry here, which is no end state and so is not marked
    // free.
    if (IsEndState(Entry(port).state)) free_.insert(port);
}

bool StationBoard::IsFree(const std::string& port) const {
    return free_.contains(port);
}

void StationBoard::Reset() {
    counters_ = {};
    free_.clear();
    // Ports are carried over unchanged, so the sort order holds; serial, times and failure text
    // go.
    for (UnitStatus& unit : units_) {
        UnitStatus waiting;
        waiting.port = unit.port;
        waiting.state = UnitState::Waiting;
        unit = std::move(waiting);
    }
}

std::string UnitStateText(const UnitStatus& unit) {
    switch (unit.state) {
        case UnitState::Waiting:
            return Msg(msg::kLineStateWaiting);
        case UnitState::Loading:
            return Msg(msg::kLineStateLoading);
        case UnitState::Writing:
            return MsgF(msg::kLineStateWriting, unit.partition.c_str());
        case UnitState::Verifying:
            return MsgF(msg::kLineStateVerifying, unit.partition.c_str());
        case UnitState::Passed:
            return Msg(msg::kLineStatePassed);
        case UnitState::Failed:
            return Msg(msg::kLineStateFailed);
        case UnitState::Stopped:
            return Msg(msg::kLineStateStopped);
        case UnitState::GivenUp:
            return Msg(msg::kLineStateGivenUp);
    }
    return {};
}

std::string CountersText(const StationCounters& counters,
                         std::chrono::steady_clock::duration elapsed) {
    const std::optional<double> yield = counters.Yield();
    const std::optional<double> perHour = counters.UnitsPerHour(elapsed);
    const std::string yieldText = yield ? Format("%.1f%%", *yield) : std::string("-");
    const std::string perHourText = perHour ? Format("%.0f", *perHour) : std::string("-");
    // Given-up units are shown as failed, while stopped ones appear only in the total.
    return MsgF(msg::kLineCounters, counters.passed, counters.failed + counters.givenUp,
                counters.Total(), yieldText.c_str(), perHourText.c_str());
}

std::string ElapsedText(const UnitStatus& unit, std::chrono::system_clock::time_point now) {
    if (unit.state == UnitState::Waiting) return {};
    const auto until = IsEndState(unit.state) ? unit.end : now;
    // The wall clock can be set back during a run, hence the floor at 0. 125 s reads "2:05", and
    // an hour "60:00".
    const long long seconds = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::seconds>(until - unit.start).count());
    return Format("%lld:%02lld", seconds / 60, seconds % 60);
}

}  // namespace vz
