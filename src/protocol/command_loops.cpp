#include "protocol/command_loops.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "formats/checksum.h"
#include "formats/combined_image.h"
#include "formats/image_cache.h"
#include "platform/file.h"

namespace vz {
namespace {

using platform::File;
using platform::ReadFileRange;

bool StopRequested(CTBootProtocol& p) {
    return p.services().events.StopRequested();
}

void Log(CTBootProtocol& p, std::string_view text) {
    p.services().reporter.Log(text);
}
void Progress(CTBootProtocol& p, int value) {
    p.services().reporter.Progress(value);
}

// A loop or flow that the stop request ended, once its line is posted (none for the end of a
// device wait, whose owner says why).
Failure Stop(CTBootProtocol& p) {
    return StopFailure(p.services().events, p.services().reporter);
}

bool ReceiveReached(const CTBootProtocol& p) {
    return p.transfer().receiveAttempted;
}

// The common end of every loop: the outcome is the end state of the sequence, whose failure
// the judges and transitions have posted.
Status Finish(CTBootProtocol& p) {
    if (p.current() != cmd::kFinished) return p.failure();
    p.EndSequence();
    return {};
}

void Begin(CTBootProtocol& p, LoopStart start, unsigned ownCommand) {
    if (start == LoopStart::Continued) {
        p.StartSequence(ownCommand);
    } else {
        Log(p, Msg(msg::kSyncingHandset));
        p.StartSequence(cmd::kSyncByte);
    }
}

// trunc(numerator / denominator * 90 + 10) in exact arithmetic, so that 2/3 gives 70.
int ScaledProgress(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) return 100;
    return static_cast<int>(numerator * 90 / denominator) + 10;
}

bool ListedPartition(const DownloadRequest& request, const std::string& partition) {
    return std::ranges::any_of(
        request.images, [&](const tag_downloaditem& item) { return item.partition == partition; });
}

// A range the download wrote, with the digest of the bytes that went into it.
struct WrittenRange {
    std::string partition;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    Md5::Digest md5{};
};
using WrittenRanges = std::vector<WrittenRange>;

// The digest of the bytes the next write loop sends, from the buffer it sends them from.
Md5::Digest DigestOfWrite(const CTBootProtocol& p) {
    const WriteRequest& file = p.write().file;
    const std::size_t size = std::min<std::size_t>(file.size, file.data.size());
    return Md5::Of(file.data.span().first(size));
}

// Notes what the next write loop writes, when the download is verified afterwards.
void NoteWrite(CTBootProtocol& p, WrittenRanges* ranges, const Md5::Digest& md5) {
    if (ranges == nullptr) return;
    const WriteRequest& file = p.write().file;
    const std::size_t size = std::min<std::size_t>(file.size, file.data.size());
    ranges->push_back({file.partition, file.offset, static_cast<std::uint32_t>(size), md5});
}

// Runs the write loop of the file begun, noting it for the verification and, once it is sent
// whole, for the record.
Status WriteFile(CTBootProtocol& p, LoopStart start, std::string_view fileName,
                 WrittenRanges* ranges) {
    const Md5::Digest md5 = DigestOfWrite(p);
    NoteWrite(p, ranges, md5);
    const WriteRequest& file = p.write().file;
    SentImage sent{std::string(fileName), file.partition,
                   std::min<std::uint64_t>(file.size, file.data.size()), Md5::ToHex(md5)};
    const Status written = RunWriteLoop(p, start);
    p.EndFile();
    if (written) p.NoteSent(std::move(sent));
    return written;
}

std::optional<Md5::Digest> Md5OfFile(const std::string& path) {
    std::optional<File> file = File::Open(path, File::Mode::Read);
    if (!file) return std::nullopt;
    Md5 md5;
    Bytes buffer(1u << 20);
    for (;;) {
        const std::size_t n = file->Read(buffer.data(), buffer.size());
        if (n == 0) break;
        md5.Update(buffer.data(), n);
    }
    return md5.Final();
}

// In the job's own folder: a read-back that another board's session could overwrite would
// pass or fail the wrong board.
Result<std::string> ReadBackPath(CTBootProtocol& p) {
    Result<std::string> folder = p.services().scratch.Folder();
    if (!folder) return folder.failure();
    return *folder + "/verify_readback.bin";
}

// Reads one written range back through the upload loop (the device's checksums guard each
// packet) and compares the digest of what came back with the digest of what was written.
Status VerifyRange(CTBootProtocol& p, const WrittenRange& range) {
    const char* name = range.partition.c_str();
    Log(p, MsgF(msg::kVerifyingPartition, name));
    const Result<std::string> readBack = ReadBackPath(p);
    if (!readBack) {
        return LoggedFailure(p.services().reporter, readBack.fault(), readBack.failure().text);
    }
    const std::string& path = *readBack;
    std::error_code ec;

    p.BeginReadBack(UploadRequest{range.partition, range.offset, range.length, path,
                                  std::string(kReadCommand)});
    const Status read = RunUploadLoop(p, LoopStart::Continued);
    p.EndReadBack();
    p.DropOutput();

    std::optional<Md5::Digest> back;
    const bool whole = read && p.read().bytesRead == range.length;
    if (whole) back = Md5OfFile(path);
    std::filesystem::remove(path, ec);
    if (!back) {
        Log(p, MsgF(msg::kVerifyReadFailed, name));
        if (!read) return read;
        return Fail(whole ? Fault::FileAccess : Fault::Device, msg::kVerifyReadFailed,
                    MsgF(msg::kVerifyReadFailed, name));
    }
    if (*back != range.md5) {
        return LoggedFailure(p.services().reporter, Fault::Device, msg::kVerifyMismatch,
                             MsgF(msg::kVerifyMismatch, name, Md5::ToHex(*back).c_str(),
                                  Md5::ToHex(range.md5).c_str()));
    }
    Log(p, MsgF(msg::kPartitionVerified, name, Md5::ToHex(range.md5).c_str()));
    return {};
}

// The "reboot" that the last write loop left for after the verification.
Status RunRebootCommand(CTBootProtocol& p) {
    if (StopRequested(p)) return Stop(p);
    p.StartSequence(cmd::kReboot);
    while (p.PrepareCommand()) p.RunSteps();
    return Finish(p);
}

Status VerifyWrittenRanges(CTBootProtocol& p, const WrittenRanges& ranges) {
    const bool rebootLeft = p.EndWrites();
    for (const WrittenRange& range : ranges) {
        if (StopRequested(p)) return Stop(p);
        if (Status verified = VerifyRange(p, range); !verified) return verified;
    }
    if (!rebootLeft) return {};
    return RunRebootCommand(p);
}

// Reads a range of a listed file, or takes the copy that the station's sessions share; 305
// with the path when it cannot. A file that got shorter since it was listed would leave the
// last packet unformed, so it counts as unreadable too.
Result<SharedBytes> ReadListedFile(CTBootProtocol& p, const std::string& path, std::uint64_t offset,
                                   std::uint64_t length) {
    std::optional<SharedBytes> data;
    if (const std::shared_ptr<ImageCache>& shared = p.services().images.shared) {
        data = shared->ReadRange(path, offset, length).optional();
    } else if (std::optional<File> file = File::Open(path, File::Mode::Read)) {
        if (Result<Bytes> read = ReadFileRange(*file, offset, length)) data = std::move(*read);
    }
    if (!data)
        return LoggedFailure(p.services().reporter, Fault::FileAccess,
                             Msg(msg::kCannotRead) + path);
    return std::move(*data);
}

// Writes the inner files of the combined image at list entry 0. innerCount receives the
// header's entry count for the progress of the entries that follow.
Status WriteCombinedEntries(CTBootProtocol& p, const DownloadRequest& request,
                            std::uint64_t& innerCount, WrittenRanges* ranges) {
    const tag_downloaditem& item = request.images.front();
    Reporter& reporter = p.services().reporter;
    const Result<CombinedImageTable> table = ReadCombinedTable(item.path);
    if (!table) return LoggedFailure(reporter, table.fault(), table.failure().text);
    const std::uint32_t m = table->header.entryCount;
    innerCount = m;

    const std::uint64_t listCount = request.images.size();
    const std::uint64_t total = m + listCount - 1;
    bool first = true;
    for (std::uint64_t k = 1; k <= m; ++k) {
        // The download's start found every counted entry; a file changed since ends here.
        if (k > table->entries.size()) {
            return LoggedFailure(reporter, Fault::BadInput,
                                 MsgF(msg::kEntriesMissing, item.path.c_str(), m,
                                      static_cast<unsigned>(table->entries.size())));
        }
        const CombinedImageEntry& entry = table->entries[k - 1];
        if (entry.length == 0) continue;
        // A separately listed image of the same partition replaces the inner one.
        if (ListedPartition(request, entry.partition)) continue;

        Result<SharedBytes> data = ReadListedFile(p, item.path, entry.dataOffset, entry.length);
        if (!data) return data.failure();

        // The last inner file completes list entry 0.
        p.BeginFile(WriteRequest{std::string(kWriteCommand), entry.partition, entry.address,
                                 entry.length, std::move(*data), k == m ? 0 : -1, entry.fileName});
        if (first) Log(p, Msg(msg::kCombinedDownloadStarting));
        Log(p, MsgF(msg::kCombinedEntryStarting, static_cast<int>(k)));
        Log(p, entry.fileName);

        const Status written =
            WriteFile(p, first ? StartAfter(p.state().tbootReady) : LoopStart::Continued,
                      entry.fileName, ranges);
        first = false;
        if (!written) return written;

        Log(p, MsgF(msg::kCombinedEntryDownloaded, static_cast<int>(k)));
        Progress(p, ScaledProgress(k, total));
    }
    Log(p, Msg(msg::kCombinedImageDownloaded));
    return {};
}

// Closing flushes the last packets; an upload whose file could not be completed fails.
Status CloseOutputChecked(CTBootProtocol& p) {
    if (p.CloseOutput()) return {};
    Log(p, ErrorLine(355, msg::kUploadFileWriteFailed));
    Failure failed = LoggedFailure(p.services().reporter, Fault::FileAccess, msg::kFileConcerned,
                                   MsgF(msg::kFileConcerned, p.read().request.outputPath.c_str()));
    failed.code = 355;
    return failed;
}

std::string SystemErrorText(int code) {
    return std::generic_category().message(code);
}

}  // namespace

