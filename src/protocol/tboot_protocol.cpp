#include "protocol/tboot_protocol.h"

#include <algorithm>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "catalogue/message_catalogue.h"
#include "common/legacy_text.h"
#include "common/text.h"
#include "formats/checksum.h"
#include "protocol/error_line.h"

namespace vz {
namespace {

// Text commands go out in the legacy code page with their terminating NUL.
Bytes TextCommand(std::string_view text) {
    const std::string legacy = EncodeLegacy(text);
    Bytes bytes(legacy.begin(), legacy.end());
    bytes.push_back(0);
    return bytes;
}

int UploadTimeoutMs(std::uint32_t packetSize) {
    return static_cast<int>((static_cast<double>(packetSize) / 524288.0 + 1.0) * 100000.0);
}

// The replies to 0x5A and 0x96 are binary.
bool IsBinaryReply(unsigned id) {
    return id == cmd::kSyncByte || id == cmd::kOk;
}

int EraseTimeoutMs(std::string_view text) {
    if (text.find("erase all") != std::string_view::npos) return 120000;
    if (text.find("erase auto") != std::string_view::npos) return 80000;
    return 40000;
}

// What a matching reply does besides its lines.
enum class Effect {
    Succeed,
    Fail,
    WritePacketCrc,  // DATACRC / DATA to 0x93 and 0x94
    WritePacket,
    UploadPacketCrc,  // DATACRC / DATA to 0x95
    UploadPacket,
    AcceptableChange,
    UnacceptableChange,
    Erased,
    GotInfo,
};

// One row of a command's reply tests. The effect runs first, then the message line (397 with
// the error code when there is one), then the echo of the reply (368).
struct ReplyRule {
    std::string_view word;  // the reply contains it; empty matches any reply
    Effect effect;
    int errorCode;
    int messageId;  // 0: no line
    bool echo;
};

constexpr std::string_view kAnyReply{};

// The effects that a reply beginning with FAIL must never reach. The partition-change
// replies begin with FAIL by design and keep their meaning.
constexpr bool CountsAsSuccess(Effect effect) {
    switch (effect) {
        case Effect::Fail:
        case Effect::AcceptableChange:
        case Effect::UnacceptableChange:
            return false;
        default:
            return true;
    }
}

constexpr ReplyRule Match(std::string_view word, Effect effect, int messageId = 0) {
    return {word, effect, 0, messageId, false};
}
constexpr ReplyRule Error(std::string_view word, int code, int messageId, bool echo = true) {
    return {word, Effect::Fail, code, messageId, echo};
}
constexpr ReplyRule FailLine(std::string_view word, int messageId) {
    return {word, Effect::Fail, 0, messageId, true};
}

constexpr ReplyRule kSetPartitionReplies[] = {
    Match("OKAY RECV_TABLES", Effect::Succeed),
    Error("FAIL", 202, 359),
    Error(kAnyReply, 201, 357),
};

constexpr ReplyRule kSendPartitionReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL INVALID_PARTITION_TABLE", 188),
    Match("FAIL ACCEPTABLE_PARTITION_CHANGE", Effect::AcceptableChange),
    Match("FAIL UNACCEPTABLE_PARTITION_CHANGE", Effect::UnacceptableChange),
    Error(kAnyReply, 203, 364),
};

constexpr ReplyRule kAutoEraseReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL ERASE", 185),
    Error(kAnyReply, 453, 389),
};

constexpr ReplyRule kEraseAllReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL ERASE", 166),
    Error(kAnyReply, 455, 391),
};

constexpr ReplyRule kWriteReplies[] = {
    Match("DATACRC", Effect::WritePacketCrc),
    Match("DATA", Effect::WritePacket),
    Error("FAIL INVALID PARTITION", 251, 372),
    Error("FAIL INVALID OFFSET", 252, 373),
    Error("FAIL INVALID SIZE", 253, 374),
    Error("FAIL INVALID LENGTH", 253, 374),
    Error(kAnyReply, 250, 371),
};

