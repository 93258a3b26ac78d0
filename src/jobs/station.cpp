/*
 * Downloads one list of files to many boards side by side, one thread for each port, until enough
 * units have ended or Stop is called. Run checks the list once, then scans the ports in rounds,
 * starts a Unit on each free port and reaps the ended ones; a port is used again only after a scan
 * has missed it. A unit's thread runs a DeviceTask whose reporter feeds lines and progress back to
 * the station, then writes a record and counts the result. mutex_ guards the unit list, the
 * summary and the units' display fields, while a unit's taskMutex guards its task pointer.
 */
#include "jobs/station.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "common/log_stamp.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "devicelink/device_discovery.h"
#include "formats/image_cache.h"
#include "formats/image_kind.h"
#include "jobs/device_task.h"
#include "jobs/download_job.h"
#include "protocol/tboot_commands.h"

namespace vz {

namespace {

using Clock = std::chrono::system_clock;

// Longest pause between two port scans; an ended unit or a stop cuts it short.
constexpr auto kScanRound = std::chrono::milliseconds(100);

}  // namespace

std::string_view UnitStateName(UnitState state) {
    switch (state) {
        case UnitState::Waiting:
            return "waiting";
        case UnitState::Loading:
            return "loading";
        case UnitState::Writing:
            return "writing";
        case UnitState::Verifying:
            return "verifying";
        case UnitState::Passed:
            return "passed";
        case UnitState::Failed:
            return "failed";
        case UnitState::Stopped:
            return "stopped";
        case UnitState::GivenUp:
            return "given up";
    }
    return "unknown";
}

bool IsEndState(UnitState state) {
    return state == UnitState::Passed || state == UnitState::Failed ||
           state == UnitState::Stopped || state == UnitState::GivenUp;
}

namespace {

// The partition a verification line (the read back of a written range) names; the display's
// only way to tell verifying from writing, as the read-back posts no progress of its own.
std::optional<std::string> VerifiedPartition(std::string_view line) {
    // The catalogue message is a pattern with one %s, and the text around it is matched as a fixed
    // prefix and suffix. If it were "Check %s now", the line "Check boot now" would give "boot".
    const std::string pattern = Msg(msg::kVerifyingPartition);
    const auto field = pattern.find("%s");
    if (field == std::string::npos) return std::nullopt;
    const std::string_view prefix = std::string_view(pattern).substr(0, field);
    const std::string_view suffix = std::string_view(pattern).substr(field + 2);
    // The length test is needed because prefix and suffix can overlap in a short line: with "ab"
    // and "bc", the line "abc" matches both, yet cutting 2 and 2 characters from 3 would run past
    // its end.
    if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
        line.size() < prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    line.remove_suffix(suffix.size());
    return std::string(line);
}

// What the display shows of a unit that the session knows: the partition being written and
// the board's serial number. Read on the session's thread, the only one that changes them.
struct SessionFacts {
    std::string partition, serial;
};

SessionFacts FactsOf(const DeviceSession& session, const std::vector<DeviceQuery>& queries) {
    SessionFacts facts;
    facts.partition = session.protocol.write().file.partition;
    for (const DeviceQuery& query : queries) {
        // Without an answered query the serial stays empty, and NoteProgress then keeps the one it
        // has.
        if (query.answered && query.command == GetVarCommand(getvar::kSerialNumber))
            facts.serial = AnswerValue(query.answer);
    }
    return facts;
}

}  // namespace

// One port's download, from StartUnit until ReapUnits has joined its thread. It is held by
// pointer, so its address stays the same while units_ grows or gives it up; the thread and the
// reporter's callbacks refer to it.
struct Station::Unit {
    std::string usbPath;
    std::thread thread;
    // Set in FinishUnit after the counting, so a unit seen as done is already in the summary.
    std::atomic<bool> done{false};
    int progress = -1;  // under the station's mutex; -1: not shown
    // Under the station's mutex, like progress.
    UnitState state = UnitState::Loading;
    std::string partition, serial;
    // One start time serves the log file's name, the record and the display.
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    // Held while Stop or NoteProgress uses the task, so that RunUnit cannot end it under them.
    // Where both locks are held, as in Stop, mutex_ comes first; taking them the other way round
    // elsewhere could deadlock.
    std::mutex taskMutex;
    DeviceTask* task = nullptr;  // while the download runs, for Stop
};

namespace {

// A unit's reporter: every line with the port path in front on the station's output and
// into the unit's log file; progress to the station's display; questions to the station.
class UnitReporter final : public Reporter {
  public:
    // progress gets the unit's percentage.
    UnitReporter(std::string usbPath, Reporter& out, std::ofstream* log,
                 std::function<void(int)> progress,
                 std::function<bool(std::string_view, MessageIcon)> ask)
        : prefix_("[" + usbPath + "] "),
          out_(out),
          log_(log),
          progress_(std::move(progress)),
          ask_(std::move(ask)) {}
    // Lines to the unit's log file only, not to the station's output.
    void KeepLinesFromOut() { toOut_ = false; }
    // Called with the partition when the unit starts reading a written range back.
    void OnVerifying(std::function<void(std::string)> verifying) {
        verifying_ = std::move(verifying);
    }

