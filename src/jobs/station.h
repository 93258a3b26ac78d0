#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "devicelink/uart_comm.h"
#include "jobs/unit_record.h"

namespace vz {

struct DeviceTaskSettings;
class ImageCache;
struct FoundPort;
struct DeviceQuery;

struct StationOptions {
    std::vector<std::string> files;  // the download list, as download takes it
    std::string programFolder;
    std::string deviceRoot{"/"};
    std::vector<std::string> ports;  // USB port paths served; empty: every port
    int count = 0;                   // units to finish; 0: until stopped
    // Seconds a unit may go without an open device port before it is given up; 0: no limit.
    int timeoutSeconds = 0;
    std::string recordsPath;     // empty: no records
    std::string logDir;          // empty: no unit log files
    std::optional<bool> answer;  // the answer to every question; else asked once per question
    LineSettings lineSettings;
    CUartComm::PortOpener opener = platform::OpenSerialPort;
    ReplyMode replyMode;
    bool verifyAfterWrite = false;  // each unit reads its written ranges back
    // False: a unit's lines go to its log file only, and out has the units' start and end
    // lines (a desktop output pane shared by many boards).
    bool unitLinesToOut = true;
};

// Where a unit is, as a station's display shows it.
enum class UnitState { Waiting, Loading, Writing, Verifying, Passed, Failed, Stopped, GivenUp };

// The state's word as the terminal shows it: "waiting", "writing", "given up", ...
std::string_view UnitStateName(UnitState state);
bool IsEndState(UnitState state);

struct UnitStatus {
    std::string port;
    int percent = 0;
    UnitState state = UnitState::Loading;
    std::string partition;  // being written or verified
    std::string serial;     // the board's getvar num, once answered
    std::chrono::system_clock::time_point start{};
    std::chrono::system_clock::time_point end{};  // set in an end state
    std::string failure;                          // the record's failure line
    std::string logFile;                          // the unit's log file; empty when none
};

// What a station shows while it runs. Calls come from the units' threads and the station's,
// one at a time.
class StationDisplay {
  public:
    virtual ~StationDisplay() = default;
    // The progress of every active unit, in port order; empty when none is active.
    virtual void ShowUnits(const std::vector<UnitStatus>& units) = 0;
    // A unit has ended (its record written): its last state.
    virtual void UnitEnded(const UnitStatus& /*unit*/) {}
    // The device of an ended unit went away: its port is served again.
    virtual void PortFreed(const std::string& /*port*/) {}
};

struct StationSummary {
    int succeeded = 0, failed = 0, stopped = 0;
    bool AllSucceeded(int wanted) const {
        return failed == 0 && stopped == 0 && (wanted == 0 || succeeded >= wanted);
    }
};

// The production line: waits for devices in download mode and runs the download job on
// each that appears, in parallel, each unit bound to its USB port path and with a session of
// its own. A port whose unit has ended is served again only after its device went away, so
// that a board left attached is not flashed twice. Log lines go to out with the port path in
// front; questions are asked on out once per text and the answer holds for the whole run.
class Station {
  public:
    Station(StationOptions options, Reporter& out, StationDisplay* display = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs until count units have ended or Stop; every unit has ended and written its record
    // when it returns.
    StationSummary Run();
    // Stops every running unit the way Stop does in the views, and the run. Any thread.
    void Stop();

    struct Unit;

  private:
    // The refusals of a list or program folder the station cannot serve; the PID list else.
    Result<std::vector<std::string>> CheckRun();
    void StartUnit(const std::string& usbPath);
    void RunUnit(Unit& unit);
    // The unit's log file, its path in logFile; not open when there is no log folder or it
    // failed.
    std::ofstream OpenUnitLog(const std::string& usbPath,
                              std::chrono::system_clock::time_point start, std::string& logFile);
    DeviceTaskSettings UnitSettings(const std::string& usbPath) const;
    // The record appended and the unit's end line; the unit's result, failed when its record
    // could not be written.
    UnitResult ReportUnit(const Unit& unit, const UnitRecord& record);
    // Joins the ended units (all: every unit) and returns their port paths.
    std::vector<std::string> ReapUnits(bool all);
    void ShowProgress();
    void NoteProgress(Unit& unit, int value, const std::vector<DeviceQuery>& queries);
    void NoteVerifying(Unit& unit, std::string partition);
    // The unit's end: the summary counts it and the display gets its last state.
    void FinishUnit(Unit& unit, const UnitRecord& record, UnitResult result, bool givenUp);
    // Under mutex_.
    void ShowEnded(const Unit& unit, const UnitRecord& record, bool givenUp);
    void FreePorts(std::set<std::string>& awaitingRemoval, const std::vector<FoundPort>& found);
    bool Ask(std::string_view question);

    StationOptions options_;
    Reporter& out_;
    StationDisplay* display_;
    std::unique_ptr<RecordFile> records_;
    // One copy of each image for every unit of the run, its digest checked once.
    std::shared_ptr<ImageCache> images_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // units_, progress and questions
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::pair<std::string, bool>> answers_;
    std::mutex askMutex_;
    StationSummary summary_;
};

// A file name for a unit's log: port path and start time, with nothing a file name cannot hold.
std::string UnitLogFileName(const std::string& usbPath,
                            std::chrono::system_clock::time_point start);

}  // namespace vz