constexpr ReplyRule kDataReplies[] = {
    Match("OKAY", Effect::Succeed, 200),
    Match("DATACRC", Effect::WritePacketCrc),
    Match("DATA", Effect::WritePacket),
    Error(kAnyReply, 254, 375),
};

constexpr ReplyRule kReadReplies[] = {
    Match("DATACRC", Effect::UploadPacketCrc),
    Match("DATA", Effect::UploadPacket),
    Error("FAIL INVALID PARTITION", 351, 379),
    Error("FAIL INVALID OFFSET", 352, 380),
    Error("FAIL INVALID SIZE", 353, 381),
    Error("FAIL INVALID LENGTH", 353, 381),
    Error(kAnyReply, 350, 378),
};

constexpr ReplyRule kEraseReplies[] = {
    Match("OKAY", Effect::Erased, 204),
    Error("FAIL INVALID PARTITION", 451, 387, false),
    Error("FAIL ERASE", 452, 388),
    Error(kAnyReply, 450, 386),
};

constexpr ReplyRule kGetInfoReplies[] = {
    Match("OKAY", Effect::GotInfo, 207),
    FailLine(kAnyReply, 208),
};

class ReplyJudge {
  public:
    ReplyJudge(CTBootProtocol& p, std::string reply)
        : p_(p), reporter_(p.services().reporter), reply_(std::move(reply)) {}

    void Sync() {
        const auto& t = p_.transfer;
        if (t.receivedCount >= 1 && !t.receiveBuffer.empty() && t.receiveBuffer[0] == 0xA7) {
            p_.succeeded = 1;
            return;
        }
        reporter_.Log(ErrorLine(200, 356));
        p_.succeeded = 0;
    }
    void SetPartition() { Apply(kSetPartitionReplies); }
    void SendPartition() { Apply(kSendPartitionReplies); }
    void AutoErase() { Apply(kAutoEraseReplies); }
    void EraseAll() { Apply(kEraseAllReplies); }
    void Write() { Apply(kWriteReplies); }
    void Data() {
        p_.bytesAcknowledged += p_.writePacketSize;
        p_.packetsSent += 1;
        if (p_.transfer.sendDone) reporter_.Log(MsgF(199, p_.packetsSent));
        Apply(kDataReplies);
    }
    void ValidSize() {
        const auto comma = reply_.find(',');
        if (comma == std::string::npos) {
            reporter_.Log("not find partition name");
            p_.succeeded = 0;
            return;
        }
        if (!IEquals(std::string_view(reply_).substr(0, comma), p_.readPartition)) {
            reporter_.Log("partition name not same with request!");
            p_.succeeded = 0;
            return;
        }
        const std::uint32_t valid = ParseHexStrict(std::string_view(reply_).substr(comma + 1));
        if (valid < p_.readSize) {
            reporter_.Log(MsgF(961, static_cast<unsigned>(valid),
                               static_cast<unsigned>(p_.readSize), p_.readPartition.c_str()));
        }
        p_.readSize = std::min(p_.readSize, valid);
        p_.succeeded = 1;
    }
    void Read() { Apply(kReadReplies); }
    void UploadPacket();
    void Erase() {
        p_.eraseSucceeded = 0;
        Apply(kEraseReplies);
    }
    void GetInfo() { Apply(kGetInfoReplies); }

  private:
    template <std::size_t N>
    void Apply(const ReplyRule (&rules)[N]) {
        // The words are searched anywhere in the reply, so "FAIL NOT OKAY" holds "OKAY"; a
        // device that begins with FAIL has refused, whatever follows.
        const bool refused = reply_.starts_with("FAIL");
        for (const ReplyRule& rule : rules) {
            if (!rule.word.empty() && reply_.find(rule.word) == std::string::npos) continue;
            if (refused && CountsAsSuccess(rule.effect)) continue;
            p_.succeeded = Run(rule) ? 1 : 0;
            if (rule.messageId != 0) {
                reporter_.Log(rule.errorCode != 0 ? ErrorLine(rule.errorCode, rule.messageId)
                                                  : Msg(rule.messageId));
            }
            if (rule.echo) reporter_.Log(MsgF(368, reply_.c_str()));
            return;
        }
        p_.succeeded = 0;
    }

