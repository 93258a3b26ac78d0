#include "jobs/station.h"

#include <algorithm>
#include <charconv>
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
#include "formats/image_kind.h"
#include "jobs/device_task.h"
#include "jobs/download_job.h"

namespace vz {

namespace {

using Clock = std::chrono::system_clock;

constexpr auto kScanRound = std::chrono::milliseconds(100);

}  // namespace

std::optional<std::pair<int, std::string>> ParseErrorLine(std::string_view line) {
    const std::string pattern = Msg(msg::kErrorCodeLine);
    const auto code = pattern.find("%d");
    const auto text = pattern.find("%s");
    if (code == std::string::npos || text == std::string::npos || text < code) return std::nullopt;
    const std::string_view prefix = std::string_view(pattern).substr(0, code);
    const std::string_view middle = std::string_view(pattern).substr(code + 2, text - code - 2);
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc()) return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.starts_with(middle)) return std::nullopt;
    line.remove_prefix(middle.size());
    return std::make_pair(value, std::string(line));
}

namespace {

// The bytes of the current file a write loop line (168) reports, as "sent/length bytes".
std::optional<std::string> WriteProgressDetail(std::string_view line) {
    const std::string pattern = Msg(msg::kDownloadedOfLength);
    const auto first = pattern.find("%u");
    const auto second = pattern.find("%u", first + 2);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    const std::string_view p(pattern);
    if (!line.starts_with(p.substr(0, first))) return std::nullopt;
    line.remove_prefix(first);
    unsigned length = 0, sent = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), length);
    if (ec != std::errc()) return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    const std::string_view middle = p.substr(first + 2, second - first - 2);
    if (!line.starts_with(middle)) return std::nullopt;
    line.remove_prefix(middle.size());
    if (std::from_chars(line.data(), line.data() + line.size(), sent).ec != std::errc()) {
        return std::nullopt;
    }
    return Format("%u/%u bytes", sent, length);
}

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

// The partition a verification line (the read back of a written range) names.
std::optional<std::string> VerifiedPartition(std::string_view line) {
    const std::string pattern = Msg(msg::kVerifyingPartition);
    const auto field = pattern.find("%s");
    if (field == std::string::npos) return std::nullopt;
    const std::string_view prefix = std::string_view(pattern).substr(0, field);
    const std::string_view suffix = std::string_view(pattern).substr(field + 2);
    if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
        line.size() < prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    line.remove_suffix(suffix.size());
    return std::string(line);
}

// What the display shows of a unit that the session knows: the file being written and the
// board's serial number. Read on the session's thread, the only one that changes them.
struct SessionFacts {
    std::string partition, serial;
};

SessionFacts FactsOf(const DeviceSession& session, const std::vector<DeviceQuery>& queries) {
    SessionFacts facts;
    facts.partition = session.protocol.write().file.partition;
    for (const DeviceQuery& query : queries) {
        if (query.answered && query.command == "getvar num")
            facts.serial = AnswerValue(query.answer);
    }
    return facts;
}

}  // namespace

std::string AnswerValue(std::string answer) {
    constexpr std::string_view kOkay = "OKAY";
    if (answer.starts_with(kOkay)) answer.erase(0, kOkay.size());
    const auto first = answer.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : answer.substr(first);
}

std::vector<ImageRecord> WrittenImages(DeviceSession& session, bool ok, ImageDigests& digests) {
    std::vector<ImageRecord> images;
    const std::vector<tag_downloaditem>& list = session.inputs.imageList;
    const std::size_t written =
        ok ? list.size()
           : static_cast<std::size_t>(std::max(0, session.protocol.write().file.listPosition));
    for (std::size_t i = 0; i < written && i < list.size(); ++i) {
        const tag_downloaditem& item = list[i];
        const bool combined = item.kind == ImageKind::Combined;
        if (!combined && item.length == 0) continue;
        for (ImageRecord& image :
             digests.RecordsOf(item.path, item.kind, item.partition, item.length)) {
            // An entry that a later file of the list replaces was not written.
            const bool replaced =
                combined &&
                std::any_of(list.begin() + 1, list.end(), [&](const tag_downloaditem& other) {
                    return IEquals(other.partition, image.partition);
                });
            if (!replaced) images.push_back(std::move(image));
        }
    }
    return images;
}

void RecordQueries(const std::vector<DeviceQuery>& queries, bool ok, UnitRecord& record) {
    // Asked only when both loaders came up.
    const bool asked = ok || std::any_of(queries.begin(), queries.end(),
                                         [](const DeviceQuery& q) { return q.answered; });
    if (!asked) return;
    for (const DeviceQuery& query : queries) {
        const std::string name = query.command.substr(query.command.find(' ') + 1);
        record.getvar[name] =
            query.answered ? std::optional<std::string>(AnswerValue(query.answer)) : std::nullopt;
    }
}

