/*
 * Turns the outcome of a finished device task into one line of JSON and appends it to a records
 * file. MakeUnitRecord gathers the facts from the task, its session and the Status into a
 * UnitRecord. RecordLine renders that record without touching the disk, and RecordFile::Append
 * writes the line under a mutex, so units that run side by side can share one file.
 * CheckRecordsFile stands apart from this path: it judges the file's path against the command's
 * inputs and tries whether it can be appended to.
 */
#include "jobs/unit_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "jobs/device_task.h"
#include "jobs/download_job.h"
#include "platform/file.h"

namespace vz {
namespace {

// Failed leaves the switch by break, as would a value outside the enumeration, so anything unknown
// reads as "failed" and not as "ok".
const char* ResultName(UnitResult result) {
    switch (result) {
        case UnitResult::Ok:
            return "ok";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::Failed:
            break;
    }
    return "failed";
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // The offset is added before the date is split off, so the day rolls over with the clock:
    // 17:30 UTC on the 18th becomes 01:30 on the 19th. The machine's own time zone plays no part.
    const auto local = time_point_cast<milliseconds>(time) + hours(8);
    // floor rounds towards the past, which keeps the time of day from turning negative for moments
    // before 1970.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    return Format(
        "%04d-%02u-%02uT%02d:%02d:%02d.%03d+08:00", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
}

// The JSON writer escapes line breaks inside texts, so the one added at the end is the only one
// and a record stays on one line.
std::string RecordLine(const UnitRecord& record) {
    using json = nlohmann::ordered_json;
    json images = json::array();
    for (const ImageRecord& image : record.images) {
        images.push_back({{"file", image.fileName},
                          {"partition", image.partition},
                          {"size", image.size},
                          {"md5", image.md5}});
    }
    // Cut to whole milliseconds below, not rounded: 1.2349 s becomes 1234 and then 1.234.
    const double seconds = std::chrono::duration<double>(record.end - record.start).count();
    json line = {{"command", record.command},
                 {"port", record.port},
                 {"device", record.device},
                 {"start", IsoTime(record.start)},
                 {"end", IsoTime(record.end)},
                 {"duration_s", static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000},
                 {"result", ResultName(record.result)},
                 {"images", std::move(images)}};
    // An ok record has no "error" key. In the others "code" and "message" are present even without
    // content, the code then being null, while reply, reason and message_id appear only when set.
    if (record.result != UnitResult::Ok) {
        line["error"] = {{"code", record.errorCode ? json(*record.errorCode) : json(nullptr)},
                         {"message", record.errorMessage}};
        if (!record.errorReply.empty()) line["error"]["reply"] = record.errorReply;
        if (!record.errorReason.empty()) line["error"]["reason"] = record.errorReason;
        if (record.errorNumber != 0) line["error"]["message_id"] = record.errorNumber;
    }
    // No key at all means that nothing was recorded as asked; a null under a name means that this
    // query failed.
    if (!record.getvar.empty()) {
        json answers = json::object();
        for (const auto& [name, answer] : record.getvar) {
            answers[name] = answer ? json(*answer) : json(nullptr);
        }
        line["getvar"] = std::move(answers);
    }
    if (!record.logFile.empty()) line["log"] = record.logFile;
    // Texts from a device or a file may hold bytes that are not UTF-8; they must not cost the
    // record.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Status RecordFile::Append(const UnitRecord& record) {
    // Rendered before the lock is taken, so other threads wait only for the write itself.
    const std::string line = RecordLine(record);
    std::lock_guard lock(mutex_);
    if (const int error = platform::AppendWhole(path_, line.data(), line.size())) {
        return Fail(Fault::FileAccess, platform::ErrorText(error));
    }
    return {};
}

// The inputs are compared first, so a path that names one of them is refused before the append
// check gets to it.
Status CheckRecordsFile(const std::string& path, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (platform::SameFile(path, input)) {
            return Fail(Fault::BadInput, msg::kRecordsIsInput,
                        MsgF(msg::kRecordsIsInput, path.c_str(), input.c_str()));
        }
    }
    if (const int error = platform::AppendableError(path)) {
        return Fail(Fault::FileAccess, msg::kRecordsUnusable,
                    MsgF(msg::kRecordsUnusable, path.c_str(), platform::ErrorText(error).c_str()));
    }
    return {};
}

// "OKAY KT48" loses its first four characters, then the leading space, and gives "KT48". A bare
// "OKAY" gives an empty text; an answer without the prefix loses only its leading spaces.
std::string AnswerValue(std::string answer) {
    constexpr std::string_view kOkay = "OKAY";
    if (answer.starts_with(kOkay)) answer.erase(0, kOkay.size());
    const auto first = answer.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : answer.substr(first);
}

namespace {

// The getvar answers, when the loaders came up far enough to ask them.
void RecordQueries(const std::vector<DeviceQuery>& queries, bool ok, UnitRecord& record) {
    // After a failure with no answered query the map stays empty, so RecordLine writes no "getvar"
    // instead of a row of nulls.
    const bool asked = ok || std::any_of(queries.begin(), queries.end(),
                                         [](const DeviceQuery& q) { return q.answered; });
    if (!asked) return;
    for (const DeviceQuery& query : queries) {
        // The name is what follows the first space: "getvar version" gives "version". Without a
        // space find answers npos, npos + 1 wraps to 0, and the whole command is the name. A
        // repeated name keeps its last answer.
        const std::string name = query.command.substr(query.command.find(' ') + 1);
        record.getvar[name] =
            query.answered ? std::optional<std::string>(AnswerValue(query.answer)) : std::nullopt;
    }
}

void RecordFailure(const Failure& failure, UnitRecord& record) {
    record.errorCode = failure.code;
    record.errorReply = failure.reply;
    record.errorReason = std::string(FaultName(failure.fault));
    record.errorNumber = failure.message.number();
    // A line told in several parts leaves no text: its message, else the reply, says it.
    if (!failure.text.empty()) {
        record.errorMessage = failure.text;
    } else if (failure.message) {
        record.errorMessage = Msg(failure.message);
    } else if (!failure.reply.empty()) {
        record.errorMessage = MsgF(msg::kTBootReply, failure.reply.c_str());
    }
}

}  // namespace

UnitRecord MakeUnitRecord(DeviceTask& task, const FinishedTask& finished) {
    UnitRecord record;
    record.command = finished.command;
    record.start = finished.start;
    record.end = finished.end;
    // The path the task last used comes first; the configured one stands in when there is none.
    record.port = task.LastUsbPath();
    if (record.port.empty()) record.port = task.Settings().scope.usbPortPath;
    DeviceSession& session = task.Session();
    record.device = session.services.channel.PortName();
    const Status& outcome = finished.outcome;
    // A stop is told from a failure only by its Fault, yet it still goes through RecordFailure and
    // carries an "error" object.
    record.result = outcome                             ? UnitResult::Ok
                    : outcome.fault() == Fault::Stopped ? UnitResult::Stopped
                                                        : UnitResult::Failed;
    if (!outcome) RecordFailure(outcome.failure(), record);
    if (finished.queries != nullptr) RecordQueries(*finished.queries, outcome.ok(), record);
    // Taken over whatever the outcome, so a failed unit still shows which images had been sent
    // before it failed.
    for (const SentImage& sent : session.protocol.Sent()) {
        record.images.push_back({sent.fileName, sent.partition, sent.size, sent.md5});
    }
    return record;
}

}  // namespace vz