    bool Run(const ReplyRule& rule) {
        switch (rule.effect) {
            case Effect::Succeed:
                return true;
            case Effect::Fail:
                return false;
            case Effect::WritePacketCrc:
            case Effect::WritePacket: {
                const bool crc = rule.effect == Effect::WritePacketCrc;
                p_.writePacketSize = HexAfterWord(reply_, rule.word);
                if (crc) p_.checksum = 1;
                reporter_.Log(MsgF(195, static_cast<int>(p_.writePacketSize)));
                if (p_.writePacketSize == 0) {
                    reporter_.Log(Msg(962));
                    return false;
                }
                if (!crc) p_.checksum = 0;
                return true;
            }
            case Effect::UploadPacketCrc:
            case Effect::UploadPacket:
                p_.uploadPacketSize = HexAfterWord(reply_, rule.word);
                p_.checksum = rule.effect == Effect::UploadPacketCrc ? 1 : 0;
                // The next acknowledge would expect no data and the packet accounting divides
                // by this size.
                if (p_.uploadPacketSize == 0) {
                    reporter_.Log(Msg(906));
                    return false;
                }
                return true;
            case Effect::AcceptableChange:
                return PartitionChange(true);
            case Effect::UnacceptableChange:
                return PartitionChange(false);
            case Effect::Erased:
                reporter_.Progress(90);
                p_.eraseSucceeded = 1;
                return true;
            case Effect::GotInfo:
                reporter_.Progress(90);
                p_.inputs().SetGetInfoResult(reply_);
                return true;
        }
        return false;
    }

    // The device's table differs from the one sent; the user decides whether to erase.
    bool PartitionChange(bool nvSame) {
        const bool download = p_.inputs().taskMode.load() == task_mode::kDownload;
        std::string question;
        if (nvSame) {
            reporter_.Log(Msg(189));
            question = Msg(190) + Msg(191);
        } else {
            question = Msg(194) + Msg(105);
        }
        question += Msg(download ? 192 : 193);
        if (reporter_.AskYesNo(question)) {
            (nvSame ? p_.autoErase : p_.eraseAll) = 1;
            return true;
        }
        if (!download) return true;
        if (!nvSame) reporter_.Log(Msg(318));
        return false;
    }

    CTBootProtocol& p_;
    Reporter& reporter_;
    std::string reply_;
};

void ReplyJudge::UploadPacket() {
    reporter_.Progress(70);
    const auto& t = p_.transfer;
    const std::size_t received = std::min(t.receivedCount, t.receiveBuffer.size());
    const std::uint8_t* data = t.receiveBuffer.data();
    auto append = [&](std::size_t size) {
        return p_.outputFile && p_.outputFile->IsOpen() && p_.outputFile->Write(data, size);
    };
    p_.succeeded = 0;
    if (!p_.checksum) {
        if (!append(received)) {
            reporter_.Log(ErrorLine(355, 383));
            reporter_.Log(MsgF(909, p_.outputPath.c_str()));
            return;
        }
        p_.bytesUploaded += static_cast<std::uint32_t>(received);
        p_.succeeded = 1;
        return;
    }
    // Too short to carry its checksum: a length error of the upload.
    if (received < 4) {
        reporter_.Log(ErrorLine(356, 384));
        return;
    }
    const std::size_t size = received - 4;
    const std::uint32_t computed = Crc32(0, data, size);
    const std::uint32_t sent = LoadLE32(data + size);
    if (computed != sent) {
        // A packet cut off by a port that went away ends in data, not in its checksum.
        if (received < t.receiveCapacity) {
            reporter_.Log(MsgF(963, static_cast<unsigned>(received),
                               static_cast<unsigned>(t.receiveCapacity)));
        } else {
            reporter_.Log(MsgF(203, static_cast<int>(computed), static_cast<int>(sent)));
        }
        return;
    }
    if (!append(size)) {
        reporter_.Log(Msg(202));
        reporter_.Log(MsgF(909, p_.outputPath.c_str()));
        return;
    }
    p_.bytesUploaded += static_cast<std::uint32_t>(size);
    p_.succeeded = 1;
}

}  // namespace