std::pair<std::optional<int>, std::string> FailureWatch::Failure() const {
    std::lock_guard lock(mutex_);
    if (errorLine_) return {errorLine_->first, errorLine_->second};
    if (!verifyLine_.empty()) return {std::nullopt, verifyLine_};
    return {std::nullopt, lastMessage_.empty() ? lastLine_ : lastMessage_};
}

std::string FailureWatch::LastReply() const {
    std::lock_guard lock(mutex_);
    return lastReply_;
}

void FailureWatch::Note(std::string_view text, bool message) {
    const std::string replyLine = Msg(msg::kTBootReply);
    const std::string_view replyPrefix = std::string_view(replyLine).substr(0, replyLine.find('%'));
    std::lock_guard lock(mutex_);
    if (text.starts_with(replyPrefix)) lastReply_ = std::string(text.substr(replyPrefix.size()));
    lastLine_ = std::string(text);
    if (message) lastMessage_ = lastLine_;
    if (auto parsed = ParseErrorLine(text)) errorLine_ = std::move(parsed);
    // A failed verification after write names its partition; the lines after it do not.
    for (const MessageId id : {msg::kVerifyMismatch, msg::kVerifyReadFailed}) {
        // The texts around the partition name, up to the next field.
        const std::string line = Msg(id);
        const std::size_t name = line.find("%s");
        const std::size_t next = line.find('%', name + 2);
        const std::string_view before = std::string_view(line).substr(0, name);
        const std::string_view after = std::string_view(line).substr(name + 2, next - name - 2);
        if (text.starts_with(before) && text.find(after, before.size()) != std::string_view::npos)
            verifyLine_ = std::string(text);
    }
}

struct Station::Unit {
    std::string usbPath;
    std::thread thread;
    std::atomic<bool> done{false};
    int progress = -1;  // under the station's mutex; -1: not shown
    std::string detail;
    // Under the station's mutex, like progress.
    UnitState state = UnitState::Loading;
    std::string partition, serial;
    Clock::time_point start = Clock::now();
    std::mutex taskMutex;
    DeviceTask* task = nullptr;  // while the download runs, for Stop
};

namespace {

// A unit's reporter: every line with the port path in front on the station's output and
// into the unit's log file; progress to the station's display; questions to the station.
class UnitReporter final : public Reporter {
  public:
    // progress gets the unit's percentage, or -1 with a detail of the current file.
    UnitReporter(std::string usbPath, Reporter& out, std::ofstream* log,
                 std::function<void(int, std::string)> progress,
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

    void ProgressBegin() override { progress_(0, {}); }
    void Progress(int value) override { progress_(value, {}); }
    void ProgressEnd() override {}

    const FailureWatch& Watch() const { return watch_; }

  protected:
    void OnLog(std::string_view text, LineMode mode) override {
        // The blinking waiting line would only flood a shared terminal.
        if (mode == LineMode::Replace) return;
        Note(text, false);
    }
    void OnMessage(std::string_view text, MessageIcon, std::string_view) override {
        Note(text, true);
    }
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view) override {
        Note(text, false);
        return ask_(text, icon);
    }

  private:
    void Note(std::string_view text, bool message) {
        watch_.Note(text, message);
        if (auto detail = WriteProgressDetail(text)) progress_(-1, std::move(*detail));
        if (verifying_) {
            if (auto partition = VerifiedPartition(text)) verifying_(std::move(*partition));
        }
        {
            std::lock_guard lock(mutex_);
            if (log_ != nullptr && *log_) {
                *log_ << LogTimeStamp() << text << '\n';
                log_->flush();
            }
        }
        if (toOut_) out_.Log(prefix_ + std::string(text));
    }

    std::string prefix_;
    Reporter& out_;
    std::ofstream* log_;
    std::function<void(int, std::string)> progress_;
    std::function<bool(std::string_view, MessageIcon)> ask_;
    std::function<void(std::string)> verifying_;
    bool toOut_ = true;
    std::mutex mutex_;  // the log file
    FailureWatch watch_;
};

}  // namespace

std::string UnitLogFileName(const std::string& usbPath, Clock::time_point start) {
    std::string name;
    for (char c : usbPath) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    if (name.empty() || name.front() == '.') name.insert(0, "port");
    std::string stamp;
    for (char c : IsoTime(start).substr(0, 23)) {
        if (c >= '0' && c <= '9') stamp += c;
    }
    // YYYYMMDDTHHMMSSmmm
    return name + "_" + stamp.substr(0, 8) + "T" + stamp.substr(8, 6) + stamp.substr(14) + ".log";
}