    void ProgressBegin() override { progress_(0); }
    void Progress(int value) override { progress_(value); }
    // Nothing to do: a unit leaves the display when FinishUnit marks it done, not when one
    // progress run ends.
    void ProgressEnd() override {}

  protected:
    void OnLog(std::string_view text, LineMode mode) override {
        // The blinking waiting line would only flood a shared terminal.
        if (mode == LineMode::Replace) return;
        Note(text);
    }
    // A message becomes a plain line, so the unit goes on without waiting for anyone to confirm
    // it.
    void OnMessage(std::string_view text, MessageIcon, std::string_view) override { Note(text); }
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view) override {
        // Noted before asking, so the unit's log shows the question even when Ask answers without
        // putting it to the user.
        Note(text);
        return ask_(text, icon);
    }

  private:
    // Lines, messages and questions all pass here. The verification check comes first and does not
    // depend on toOut_, so the display follows a unit whose lines are kept from the output.
    void Note(std::string_view text) {
        if (verifying_) {
            if (auto partition = VerifiedPartition(text)) verifying_(std::move(*partition));
        }
        {
            std::lock_guard lock(mutex_);
            if (log_ != nullptr && *log_) {
                *log_ << LogTimeStamp() << text << '\n';
                // Flushed after each line, so the file can be followed while the unit runs.
                log_->flush();
            }
        }
        if (toOut_) out_.Log(prefix_ + std::string(text));
    }

    std::string prefix_;
    Reporter& out_;
    std::ofstream* log_;
    std::function<void(int)> progress_;
    std::function<bool(std::string_view, MessageIcon)> ask_;
    // Set by RunUnit before the download starts. Note reads this and toOut_ without the lock, so
    // neither may change once lines are coming.
    std::function<void(std::string)> verifying_;
    bool toOut_ = true;
    std::mutex mutex_;  // the log file
};

}  // namespace

// Other characters than ASCII letters, digits, '.' and '-' become '_', so the port "1-2:3" gives a
// name that begins with "1-2_3".
std::string UnitLogFileName(const std::string& usbPath, Clock::time_point start) {
    std::string name;
    for (char c : usbPath) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    // ".x" becomes "port.x", so the name is neither empty nor hidden by a leading dot.
    if (name.empty() || name.front() == '.') name.insert(0, "port");
    std::string stamp;
    // The first 23 characters reach as far as the milliseconds and leave 17 digits: 8 for the
    // date, 6 for the time and 3 for the milliseconds. The cuts below need at least 14, as substr
    // throws when it starts past the end.
    for (char c : IsoTime(start).substr(0, 23)) {
        if (c >= '0' && c <= '9') stamp += c;
    }
    // YYYYMMDDTHHMMSSmmm
    return name + "_" + stamp.substr(0, 8) + "T" + stamp.substr(8, 6) + stamp.substr(14) + ".log";
}