std::string ErrorLine(int code, int messageId) {
    return ErrorCodeLine(code, Msg(messageId));
}

std::string ReplyText(const TransferContext& transfer) {
    const auto& buffer = transfer.receiveBuffer;
    const std::size_t count = std::min(transfer.receivedCount, buffer.size());
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count),
                               std::uint8_t{0});
    const std::string legacy(buffer.begin(), end);
    return ToUpperAscii(TrimView(DecodeLegacy(legacy)));
}

std::uint32_t HexAfterWord(std::string_view reply, std::string_view word) {
    std::string rest(reply);
    if (!word.empty()) {
        for (auto pos = rest.find(word); pos != std::string::npos; pos = rest.find(word, pos)) {
            rest.erase(pos, word.size());
        }
    }
    return ParseHexStrict(rest);
}

bool CTBootProtocol::PrepareCommand() {
    unsigned command;
    if (!started) {
        started = 1;
        command = current;
    } else if (succeeded) {
        command = GetNextCommand();
        transfer.ReleaseSteps();
        succeeded = 0;
    } else if (repeatCounter > 0) {
        --repeatCounter;
        command = current;
    } else {
        return false;
    }
    if (command == cmd::kFailed || command == cmd::kFinished || FindCommand(command) == nullptr) {
        return false;
    }
    transfer.ReleaseSteps();
    if (command != cmd::kSyncByte) {
        repeatCounter = 0;
    } else if (syncArm) {
        repeatCounter = 200;
        syncArm = 0;
    }
    current = command;
    if (!BuildCommand(command)) {
        transfer.ReleaseSteps();
        current = cmd::kFailed;
        return false;
    }
    return true;
}