namespace {

// The lines and progress of a write round whose reply passed.
void LogWriteRound(CTBootProtocol& p) {
    if (p.current() == cmd::kSyncByte) Log(p, Msg(msg::kSyncReplyReceived));
}

void LogEraseRound(CTBootProtocol& p) {
    if (p.current() == cmd::kSyncByte) {
        Log(p, Msg(msg::kSyncReplyReceived));
        Progress(p, 40);
    } else if (p.current() == cmd::kErase) {
        Progress(p, 100);
    }
}

void LogGetInfoRound(CTBootProtocol& p) {
    if (p.current() == cmd::kSyncByte) {
        Log(p, Msg(msg::kDeviceWaitingForCommands));
        Progress(p, 50);
    } else if (p.current() == cmd::kGetInfo) {
        Log(p, Msg(msg::kQueryReplyReceived));
        Progress(p, 100);
    }
}

void LogUploadRound(CTBootProtocol& p) {
    if (p.current() == cmd::kSyncByte) {
        Log(p, Msg(msg::kDeviceWaitingForCommands));
        Progress(p, 20);
    } else if (p.current() == cmd::kRead) {
        Log(p, Msg(msg::kFirstPacketLengthReceived));
        Progress(p, 30);
    } else if (p.current() == cmd::kOk) {
        if (!p.ReadComplete()) {
            Log(p, Msg(msg::kUploadDataReceived));
        } else {
            Progress(p, 90);
        }
    }
}

// What a round whose steps reached no receive step leads to: nullopt goes round, so that the
// engine's state decides what follows; a status ends the loop with it.
using NoReplyRule = std::optional<Status> (*)(CTBootProtocol&);

std::optional<Status> NextRound(CTBootProtocol&) {
    return std::nullopt;
}

// The send step has said why it failed.
std::optional<Status> FailAtOnce(CTBootProtocol& p) {
    return p.failure();
}

std::optional<Status> NoReplyLine(CTBootProtocol& p) {
    return LoggedFailure(p.services().reporter, Fault::Device, msg::kNoReply, Msg(msg::kNoReply));
}

// The final acknowledge has no reply: sent after the whole read, it ends the upload.
std::optional<Status> FinalAcknowledge(CTBootProtocol& p) {
    if (p.current() == cmd::kFinalOk && p.ReadComplete()) {
        if (Status closed = CloseOutputChecked(p); !closed) return closed;
        Log(p, Msg(msg::kUploadComplete));
        Progress(p, 100);
        p.EndSequence();
        return Status{};
    }
    // The send step has said why it failed.
    p.DropOutput();
    return p.failure();
}

// The file stays open until the next upload; what arrived so far is on disk.
void FlushOutput(CTBootProtocol& p) {
    p.FlushOutput();
}

// The sequence also finishes after an erase chosen at the partition-table comparison,
// without reading anything: the task is done, but the file holds nothing of the partition.
Status EndUpload(CTBootProtocol& p) {
    if (p.current() == cmd::kFinished) {
        if (!p.ReadComplete()) Log(p, Msg(msg::kErasedAtTableComparison));
        if (Status closed = CloseOutputChecked(p); !closed) return closed;
        return Finish(p);
    }
    // Every way here has said what failed: the refused reply, the accounting, or the request
    // that could not be built (217).
    p.DropOutput();
    return p.failure();
}

// How one operation's loop differs from the others. Every loop runs its rounds in one order:
// the stop test, PrepareCommand, the steps, the stop test again (a stop that cut a reply wait
// short leaves no reply to judge), the missing reply, the reply's judgement.
struct LoopPolicy {
    unsigned ownCommand;     // the first command of a continued loop
    bool stopBeforeCommand;  // the stop test before each PrepareCommand
    NoReplyRule noReply;
    // A refused reply ends the loop at once; otherwise the next round lets PrepareCommand
    // repeat the synchronisation byte while its repeats last, and end the loop after.
    bool refusalEnds;
    bool judgeUnpassedOnly;  // a command that passed at its send has no reply to judge
    void (*replyPassed)(CTBootProtocol&);  // the lines and progress of the round
    void (*beforeStop)(CTBootProtocol&);   // what a stop leaves behind; none for nullptr
    Status (*end)(CTBootProtocol&);        // once PrepareCommand has nothing more
};

// The write loop alone sends a command without a reply ("reboot"), which has passed once it
// is sent, so a round without a receive step goes on; so does a failed send of the
// synchronisation byte, which PrepareCommand then repeats. A refused reply ends a write at
// once: a download never goes on with a device that answered a write wrongly.
constexpr LoopPolicy kWriteLoop{
    .ownCommand = cmd::kWrite,
    .stopBeforeCommand = true,
    .noReply = NextRound,
    .refusalEnds = true,
    .judgeUnpassedOnly = true,
    .replyPassed = LogWriteRound,
    .beforeStop = nullptr,
    .end = Finish,
};
// An erase is not stopped before its commands, only when a stop cut its steps short; the
// erase flow tests the stop between partitions.
constexpr LoopPolicy kEraseLoop{
    .ownCommand = cmd::kErase,
    .stopBeforeCommand = false,
    .noReply = FailAtOnce,
    .refusalEnds = false,
    .judgeUnpassedOnly = false,
    .replyPassed = LogEraseRound,
    .beforeStop = nullptr,
    .end = Finish,
};
// Always fresh (RunGetInfoLoop); a device that stays silent gets a line of its own (210),
// since the query's result is all the caller shows.
constexpr LoopPolicy kGetInfoLoop{
    .ownCommand = cmd::kGetInfo,
    .stopBeforeCommand = true,
    .noReply = NoReplyLine,
    .refusalEnds = false,
    .judgeUnpassedOnly = false,
    .replyPassed = LogGetInfoRound,
    .beforeStop = nullptr,
    .end = Finish,
};
// The upload writes its file as it reads: a stop keeps what arrived, the final acknowledge
// (which has no reply) closes the file, and the end checks that it was completed.
constexpr LoopPolicy kUploadLoop{
    .ownCommand = cmd::kGetUploadValidSize,
    .stopBeforeCommand = true,
    .noReply = FinalAcknowledge,
    .refusalEnds = false,
    .judgeUnpassedOnly = false,
    .replyPassed = LogUploadRound,
    .beforeStop = FlushOutput,
    .end = EndUpload,
};

Status Stopped(CTBootProtocol& p, const LoopPolicy& policy) {
    if (policy.beforeStop != nullptr) policy.beforeStop(p);
    return Stop(p);
}

Status RunCommandLoop(CTBootProtocol& p, LoopStart start, const LoopPolicy& policy) {
    Begin(p, start, policy.ownCommand);
    for (;;) {
        if (policy.stopBeforeCommand && StopRequested(p)) return Stopped(p, policy);
        if (!p.PrepareCommand()) break;
        p.RunSteps();
        if (StopRequested(p)) return Stopped(p, policy);
        if (!ReceiveReached(p)) {
            if (std::optional<Status> ended = policy.noReply(p)) return std::move(*ended);
            continue;
        }
        if (policy.judgeUnpassedOnly && p.succeeded()) continue;
        p.HandleReply();
        if (p.succeeded()) {
            policy.replyPassed(p);
        } else if (policy.refusalEnds) {
            return p.failure();
        }
    }
    return policy.end(p);
}

// The upload's file, created anew for the request.
Status OpenOutput(CTBootProtocol& p) {
    const std::string& path = p.read().request.outputPath;
    // A file left open by a stopped upload is closed before it can be opened again.
    p.DropOutput();
    int openError = 0;
    p.SetOutput(File::Open(path, File::Mode::CreateWrite, &openError));
    if (p.HasOutput()) return {};
    Log(p, ErrorLine(354, msg::kUploadFileOpenFailed));
    Failure failed = LoggedFailure(
        p.services().reporter, Fault::FileAccess, msg::kCannotCreateFile,
        MsgF(msg::kCannotCreateFile, path.c_str(), SystemErrorText(openError).c_str()));
    failed.code = 354;
    return failed;
}

}  // namespace