Station::Station(StationOptions options, Reporter& out, StationDisplay* display)
    : options_(std::move(options)), out_(out), display_(display) {
    if (!options_.recordsPath.empty())
        records_ = std::make_unique<RecordFile>(options_.recordsPath);
}

Station::~Station() {
    Stop();
    ReapUnits(true);
}

void Station::Stop() {
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        for (auto& unit : units_) {
            std::lock_guard taskLock(unit->taskMutex);
            if (unit->task != nullptr) StopSession(unit->task->Session(), StopRequest::ForOwner());
        }
    }
    wake_.notify_all();
}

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
    std::lock_guard lock(mutex_);
    for (const auto& unit : units_) {
        if (unit->done.load()) continue;
        UnitStatus status;
        status.port = unit->usbPath;
        status.percent = std::max(unit->progress, 0);
        status.detail = unit->detail;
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

std::ofstream Station::OpenUnitLog(const std::string& usbPath, UnitRecord& record) {
    std::ofstream log;
    if (options_.logDir.empty()) return log;
    const std::string path =
        (std::filesystem::path(options_.logDir) / UnitLogFileName(usbPath, record.start)).string();
    log.open(path, std::ios::binary | std::ios::app);
    if (log) {
        record.logFile = path;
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
    settings.scope = DeviceScope{options_.deviceRoot, usbPath};
    settings.replyMode = options_.replyMode;
    settings.verifyAfterWrite = options_.verifyAfterWrite;
    return settings;
}

void Station::NoteProgress(Unit& unit, int value, std::string detail,
                           const std::vector<DeviceQuery>& queries) {
    std::optional<SessionFacts> facts;
    {
        std::lock_guard lock(unit.taskMutex);
        if (unit.task != nullptr) facts = FactsOf(unit.task->Session(), queries);
    }
    {
        std::lock_guard lock(mutex_);
        if (value >= 0) {
            unit.progress = std::clamp(value, 0, 100);
            unit.detail.clear();
        } else {
            if (unit.progress < 0) unit.progress = 0;
            unit.detail = std::move(detail);
        }
        if (facts) {
            if (!facts->serial.empty()) unit.serial = facts->serial;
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

void Station::RunUnit(Unit& unit) {
    UnitRecord record;
    record.command = "station";
    record.port = unit.usbPath;
    record.start = unit.start;

    std::ofstream log = OpenUnitLog(unit.usbPath, record);
    // Answered on the session's thread; read there by the progress calls.
    std::vector<DeviceQuery> queries{{"getvar plat", false, {}}, {"getvar num", false, {}}};
    UnitReporter reporter(
        unit.usbPath, out_, log ? &log : nullptr,
        [this, &unit, &queries](int value, std::string detail) {
            NoteProgress(unit, value, std::move(detail), queries);
        },
        [this](std::string_view text, MessageIcon) { return Ask(text); });
    if (!options_.unitLinesToOut) reporter.KeepLinesFromOut();
    reporter.OnVerifying(
        [this, &unit](std::string partition) { NoteVerifying(unit, std::move(partition)); });
    out_.Log(MsgF(msg::kUnitStarted, unit.usbPath.c_str()));

    LoadedImages images;
    DeviceTask task(reporter, images, UnitSettings(unit.usbPath));
    {
        std::lock_guard lock(unit.taskMutex);
        unit.task = &task;
    }
    // A stop that came before the task was known must still reach it.
    if (stopping_) StopSession(task.Session(), StopRequest::ForOwner());

    const Status downloaded = task.Download(options_.files, queries);
    {
        std::lock_guard lock(unit.taskMutex);
        unit.task = nullptr;
    }
    record.end = Clock::now();

    DeviceSession& session = task.Session();
    record.device = session.services.channel.PortName();
    const bool ok = downloaded.ok();
    record.result = ok                                     ? UnitResult::Ok
                    : downloaded.fault() == Fault::Stopped ? UnitResult::Stopped
                                                           : UnitResult::Failed;
    if (!ok) {
        auto [code, message] = reporter.Watch().Failure();
        record.errorCode = code;
        record.errorMessage = std::move(message);
        record.errorReply = reporter.Watch().LastReply();
    }
    RecordQueries(queries, ok, record);
    record.images = WrittenImages(session, ok, digests_);
    ReportUnit(unit, record);
    if (log.is_open()) log.close();
    FinishUnit(unit, record, GivenUp(session, downloaded));
}

void Station::FinishUnit(Unit& unit, const UnitRecord& record, bool givenUp) {
    {
        std::lock_guard lock(mutex_);
        unit.progress = -1;
        if (record.result == UnitResult::Ok) ++summary_.succeeded;
        if (record.result == UnitResult::Failed) ++summary_.failed;
        if (record.result == UnitResult::Stopped) ++summary_.stopped;
        ShowEnded(unit, record, givenUp);
        unit.done = true;
    }
    ShowProgress();
    wake_.notify_all();
}

bool Station::GivenUp(DeviceSession& session, const Status& downloaded) {
    // The unit's own wait budget ended it (the device never opened a port), not a stop.
    const SessionEvents& events = session.services.events;
    return !downloaded.ok() && downloaded.fault() != Fault::Stopped && events.stopHeld.load() &&
           !events.stopAsked.load();
}

void Station::ShowEnded(const Unit& unit, const UnitRecord& record, bool givenUp) {
    if (display_ == nullptr) return;
    UnitStatus status;
    status.port = unit.usbPath;
    status.percent = record.result == UnitResult::Ok ? 100 : std::max(unit.progress, 0);
    status.partition = unit.partition;
    status.serial = unit.serial;
    if (auto num = record.getvar.find("num"); num != record.getvar.end() && num->second)
        status.serial = *num->second;
    status.start = record.start;
    status.end = record.end;
    status.failure = record.errorMessage;
    status.logFile = record.logFile;
    status.state = record.result == UnitResult::Ok        ? UnitState::Passed
                   : record.result == UnitResult::Stopped ? UnitState::Stopped
                   : givenUp                              ? UnitState::GivenUp
                                                          : UnitState::Failed;
    display_->UnitEnded(status);
}

void Station::ReportUnit(const Unit& unit, const UnitRecord& record) {
    if (records_) {
        if (Status appended = records_->Append(record); !appended) {
            out_.Log(MsgF(msg::kRecordWriteFailed, records_->Path().c_str(),
                          appended.failure().text.c_str()));
        }
    }
    const double seconds = std::chrono::duration<double>(record.end - record.start).count();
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
}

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
    std::vector<std::string> nvFiles;
    for (const std::string& file : options_.files) {
        const ImageKind kind = ClassifyImageFile(file);
        if (kind == ImageKind::NvrofsMember || kind == ImageKind::ImagefsMember) {
            nvFiles.push_back(file);
        }
    }
    if (!nvFiles.empty()) {
        std::string names;
        for (const std::string& f : nvFiles) names += (names.empty() ? "" : ", ") + f;
        out_.ShowMessage(MsgF(msg::kNvNeedsReadBack, names.c_str()), MessageIcon::Error);
        return Fail(Fault::BadInput);
    }
    // The list is checked once before any board is touched, so that a bad list is one refusal
    // instead of a failed unit for every board that comes along.
    LoadedImages checked;
    std::vector<std::string> pidList = ReadPidList(options_.programFolder);
    const Status loaded = LoadListedBootFiles(options_.files, ListRules::Download, checked, out_);
    if (pidList.empty()) {
        out_.ShowMessage(MsgF(msg::kNoPidList, options_.programFolder.c_str()), MessageIcon::Error);
    }
    if (!loaded) return loaded.failure();
    if (pidList.empty()) return Fail(Fault::BadInput);
    return pidList;
}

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
        refused.failed = 1;
        return refused;
    }
    out_.Log(Msg(msg::kWaitingForDevices));
    std::set<std::string> awaitingRemoval;
    int started = 0;
    while (!stopping_) {
        for (std::string& path : ReapUnits(false)) awaitingRemoval.insert(std::move(path));
        int ended = 0, active = 0;
        {
            std::lock_guard lock(mutex_);
            ended = summary_.succeeded + summary_.failed + summary_.stopped;
            active = static_cast<int>(units_.size());
        }
        if (options_.count > 0 && ended >= options_.count) break;

        const std::vector<FoundPort> found = FindDevicePorts(*pidList, options_.deviceRoot);
        FreePorts(awaitingRemoval, found);
        for (const FoundPort& port : found) {
            if (options_.count > 0 && started >= options_.count) break;
            if (awaitingRemoval.contains(port.usbPath)) continue;
            if (!options_.ports.empty() && std::find(options_.ports.begin(), options_.ports.end(),
                                                     port.usbPath) == options_.ports.end()) {
                continue;
            }
            bool busy = false;
            {
                std::lock_guard lock(mutex_);
                busy = std::any_of(units_.begin(), units_.end(),
                                   [&](const auto& u) { return u->usbPath == port.usbPath; });
            }
            if (busy) continue;
            StartUnit(port.usbPath);
            ++started;
            ++active;
        }

        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kScanRound, [this] {
            return stopping_.load() || std::any_of(units_.begin(), units_.end(),
                                                   [](const auto& u) { return u->done.load(); });
        });
    }
    if (stopping_) Stop();
    ReapUnits(true);
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace vz
