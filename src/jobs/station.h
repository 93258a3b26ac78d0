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
struct FoundPort;
struct DeviceSession;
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
    std::string detail;  // e.g. "393216/3000000 bytes" of the file being written; may be empty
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
    // The unit's log file, named in record; not open when there is no log folder or it failed.
    std::ofstream OpenUnitLog(const std::string& usbPath, UnitRecord& record);
    DeviceTaskSettings UnitSettings(const std::string& usbPath) const;
    // The record appended and the unit's end line.
    void ReportUnit(const Unit& unit, const UnitRecord& record);
    // Joins the ended units (all: every unit) and returns their port paths.
    std::vector<std::string> ReapUnits(bool all);
    void ShowProgress();
    void NoteProgress(Unit& unit, int value, std::string detail,
                      const std::vector<DeviceQuery>& queries);
    void NoteVerifying(Unit& unit, std::string partition);
    // The unit's end: the summary counts it and the display gets its last state.
    void FinishUnit(Unit& unit, const UnitRecord& record, bool givenUp);
    static bool GivenUp(DeviceSession& session, const Status& downloaded);
    // Under mutex_.
    void ShowEnded(const Unit& unit, const UnitRecord& record, bool givenUp);
    void FreePorts(std::set<std::string>& awaitingRemoval, const std::vector<FoundPort>& found);
    bool Ask(std::string_view question);

    StationOptions options_;
    Reporter& out_;
    StationDisplay* display_;
    std::unique_ptr<RecordFile> records_;
    ImageDigests digests_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // units_, progress and questions
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::pair<std::string, bool>> answers_;
    std::mutex askMutex_;
    StationSummary summary_;
};

// The code and message of an "error code" line (397), in either language.
std::optional<std::pair<int, std::string>> ParseErrorLine(std::string_view line);
// A reply such as "OKAY KT48" as the record keeps it: "KT48".
std::string AnswerValue(std::string answer);
// The images a finished download session wrote: all after a success, else those the flow
// completed before the one it failed on.
std::vector<ImageRecord> WrittenImages(DeviceSession& session, bool ok, ImageDigests& digests);
// The getvar answers of queries, when the loaders came up far enough to ask them.
void RecordQueries(const std::vector<DeviceQuery>& queries, bool ok, UnitRecord& record);

// Keeps what a record says about a failure: the last error code line, else the last message
// box, else the last line. Fed by a reporter; safe from any thread.
class FailureWatch {
  public:
    void Note(std::string_view text, bool message);
    std::pair<std::optional<int>, std::string> Failure() const;
    // The device's last reply text as its log line showed it; empty when none was logged.
    std::string LastReply() const;

  private:
    mutable std::mutex mutex_;
    std::string lastLine_, lastMessage_, lastReply_, verifyLine_;
    std::optional<std::pair<int, std::string>> errorLine_;
};

// A file name for a unit's log: port path and start time, with nothing a file name cannot hold.
std::string UnitLogFileName(const std::string& usbPath,
                            std::chrono::system_clock::time_point start);

}  // namespace vz