Status RunWriteLoop(CTBootProtocol& protocol, LoopStart start) {
    return RunCommandLoop(protocol, start, kWriteLoop);
}

Status RunEraseLoop(CTBootProtocol& protocol, LoopStart start) {
    return RunCommandLoop(protocol, start, kEraseLoop);
}

Status RunGetInfoLoop(CTBootProtocol& protocol) {
    return RunCommandLoop(protocol, LoopStart::WithSync, kGetInfoLoop);
}

Status RunUploadLoop(CTBootProtocol& protocol, LoopStart start) {
    if (Status opened = OpenOutput(protocol); !opened) return opened;
    return RunCommandLoop(protocol, start, kUploadLoop);
}

namespace {

Status DownloadEntries(CTBootProtocol& p, const DownloadRequest& request) {
    const std::uint64_t n = request.images.size();
    std::optional<std::uint64_t> innerCount;  // set when entry 0 was a combined image
    WrittenRanges written;
    WrittenRanges* ranges = p.services().verifyAfterWrite ? &written : nullptr;
    p.BeginDownload(request.images.size(), ranges != nullptr);

    for (std::uint64_t i = 0; i < n; ++i) {
        const tag_downloaditem& item = request.images[i];
        const bool combined = i == 0 && item.kind == ImageKind::Combined;
        // A plain file's place in the list holds from here, also for a file that cannot be
        // read; a combined image's last inner file takes place 0.
        p.BeginListEntry(combined || item.length == 0 ? -1 : static_cast<int>(i));

        if (combined) {
            std::uint64_t m = 0;
            if (Status done = WriteCombinedEntries(p, request, m, ranges); !done) {
                p.EndFile();
                return done;
            }
            innerCount = m;
            continue;
        }
        if (item.length == 0) continue;

        Result<SharedBytes> data = ReadListedFile(p, item.path, 0, item.length);
        if (!data) return data.failure();
        p.BeginFile(WriteRequest{item.command, item.partition, item.address, item.length,
                                 std::move(*data), static_cast<int>(i), item.path});
        Log(p, MsgF(msg::kFileNDownloadStarting, static_cast<int>(i + 1)));
        Log(p, item.path);

        const Status done =
            WriteFile(p, i > 0 ? LoopStart::Continued : StartAfter(p.state().tbootReady),
                      FileNameOf(item.path), ranges);
        if (!done) return done;

        Progress(p, innerCount ? ScaledProgress(*innerCount + i, *innerCount + n - 1)
                               : ScaledProgress(i + 1, n));
        Log(p, MsgF(msg::kFileNDownloaded, static_cast<int>(i + 1)));
    }
    if (ranges != nullptr) {
        if (Status verified = VerifyWrittenRanges(p, written); !verified) return verified;
    }
    Log(p, Msg(msg::kDownloadComplete));
    Progress(p, 100);
    return {};
}

}  // namespace