// One image cache is made here and shared by CheckRun and the units. Without a records path
// records_ stays null, and ReportUnit then appends nothing.
Station::Station(StationOptions options, Reporter& out, StationDisplay* display)
    : options_(std::move(options)),
      out_(out),
      display_(display),
      images_(std::make_shared<ImageCache>()) {
    if (!options_.recordsPath.empty())
        records_ = std::make_unique<RecordFile>(options_.recordsPath);
}

Station::~Station() {
    // The units' threads use the station's members, so they are stopped and joined before those
    // go. Destroying a thread that is still joinable would end the program.
    Stop();
    ReapUnits(true);
}

void Station::Stop() {
    // The flag is set before the units are walked, while RunUnit publishes its task before it
    // reads the flag. A unit starting meanwhile is therefore caught by one side or the other, and
    // a session may get the request twice.
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        for (auto& unit : units_) {
            std::lock_guard taskLock(unit->taskMutex);
            if (unit->task != nullptr) StopSession(unit->task->Session(), StopRequest::ForOwner());
        }
    }
    // mutex_ was taken after the flag was set, so Run cannot miss this wake between its test and
    // its wait.
    wake_.notify_all();
}

// Called on the units' threads. A preset answer wins and nothing is asked; otherwise earlier
// answers are matched by the whole question text, so one with a different text is asked anew.
bool Station::Ask(std::string_view question) {
    if (options_.answer) return *options_.answer;
    // One question on the terminal at a time; its answer holds for every later unit.
    std::lock_guard lock(askMutex_);
    for (const auto& [text, answer] : answers_) {
        if (text == question) return answer;
    }
    const bool answer = out_.AskYesNo(question, MessageIcon::Warning);
    answers_.emplace_back(std::string(question), answer);
    return answer;
}

void Station::ShowProgress() {
    if (display_ == nullptr) return;
    std::vector<UnitStatus> shown;
    // Held through the display call too, as in ShowEnded and FreePorts, so the display's calls do
    // not overlap. A display should not call back into a station method that takes this lock.
    std::lock_guard lock(mutex_);
    for (const auto& unit : units_) {
        if (unit->done.load()) continue;
        UnitStatus status;
        status.port = unit->usbPath;
        // A unit without progress yet holds -1 and is shown at 0 percent.
        status.percent = std::max(unit->progress, 0);
        status.state = unit->state;
        status.partition = unit->partition;
        status.serial = unit->serial;
        status.start = unit->start;
        shown.push_back(std::move(status));
    }
    std::sort(shown.begin(), shown.end(),
              [](const UnitStatus& a, const UnitStatus& b) { return a.port < b.port; });
    display_->ShowUnits(shown);
}

// The unit joins the list before its thread starts. Run calls this and ReapUnits on the same
// thread, so no unit is reaped between the two steps.
void Station::StartUnit(const std::string& usbPath) {
    auto unit = std::make_unique<Unit>();
    unit->usbPath = usbPath;
    Unit& ref = *unit;
    {
        std::lock_guard lock(mutex_);
        units_.push_back(std::move(unit));
    }
    ref.thread = std::thread([this, &ref] { RunUnit(ref); });
}

// Leaves the stream closed when no log folder is set or the file cannot be created; the unit runs
// all the same. logFile is filled only on success, so the record names no file that was not
// opened.
std::ofstream Station::OpenUnitLog(const std::string& usbPath, Clock::time_point start,
                                   std::string& logFile) {
    std::ofstream log;
    if (options_.logDir.empty()) return log;
    const std::string path =
        (std::filesystem::path(options_.logDir) / UnitLogFileName(usbPath, start)).string();
    log.open(path, std::ios::binary | std::ios::app);
    if (log) {
        logFile = path;
    } else {
        out_.Log(MsgF(msg::kUnitLogCreateFailed, path.c_str(), std::strerror(errno)));
    }
    return log;
}