bool CTBootProtocol::BuildCommand(unsigned id) {
    const CommandInfo& info = *FindCommand(id);
    Reporter& reporter = services_.reporter;
    if (info.firstLogLine != 0) reporter.Log(Msg(info.firstLogLine));

    Bytes bytes;
    std::size_t capacity = info.receiveCapacity;
    int timeoutMs = info.replyTimeoutMs;
    switch (id) {
        case cmd::kSyncByte:
            bytes = {static_cast<std::uint8_t>(cmd::kSyncByte)};
            break;
        case cmd::kSetPartition:
            bytes = TextCommand(
                Format("set partitions %0X",
                       static_cast<unsigned>(services_.images.partitionTable.RawBytes().size())));
            break;
        case cmd::kSendPartData:
            bytes = services_.images.partitionTable.RawBytes();
            break;
        case cmd::kAutoErase:
            bytes = TextCommand("erase auto");
            break;
        case cmd::kEraseAll:
            bytes = TextCommand("erase all");
            break;
        case cmd::kWrite:
            bytesSentSoFar = 0;
            bytes = TextCommand(Format("%s %s %08X %0x", writeCommand.c_str(),
                                       writePartition.c_str(), static_cast<unsigned>(writeOffset),
                                       static_cast<unsigned>(fileSize)));
            break;
        case cmd::kData: {
            // Never read past the file's bytes, whatever the size field claims.
            const std::size_t available = std::min<std::size_t>(fileSize, fileData.size());
            const std::size_t packet = writePacketSize;
            if (packet == 0 || bytesSentSoFar > available || available - bytesSentSoFar < packet) {
                const std::size_t left =
                    bytesSentSoFar > available ? 0 : available - bytesSentSoFar;
                reporter.Log(MsgF(964, static_cast<unsigned>(packet), static_cast<unsigned>(left)));
                return false;
            }
            const auto first = fileData.begin() + static_cast<std::ptrdiff_t>(bytesSentSoFar);
            bytes.assign(first, first + static_cast<std::ptrdiff_t>(packet));
            if (checksum) {
                std::uint8_t crc[4];
                StoreLE32(crc, Crc32(bytes));
                bytes.insert(bytes.end(), crc, crc + 4);
            }
            bytesSentSoFar += writePacketSize;
            break;
        }
        case cmd::kGetUploadValidSize:
            bytes = TextCommand("part_valid_space_query " + readPartition);
            capacity = EncodeLegacy(readPartition).size() + 10;
            break;
        case cmd::kRead:
            bytes = TextCommand(Format("%s %s %0x %0x", readCommand.c_str(), readPartition.c_str(),
                                       static_cast<unsigned>(readOffset),
                                       static_cast<unsigned>(readSize)));
            break;
        case cmd::kOk: {
            bytes = TextCommand("OKAY");
            // The device sends at most what is left to read, so a larger announcement never
            // decides the buffer.
            const std::uint32_t left = readSize > bytesUploaded ? readSize - bytesUploaded : 0;
            capacity = std::size_t{std::min(uploadPacketSize, left)} + (checksum ? 4 : 0);
            timeoutMs = UploadTimeoutMs(uploadPacketSize);
            reporter.Log(MsgF(156, timeoutMs));
            break;
        }
        case cmd::kFinalOk:
            bytes = TextCommand("OKAY");
            break;
        case cmd::kErase:
            bytes = TextCommand(inputs_.eraseCommandText);
            timeoutMs = EraseTimeoutMs(inputs_.eraseCommandText);
            break;
        case cmd::kReboot:
            bytes = TextCommand("reboot");
            break;
        case cmd::kGetInfo:
            bytes = TextCommand(inputs_.getInfoCommandText);
            break;
        default:
            return false;
    }

    if (!info.hasReply) capacity = 0;
    try {
        transfer.receiveBuffer.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        // A device that announces an absurd packet size must not bring the program down.
        reporter.Log(Msg(217));
        return false;
    }
    transfer.sendBuffer = std::move(bytes);
    transfer.receiveCapacity = capacity;
    transfer.receivedCount = 0;
    transfer.stepTimeMs = timeoutMs;
    transfer.textReply = !IsBinaryReply(id);
    if (info.hasReply) {
        transfer.steps = {StepKind::Send, StepKind::Receive};
    } else {
        transfer.steps = {StepKind::Send};
        succeeded = 1;
    }
    return true;
}

