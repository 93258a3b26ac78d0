#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/station.h"

namespace vz {

struct StationCounters {
    int passed = 0, failed = 0, stopped = 0, givenUp = 0;
    int Total() const { return passed + failed + stopped + givenUp; }
    // Passed of the units that came to a verdict (stopped ones did not); none: nullopt.
    std::optional<double> Yield() const;
    // Passed units per hour of a run that has lasted elapsed; nullopt before a second has.
    std::optional<double> UnitsPerHour(std::chrono::steady_clock::duration elapsed) const;
};

// The picture a station's display keeps: one entry per port a unit ran at (or a named slot
// listed before any did), with its last state, and the run's counters. Not thread-safe: a
// display feeds it one call at a time.
class StationBoard {
  public:
    // A slot shown before any board appeared at it; kept when its unit ends or its board
    // goes away.
    void AddSlot(const std::string& port);
    void Show(const std::vector<UnitStatus>& active);
    void Ended(const UnitStatus& unit);
    // The board went away: the entry keeps its last result and waits for the next board.
    void Freed(const std::string& port);
    // True while the entry's board has gone and no new one has started there.
    bool IsFree(const std::string& port) const;
    // A new run: the counters at 0, every entry waiting.
    void Reset();

    // In port order.
    const std::vector<UnitStatus>& Units() const { return units_; }
    const UnitStatus* Find(const std::string& port) const;
    const StationCounters& Counters() const { return counters_; }

  private:
    UnitStatus& Entry(const std::string& port);

    std::vector<UnitStatus> units_;
    std::set<std::string> free_;
    StationCounters counters_;
};

// The state as a display names it in the program's language: "Writing kernel", "PASS", ...
std::string UnitStateText(const UnitStatus& unit);
// The counters' line in the program's language.
std::string CountersText(const StationCounters& counters,
                         std::chrono::steady_clock::duration elapsed);
// "m:ss" of a unit's time so far (now, while it runs) or of its whole run.
std::string ElapsedText(const UnitStatus& unit, std::chrono::system_clock::time_point now);

}  // namespace vz