DeviceTaskSettings Station::UnitSettings(const std::string& usbPath) const {
    DeviceTaskSettings settings;
    settings.programFolder = options_.programFolder;
    settings.lineSettings = options_.lineSettings;
    settings.waitSeconds = options_.timeoutSeconds;
    settings.opener = options_.opener;
    // The scope is what differs from unit to unit; the other settings are the station's own.
    settings.scope = DeviceScope{options_.deviceRoot, usbPath};
    settings.replyMode = options_.replyMode;
    settings.verifyAfterWrite = options_.verifyAfterWrite;
    return settings;
}

// Runs on the session's thread. The facts are copied under taskMutex and stored under mutex_
// afterwards, so the two locks are not held together here.
void Station::NoteProgress(Unit& unit, int value, const std::vector<DeviceQuery>& queries) {
    std::optional<SessionFacts> facts;
    {
        std::lock_guard lock(unit.taskMutex);
        if (unit.task != nullptr) facts = FactsOf(unit.task->Session(), queries);
    }
    {
        std::lock_guard lock(mutex_);
        // A value of 130 becomes 100, and a negative one becomes 0, so a session cannot bring in
        // the -1 that means not shown.
        unit.progress = std::clamp(value, 0, 100);
        if (facts) {
            if (!facts->serial.empty()) unit.serial = facts->serial;
            // An empty partition leaves the state alone, so a unit shows Loading until the session
            // names one. The test for Verifying keeps progress calls from replacing what
            // NoteVerifying set.
            if (!facts->partition.empty() && unit.state != UnitState::Verifying) {
                unit.state = UnitState::Writing;
                unit.partition = facts->partition;
            }
        }
    }
    ShowProgress();
}

void Station::NoteVerifying(Unit& unit, std::string partition) {
    {
        std::lock_guard lock(mutex_);
        unit.state = UnitState::Verifying;
        unit.partition = std::move(partition);
    }
    ShowProgress();
}

// The whole run of one unit on its own thread. queries is declared before the reporter whose
// callback refers to it, and the reporter before the task that logs to it, so each outlives its
// user.
void Station::RunUnit(Unit& unit) {
    FinishedTask finished{"station", unit.start, {}, Fail(Fault::Device), nullptr};
    std::string logFile;
    std::ofstream log = OpenUnitLog(unit.usbPath, finished.start, logFile);
    // Answered on the session's thread; read there by the progress calls.
    std::vector<DeviceQuery> queries = UnitRecordQueries();
    UnitReporter reporter(
        unit.usbPath, out_, log ? &log : nullptr,
        [this, &unit, &queries](int value) { NoteProgress(unit, value, queries); },
        [this](std::string_view text, MessageIcon) { return Ask(text); });
    if (!options_.unitLinesToOut) reporter.KeepLinesFromOut();
    reporter.OnVerifying(
        [this, &unit](std::string partition) { NoteVerifying(unit, std::move(partition)); });
    // Goes straight to the station's output, so it appears even when the unit's own lines are kept
    // from there.
    out_.Log(MsgF(msg::kUnitStarted, unit.usbPath.c_str()));

    LoadedImages images;
    images.shared = images_;
    DeviceTask task(reporter, images, UnitSettings(unit.usbPath));
    {
        std::lock_guard lock(unit.taskMutex);
        unit.task = &task;
    }
    // A stop that came before the task was known must still reach it.
    if (stopping_) StopSession(task.Session(), StopRequest::ForOwner());

    finished.outcome = task.Download(options_.files, queries);
    {
        // Stop and NoteProgress test the pointer under this lock, so it must be cleared before the
        // task goes out of scope.
        std::lock_guard lock(unit.taskMutex);
        unit.task = nullptr;
    }
    finished.end = Clock::now();
    finished.queries = &queries;
    UnitRecord record = MakeUnitRecord(task, finished);
    record.port = unit.usbPath;
    record.logFile = std::move(logFile);
    const UnitResult result = ReportUnit(unit, record);
    // Closed before FinishUnit hands the file's path to the display, so the log is complete by
    // then.
    if (log.is_open()) log.close();
    // Only the display uses this; in the summary the unit is counted by its result.
    const bool givenUp = !finished.outcome && finished.outcome.fault() == Fault::TimedOut;
    FinishUnit(unit, record, result, givenUp);
}