unsigned CTBootProtocol::GetNextCommand() {
    const int mode = inputs_.taskMode.load();
    const bool readBack = mode == task_mode::kDownload && readingBack != 0;
    const bool download = mode == task_mode::kDownload && !readBack;
    const bool upload =
        mode == task_mode::kUploadJob || mode == task_mode::kUploadPartition || readBack;
    const bool erase = mode == task_mode::kErase;
    const bool getInfo = mode == task_mode::kGetInfo;
    Reporter& reporter = services_.reporter;

    unsigned next = current;
    if (!download && !upload && !erase && !getInfo) {
        reporter.Log(ErrorLine(553, 396));
        next = cmd::kFailed;
    } else if (current == cmd::kSyncByte) {
        next = cmd::kSetPartition;
    } else if (current == cmd::kSetPartition) {
        next = cmd::kSendPartData;
    } else if (current == cmd::kSendPartData) {
        if (autoErase) {
            next = cmd::kAutoErase;
        } else if (eraseAll) {
            next = cmd::kEraseAll;
        } else {
            next = download ? cmd::kWrite
                   : upload ? cmd::kGetUploadValidSize
                   : erase  ? cmd::kErase
                            : cmd::kGetInfo;
        }
    } else if (download) {
        switch (current) {
            case cmd::kAutoErase:
            case cmd::kEraseAll:
                next = cmd::kWrite;
                break;
            case cmd::kWrite:
                next = cmd::kData;
                break;
            case cmd::kData: {
                const long lastEntry = static_cast<long>(inputs_.imageList.size()) - 1;
                if (bytesExpected > bytesAcknowledged) {
                    reporter.Log(MsgF(168, static_cast<unsigned>(fileSize),
                                      static_cast<unsigned>(bytesAcknowledged)));
                    next = cmd::kData;
                } else if (bytesExpected == bytesAcknowledged && listPosition == lastEntry) {
                    next = deferReboot ? cmd::kFinished : cmd::kReboot;
                    if (deferReboot) rebootDeferred = 1;
                } else if (bytesExpected == bytesAcknowledged && listPosition < lastEntry) {
                    next = cmd::kFinished;
                } else {
                    next = cmd::kFailed;
                }
                break;
            }
            case cmd::kReboot:
                next = bytesAcknowledged == bytesExpected ? cmd::kFinished : cmd::kFailed;
                break;
            default:
                break;
        }
    } else if (upload) {
        switch (current) {
            case cmd::kAutoErase:
            case cmd::kEraseAll:
                next = cmd::kFinished;
                break;
            case cmd::kGetUploadValidSize:
                next = cmd::kRead;
                break;
            case cmd::kRead:
                next = cmd::kOk;
                break;
            case cmd::kOk:
                reporter.Log(MsgF(171, static_cast<int>(bytesUploaded), static_cast<int>(readSize),
                                  static_cast<int>(uploadPacketSize)));
                if (bytesUploaded < readSize && uploadPacketSize != 0 &&
                    bytesUploaded % uploadPacketSize == 0) {
                    next = cmd::kOk;
                } else if (bytesUploaded >= readSize) {
                    next = cmd::kFinalOk;
                } else {
                    reporter.Log(ErrorLine(356, 384));
                    next = cmd::kFailed;
                }
                break;
            default:
                break;
        }
    } else if (erase) {
        switch (current) {
            case cmd::kAutoErase:
                next = cmd::kErase;
                break;
            case cmd::kEraseAll:
                next = cmd::kFinished;
                break;
            case cmd::kErase:
                next = eraseSucceeded == 1 ? cmd::kFinished : cmd::kFailed;
                break;
            default:
                break;
        }
    } else {
        switch (current) {
            case cmd::kAutoErase:
                next = cmd::kGetInfo;
                break;
            case cmd::kEraseAll:
            case cmd::kGetInfo:
                next = cmd::kFinished;
                break;
            default:
                break;
        }
    }
    current = next;
    return next;
}

void CTBootProtocol::HandleReply() {
    autoErase = 0;
    eraseAll = 0;
    const CommandInfo* info = FindCommand(current);
    if (info == nullptr || !info->hasReply) return;
    if (!transfer.receiveAttempted || !transfer.lastResult) {
        services_.reporter.Log(ErrorCodeLine(554, MsgF(398, std::string(info->logName).c_str())));
        succeeded = 0;
        return;
    }
    ReplyJudge judge(*this, IsBinaryReply(current) ? std::string() : ReplyText(transfer));
    switch (current) {
        case cmd::kSyncByte:
            judge.Sync();
            break;
        case cmd::kSetPartition:
            judge.SetPartition();
            break;
        case cmd::kSendPartData:
            judge.SendPartition();
            break;
        case cmd::kAutoErase:
            judge.AutoErase();
            break;
        case cmd::kEraseAll:
            judge.EraseAll();
            break;
        case cmd::kWrite:
            judge.Write();
            break;
        case cmd::kData:
            judge.Data();
            break;
        case cmd::kGetUploadValidSize:
            judge.ValidSize();
            break;
        case cmd::kRead:
            judge.Read();
            break;
        case cmd::kOk:
            judge.UploadPacket();
            break;
        case cmd::kErase:
            judge.Erase();
            break;
        case cmd::kGetInfo:
            judge.GetInfo();
            break;
        default:
            break;
    }
}

}  // namespace vz