Status RunDownloadFlow(CTBootProtocol& protocol, const DownloadRequest& request) {
    // The last line says that the download as a whole failed, as the upload's 150 does.
    Status done = DownloadEntries(protocol, request);
    if (!done) Log(protocol, Msg(msg::kDownloadFailed));
    return done;
}

Status RunUploadFlow(CTBootProtocol& protocol, const UploadRequest& request) {
    CTBootProtocol& p = protocol;
    p.BeginRead(request);
    Status done = RunUploadLoop(p, StartAfter(p.state().tbootReady));
    Log(p, Msg(done ? msg::kUploadSucceeded : msg::kUploadFailed));
    return done;
}

Status RunEraseFlow(CTBootProtocol& protocol, EraseSelection& selection) {
    CTBootProtocol& p = protocol;
    // An empty choice never turns into "erase all", even against an empty table list.
    if (!selection.chosen.empty() && selection.chosen.size() == selection.all.size()) {
        p.BeginErase({EraseScope::All, {}});
        return RunEraseLoop(p, LoopStart::WithSync);
    }
    for (std::size_t i = 0; i < selection.chosen.size(); ++i) {
        if (StopRequested(p)) return Stop(p);
        p.BeginErase(
            EraseRequest::ForPartition(std::string(TrimLeadingBlanks(selection.chosen[i]))));
        if (Status erased = RunEraseLoop(p, i > 0 ? LoopStart::Continued : LoopStart::WithSync);
            !erased) {
            return erased;
        }
    }
    selection.chosen.clear();
    return {};
}

Status RunGetInfoFlow(CTBootProtocol& protocol, const GetInfoRequest& request) {
    protocol.state().SetGetInfoResult({});
    protocol.BeginGetInfo(request.command);
    return RunGetInfoLoop(protocol);
}

}  // namespace vz