// The count, the final display call and the done flag share one lock, so Run cannot find a
// finished unit that is not yet counted.
void Station::FinishUnit(Unit& unit, const UnitRecord& record, UnitResult result, bool givenUp) {
    {
        std::lock_guard lock(mutex_);
        unit.progress = -1;
        if (result == UnitResult::Ok) ++summary_.succeeded;
        if (result == UnitResult::Failed) ++summary_.failed;
        if (result == UnitResult::Stopped) ++summary_.stopped;
        ShowEnded(unit, record, givenUp);
        // From here Run may take the unit out of the list, but ReapUnits joins this thread before
        // it frees the unit.
        unit.done = true;
    }
    ShowProgress();
    wake_.notify_all();
}

// FinishUnit calls this with mutex_ held, which the unit's fields need.
void Station::ShowEnded(const Unit& unit, const UnitRecord& record, bool givenUp) {
    if (display_ == nullptr) return;
    UnitStatus status;
    status.port = unit.usbPath;
    status.percent = record.result == UnitResult::Ok ? 100 : std::max(unit.progress, 0);
    status.partition = unit.partition;
    status.serial = unit.serial;
    // The record's serial number wins over the one caught by progress calls, which is missing when
    // no progress came after the board's answer.
    if (auto num = record.getvar.find(std::string(getvar::kSerialNumber));
        num != record.getvar.end() && num->second)
        status.serial = *num->second;
    status.start = record.start;
    status.end = record.end;
    status.failure = record.errorMessage;
    status.logFile = record.logFile;
    // The result is tested first, so givenUp only tells GivenUp from Failed, and a stopped unit
    // stays Stopped.
    status.state = record.result == UnitResult::Ok        ? UnitState::Passed
                   : record.result == UnitResult::Stopped ? UnitState::Stopped
                   : givenUp                              ? UnitState::GivenUp
                                                          : UnitState::Failed;
    display_->UnitEnded(status);
}

UnitResult Station::ReportUnit(const Unit& unit, const UnitRecord& record) {
    UnitResult result = record.result;
    if (records_) {
        if (Status appended = records_->Append(record); !appended) {
            out_.Log(MsgF(msg::kRecordWriteFailed, records_->Path().c_str(),
                          appended.failure().text.c_str()));
            // A unit without its record is no success for a line that keeps them.
            if (result == UnitResult::Ok) result = UnitResult::Failed;
        }
    }
    const double seconds = std::chrono::duration<double>(record.end - record.start).count();
    // The line goes by the record, that is, by how the download itself ended. Only the returned
    // result, which the summary counts, is lowered when the record could not be written.
    switch (record.result) {
        case UnitResult::Ok:
            out_.Log(MsgF(msg::kUnitSucceeded, unit.usbPath.c_str(), seconds));
            break;
        case UnitResult::Failed:
            out_.Log(MsgF(msg::kUnitFailed, unit.usbPath.c_str(), record.errorMessage.c_str()));
            break;
        case UnitResult::Stopped:
            out_.Log(MsgF(msg::kUnitStopped, unit.usbPath.c_str()));
            break;
    }
    return result;
}

// Takes units out of the list under the lock but joins them after releasing it: an ending thread
// needs mutex_ in FinishUnit and ShowProgress, so a join under the lock would deadlock. With all
// set it also waits for units that still run. Answers the ports that were let go.
std::vector<std::string> Station::ReapUnits(bool all) {
    std::vector<std::unique_ptr<Unit>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = units_.begin(); it != units_.end();) {
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = units_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<std::string> paths;
    for (auto& unit : ended) {
        if (unit->thread.joinable()) unit->thread.join();
        paths.push_back(unit->usbPath);
    }
    return paths;
}

Result<std::vector<std::string>> Station::CheckRun() {
    // NV member files need no refusal: each unit reads back, patches and writes its own
    // board's NV data, in its session's own folder.
    // The list is checked once before any board is touched, so that a bad list is one refusal
    // instead of a failed unit for every board that comes along.
    LoadedImages checked;
    // The loaded list ends with this call; the cache is the units' own, so it outlasts the check.
    checked.shared = images_;
    std::vector<std::string> pidList = ReadPidList(options_.programFolder);
    const Status loaded = LoadListedBootFiles(options_.files, ListRules::Download, checked, out_);
    if (pidList.empty()) {
        out_.ShowMessage(MsgF(msg::kNoPidList, options_.programFolder.c_str()), MessageIcon::Error);
    }
    // Judged only after both checks have run, so a bad list and a missing pid list are reported
    // together. When both fail, the list's failure is the answer.
    if (!loaded) return loaded.failure();
    if (pidList.empty()) return Fail(Fault::BadInput);
    return pidList;
}

// Drops the ports that the latest scan did not find, which lets the next board there start. A
// finished board that is still plugged in keeps its entry and so is not written again.
void Station::FreePorts(std::set<std::string>& awaitingRemoval,
                        const std::vector<FoundPort>& found) {
    for (auto it = awaitingRemoval.begin(); it != awaitingRemoval.end();) {
        const bool present = std::any_of(found.begin(), found.end(),
                                         [&](const FoundPort& f) { return f.usbPath == *it; });
        if (present) {
            ++it;
            continue;
        }
        if (display_ != nullptr) {
            std::lock_guard lock(mutex_);
            display_->PortFreed(*it);
        }
        it = awaitingRemoval.erase(it);
    }
}

StationSummary Station::Run() {
    const Result<std::vector<std::string>> pidList = CheckRun();
    if (!pidList) {
        StationSummary refused;
        // A refused run counts as one failure although no unit was started, so the caller does not
        // get a summary of zeros.
        refused.failed = 1;
        return refused;
    }
    out_.Log(Msg(msg::kWaitingForDevices));
    std::set<std::string> awaitingRemoval;
    int started = 0;
    while (!stopping_) {
        // Reaping comes before the scan results are used: an ended unit's port moves from units_
        // to awaitingRemoval in one step of this thread. Otherwise a board still plugged in would
        // look free and be started again.
        for (std::string& path : ReapUnits(false)) awaitingRemoval.insert(std::move(path));
        int ended = 0, active = 0;
        {
            std::lock_guard lock(mutex_);
            ended = summary_.succeeded + summary_.failed + summary_.stopped;
            active = static_cast<int>(units_.size());
        }
        // Failed and stopped units count too: with a count of 3, two passed and one failed end the
        // run. A count of 0 sets no limit, and only a stop ends the loop.
        if (options_.count > 0 && ended >= options_.count) break;

        const std::vector<FoundPort> found = FindDevicePorts(*pidList, options_.deviceRoot);
        FreePorts(awaitingRemoval, found);
        for (const FoundPort& port : found) {
            // started is not lowered when a unit fails, so a count of 3 starts three boards at
            // most, with no replacement for a failed one.
            if (options_.count > 0 && started >= options_.count) break;
            if (awaitingRemoval.contains(port.usbPath)) continue;
            // An empty port list admits every port found.
            if (!options_.ports.empty() && std::find(options_.ports.begin(), options_.ports.end(),
                                                     port.usbPath) == options_.ports.end()) {
                continue;
            }
            bool busy = false;
            {
                std::lock_guard lock(mutex_);
                // Also true for a unit that has ended since the reaping above; its port is dealt
                // with in the next round.
                busy = std::any_of(units_.begin(), units_.end(),
                                   [&](const auto& u) { return u->usbPath == port.usbPath; });
            }
            if (busy) continue;
            StartUnit(port.usbPath);
            ++started;
            ++active;
        }

        std::unique_lock lock(mutex_);
        // The lock is released while waiting, so units can finish. One that is already done ends
        // the wait at once instead of after a full round.
        wake_.wait_for(lock, kScanRound, [this] {
            return stopping_.load() || std::any_of(units_.begin(), units_.end(),
                                                   [](const auto& u) { return u->done.load(); });
        });
    }
    if (stopping_) Stop();
    // After a stop this waits for the sessions to end. The summary must be read after the joins,
    // because each unit's own thread adds its result.
    ReapUnits(true);
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace vz
