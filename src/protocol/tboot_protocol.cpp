/*
 * Leads the command dialogue with TBoot from two tables: kCommandTable says how each command is
 * built, answered and judged, and kTransitions says which command follows. A caller sets up the
 * work with BeginListEntry and BeginFile or with BeginRead, then repeats PrepareCommand, RunSteps
 * and HandleReply in that order. PrepareCommand chooses the command and fills transfer_, RunSteps
 * exchanges the bytes, and HandleReply judges them into sequence_.succeeded, which the next
 * PrepareCommand reads to go on, repeat or stop. The write, read, erase and table states carry
 * counts and choices from a judge to the builders and transitions that follow.
 */
#include "protocol/tboot_protocol.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "formats/checksum.h"
#include "platform/legacy_text.h"
#include "protocol/error_line.h"

namespace vz {

// The command table's way to the protocol's state.
struct TBootCommandAccess {
    static TransferContext& Transfer(CTBootProtocol& p) { return p.transfer_; }
    static CTBootProtocol::SequenceState& Sequence(CTBootProtocol& p) { return p.sequence_; }
    static CTBootProtocol::WriteState& Write(CTBootProtocol& p) { return p.write_; }
    static CTBootProtocol::ReadState& Read(CTBootProtocol& p) { return p.read_; }
    static CTBootProtocol::EraseState& Erase(CTBootProtocol& p) { return p.erase_; }
    static CTBootProtocol::GetInfoState& GetInfo(CTBootProtocol& p) { return p.getInfo_; }
    static CTBootProtocol::TableState& Table(CTBootProtocol& p) { return p.table_; }
};

namespace {

using Access = TBootCommandAccess;

// Text commands go out in the legacy code page with their terminating NUL.
Bytes TextCommand(std::string_view text) {
    const std::string legacy = EncodeLegacy(text);
    Bytes bytes(legacy.begin(), legacy.end());
    // The NUL is part of what is sent: "OKAY" goes out as five bytes.
    bytes.push_back(0);
    return bytes;
}

// Grows with the packet from a base of 100 seconds: size 0 gives 100000 ms, 524288 bytes 200000
// ms, 1048576 bytes 300000 ms. Even the largest 32-bit size gives about 819 million, which still
// fits an int.
int UploadTimeoutMs(std::uint32_t packetSize) {
    return static_cast<int>((static_cast<double>(packetSize) / 524288.0 + 1.0) * 100000.0);
}

// Serves BuildErase only. The kAutoErase and kEraseAll rows carry the same 80000 and 120000
// themselves, because their builders set no time-out; a change here belongs there too.
int EraseTimeoutMs(EraseScope scope) {
    switch (scope) {
        case EraseScope::All:
            return 120000;
        case EraseScope::Auto:
            return 80000;
        case EraseScope::Partition:
            break;
    }
    return 40000;
}

// Shared by the erase request and by the two erases chosen at the table comparison, so both send
// the same words. A partition's name is appended as it is: "boot" gives "erase boot".
std::string EraseCommandText(const EraseRequest& request) {
    switch (request.scope) {
        case EraseScope::All:
            return "erase all";
        case EraseScope::Auto:
            return "erase auto";
        case EraseScope::Partition:
            break;
    }
    return "erase " + request.partition;
}

// What a matching reply does besides its lines.
enum class Effect {
    Succeed,
    // The command fails, but the rule's line and echo are still written.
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
    // 0 leaves the line without a code and the failure's code unset.
    int errorCode;
    MessageId messageId;  // none: no line
    bool echo;
};

// Apply skips the search for an empty word, so a failing rule with it catches whatever is left. It
// has to stand last in its table: rules after it would not be reached.
constexpr std::string_view kAnyReply{};

// The effects that a reply beginning with FAIL must never reach. The partition-change
// replies begin with FAIL by design and keep their meaning.
constexpr bool CountsAsSuccess(Effect effect) {
    switch (effect) {
        case Effect::Fail:
        case Effect::AcceptableChange:
        case Effect::UnacceptableChange:
            return false;
        // A new effect lands here and is therefore withheld from replies that begin with FAIL,
        // until it is listed above.
        default:
            return true;
    }
}

constexpr ReplyRule Match(std::string_view word, Effect effect, MessageId messageId = {}) {
    return {word, effect, 0, messageId, false};
}
// The echo is on unless a row turns it off, so the device's own words follow the coded line in the
// log.
constexpr ReplyRule Error(std::string_view word, int code, MessageId messageId, bool echo = true) {
    return {word, Effect::Fail, code, messageId, echo};
}
constexpr ReplyRule FailLine(std::string_view word, MessageId messageId) {
    return {word, Effect::Fail, 0, messageId, true};
}

// The whole phrase is needed for success: a bare "OKAY" matches neither of the first two rules and
// is reported as 201.
constexpr ReplyRule kSetPartitionReplies[] = {
    Match("OKAY RECV_TABLES", Effect::Succeed),
    Error("FAIL", 202, msg::kPartitionSizesHintDots),
    Error(kAnyReply, 201, msg::kPartitionSizesHint),
};

// "FAIL " is part of the words on purpose: "ACCEPTABLE_PARTITION_CHANGE" alone is also found
// inside "UNACCEPTABLE_PARTITION_CHANGE", and the wrong question would be asked.
constexpr ReplyRule kSendPartitionReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL INVALID_PARTITION_TABLE", msg::kTableInvalid),
    Match("FAIL ACCEPTABLE_PARTITION_CHANGE", Effect::AcceptableChange),
    Match("FAIL UNACCEPTABLE_PARTITION_CHANGE", Effect::UnacceptableChange),
    Error(kAnyReply, 203, msg::kTableDownloadFailedUnknown),
};

constexpr ReplyRule kAutoEraseReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL ERASE", msg::kAutoEraseFailed),
    Error(kAnyReply, 453, msg::kAutoEraseFailedUnknown),
};

constexpr ReplyRule kEraseAllReplies[] = {
    Match("OKAY", Effect::Succeed),
    FailLine("FAIL ERASE", msg::kEraseAllPartitionsFailed),
    Error(kAnyReply, 455, msg::kEraseAllFailedUnknown),
};

// DATACRC must stand before DATA, which it contains. In the other order a packet with checksum
// would be taken for one without, and HexAfterWord would be left with "CRC" in front of the
// digits.
constexpr ReplyRule kWriteReplies[] = {
    Match("DATACRC", Effect::WritePacketCrc),
    Match("DATA", Effect::WritePacket),
    Error("FAIL INVALID PARTITION", 251, msg::kWriteInvalidPartition),
    Error("FAIL INVALID OFFSET", 252, msg::kWriteInvalidOffset),
    Error("FAIL INVALID SIZE", 253, msg::kWriteInvalidLength),
    Error("FAIL INVALID LENGTH", 253, msg::kWriteInvalidLength),
    Error(kAnyReply, 250, msg::kWritePartitionFailedUnknown),
};

// DATA announces the size of the next packet, while OKAY leaves the last announced size in place.
// Neither decides whether the file is finished; the transitions do that from the byte counts.
constexpr ReplyRule kDataReplies[] = {
    Match("OKAY", Effect::Succeed, msg::kOkayReceived),
    Match("DATACRC", Effect::WritePacketCrc),
    Match("DATA", Effect::WritePacket),
    Error(kAnyReply, 254, msg::kDataPacketFailedUnknown),
};

// A successful answer announces the size of the first packet, which BuildOk then uses for its
// buffer and time-out.
constexpr ReplyRule kReadReplies[] = {
    Match("DATACRC", Effect::UploadPacketCrc),
    Match("DATA", Effect::UploadPacket),
    Error("FAIL INVALID PARTITION", 351, msg::kReadInvalidPartition),
    Error("FAIL INVALID OFFSET", 352, msg::kReadInvalidOffset),
    Error("FAIL INVALID SIZE", 353, msg::kReadInvalidLength),
    Error("FAIL INVALID LENGTH", 353, msg::kReadInvalidLength),
    Error(kAnyReply, 350, msg::kReadPartitionFailedUnknown),
};

// Only the OKAY rule sets erase_.erased, which the transition from kErase to kFinished requires.
constexpr ReplyRule kEraseReplies[] = {
    Match("OKAY", Effect::Erased, msg::kErasedPartition),
    Error("FAIL INVALID PARTITION", 451, msg::kEraseInvalidPartition, false),
    Error("FAIL ERASE", 452, msg::kEraseRefused),
    Error(kAnyReply, 450, msg::kEraseFailedUnknown),
};

// A refusal falls to the second rule even when it contains OKAY, because Apply withholds GotInfo
// from replies that begin with FAIL.
constexpr ReplyRule kGetInfoReplies[] = {
    Match("OKAY", Effect::GotInfo, msg::kInfoReceived),
    FailLine(kAnyReply, msg::kInfoReplyMalformed),
};

// The values behind the write and read texts' "[partition] [offset] [size]", and the file; a
// text with a %s (the erase's) takes the partition there.
struct CommandWords {
    std::string_view partition;
    std::uint32_t offset;
    std::uint32_t size;
    std::string_view file;
};

// With partition "boot", offset 4096 and size 32 the placeholders become "boot 0x00001000 0x20".
// The file is added only to a text of that form; a text with neither the placeholders nor a %s
// comes back unchanged.
std::string FillCommandWords(std::string text, const CommandWords& words) {
    constexpr std::string_view kPlaceholders = "[partition] [offset] [size]";
    const std::size_t at = text.find(kPlaceholders);
    if (at == std::string::npos) {
        if (text.find("%s") == std::string::npos) return text;
        // The text itself serves as the format here, so it may hold one %s and no other
        // conversion.
        return Format(text, std::string(words.partition).c_str());
    }
    text.replace(at, kPlaceholders.size(),
                 Format("%s 0x%08X 0x%X", std::string(words.partition).c_str(),
                        static_cast<unsigned>(words.offset), static_cast<unsigned>(words.size)));
    if (words.file.empty()) return text;
    return MsgF(msg::kFailedCommandFile, text.c_str(), std::string(words.file).c_str());
}

// Judges a single reply and is made anew for each. It works on references to the protocol's own
// state: the verdict goes to seq_.succeeded, the reason for a failure to seq_.failure, and sizes
// and counts to the write and read states, where the next builder finds them.
class ReplyJudge {
  public:
    ReplyJudge(CTBootProtocol& p, std::string reply)
        : p_(p),
          reporter_(p.services().reporter),
          reply_(std::move(reply)),
          transfer_(Access::Transfer(p)),
          seq_(Access::Sequence(p)),
          write_(Access::Write(p)),
          read_(Access::Read(p)),
          erase_(Access::Erase(p)),
          table_(Access::Table(p)) {}

    // A missing byte does not come here, since HandleReply deals with silence first; a wrong byte
    // does. Both leave succeeded false, and PrepareCommand sends the byte again while repeats
    // remain.
    void Sync() {
        const auto& t = transfer_;
        if (t.receivedCount >= 1 && !t.receiveBuffer.empty() && t.receiveBuffer[0] == 0xA7) {
            seq_.succeeded = true;
            return;
        }
        SayError(200, msg::kTBootSyncFailed);
        seq_.succeeded = false;
    }
    // The judge of a command whose reply its rules alone decide.
    void ByRules(std::span<const ReplyRule> rules) { Apply(rules); }
    void Write() {
        const WriteRequest& f = write_.file;
        // The words let a failure's line name the partition, offset, size and file that were
        // refused.
        Apply(kWriteReplies, CommandWords{f.partition, f.offset, f.size, f.fileName});
    }
    void Data() {
        // Counted before the rules run, because a DATA reply overwrites packetSize with the next
        // packet's size. If a packet of 4096 bytes is answered by an announcement of 2048, 4096
        // must be added here. A refused packet is counted too, but its failure ends the sequence.
        write_.bytesAcknowledged += write_.packetSize;
        write_.packetsSent += 1;
        if (transfer_.sendDone) reporter_.Log(MsgF(msg::kPacketSent, write_.packetsSent));
        Apply(kDataReplies);
    }
    // The reply has the form name,size with the size in hex, and is judged without a rule table.
    // For BOOT,4000 and a request of 0x6000 bytes the short-space line is posted and the read
    // shrinks to 0x4000.
    void ValidSize() {
        const auto comma = reply_.find(',');
        if (comma == std::string::npos) {
            reporter_.Log("not find partition name");
            seq_.succeeded = false;
            return;
        }
        // The case is ignored because ReplyText has upper-cased the device's answer, while the
        // request keeps its own spelling.
        if (!IEquals(std::string_view(reply_).substr(0, comma), read_.request.partition)) {
            reporter_.Log("partition name not same with request!");
            seq_.succeeded = false;
            return;
        }
        const std::uint32_t valid = ParseHexStrict(std::string_view(reply_).substr(comma + 1));
        if (valid < read_.size) {
            reporter_.Log(MsgF(msg::kValidSpaceShort, static_cast<unsigned>(valid),
                               static_cast<unsigned>(read_.size), read_.request.partition.c_str()));
        }
        // The size can only shrink. BuildRead, BuildOk and the transitions all use this value and
        // not the request's length.
        read_.size = std::min(read_.size, valid);
        seq_.succeeded = true;
    }
    void Read() {
        const UploadRequest& r = read_.request;
        Apply(kReadReplies, CommandWords{r.partition, r.offset, read_.size, r.outputPath});
    }
    void UploadPacket();
    void Erase() {
        // Cleared before judging, so the flag speaks of this reply and not of an earlier erase.
        erase_.erased = false;
        Apply(kEraseReplies, CommandWords{erase_.request.partition, 0, 0, {}});
    }

  private:
    // The first rule that fits decides, so the order of a table matters. "FAIL NOT OKAY" in answer
    // to an automatic erase skips the OKAY rule as a refusal, does not contain "FAIL ERASE", and
    // ends at the catch-all with error 453.
    void Apply(std::span<const ReplyRule> rules, const std::optional<CommandWords>& words = {}) {
        // The words are searched anywhere in the reply, so "FAIL NOT OKAY" holds "OKAY"; a
        // device that begins with FAIL has refused, whatever follows.
        const bool refused = reply_.starts_with("FAIL");
        for (const ReplyRule& rule : rules) {
            if (!rule.word.empty() && reply_.find(rule.word) == std::string::npos) continue;
            if (refused && CountsAsSuccess(rule.effect)) continue;
            // Runs before the rule's line, so a line that Run says itself, such as a packet size
            // of zero, comes first in the log.
            seq_.succeeded = Run(rule);
            if (rule.messageId) {
                std::string text = Msg(rule.messageId);
                if (words) text = FillCommandWords(std::move(text), *words);
                Say(rule.messageId,
                    rule.errorCode != 0 ? ErrorCodeLine(rule.errorCode, text) : std::move(text));
                // Has to follow Say, which clears the code.
                if (rule.errorCode != 0) seq_.failure.code = rule.errorCode;
            }
            if (rule.echo) reporter_.Log(MsgF(msg::kTBootReply, reply_.c_str()));
            // Kept on success as well; it counts only when succeeded is false, and HandleReply
            // starts each reply with a fresh failure.
            seq_.failure.reply = reply_;
            return;
        }
        // Reached only by a table without a catch-all rule; such a reply fails without a line.
        seq_.succeeded = false;
        seq_.failure.reply = reply_;
    }

    // A line that may be what the sequence fails on; the facts count only if it does.
    void Say(MessageId message, std::string line) {
        reporter_.Log(line);
        Failure& f = seq_.failure;
        f.text = std::move(line);
        f.message = message;
        // A code set by an earlier line belongs to that line, so callers with a code of their own
        // set it after this.
        f.code.reset();
    }
    void SayError(int code, MessageId message) {
        Say(message, ErrorLine(code, message));
        seq_.failure.code = code;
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
                // With the word removed, the digits 1000 are read as hex and give a packet of 4096
                // bytes.
                write_.packetSize = HexAfterWord(reply_, rule.word);
                // The flag tells BuildData whether to append a CRC. Each announcement sets it
                // anew, so it may change between packets.
                if (crc) seq_.checksum = true;
                reporter_.Log(MsgF(msg::kPacketSizeAnnounced, static_cast<int>(write_.packetSize)));
                if (write_.packetSize == 0) {
                    Say(msg::kWritePacketSizeZero, Msg(msg::kWritePacketSizeZero));
                    return false;
                }
                if (!crc) seq_.checksum = false;
                return true;
            }
            case Effect::UploadPacketCrc:
            case Effect::UploadPacket:
                read_.packetSize = HexAfterWord(reply_, rule.word);
                // BuildOk makes room for four more bytes when this is set, and UploadPacket then
                // expects the CRC in them.
                seq_.checksum = rule.effect == Effect::UploadPacketCrc;
                // The next acknowledge would expect no data and the packet accounting divides
                // by this size.
                if (read_.packetSize == 0) {
                    Say(msg::kUploadPacketSizeAnnouncedZero,
                        Msg(msg::kUploadPacketSizeAnnouncedZero));
                    return false;
                }
                return true;
            case Effect::AcceptableChange:
                return PartitionChange(true);
            case Effect::UnacceptableChange:
                return PartitionChange(false);
            case Effect::Erased:
                reporter_.Progress(90);
                erase_.erased = true;
                return true;
            case Effect::GotInfo:
                reporter_.Progress(90);
                // Stores the whole upper-cased reply, the OKAY included.
                p_.state().SetGetInfoResult(reply_);
                return true;
        }
        return false;
    }

    // The device's table differs from the one sent; the user decides whether to erase.
    bool PartitionChange(bool nvSame) {
        // Only a download is stopped by a No; the other tasks go on without an erase, and the
        // question's last sentence says which applies.
        const bool download = p_.state().taskMode.load() == task_mode::kDownload;
        std::string question;
        if (nvSame) {
            reporter_.Log(Msg(msg::kTablesDifferNvSame));
            question = Msg(msg::kAskTablesDifferNvSame) + Msg(msg::kEraseAllButNvroWarning);
        } else {
            question = Msg(msg::kAskTablesDifferNvDiffers) + Msg(msg::kEraseAllWarning);
        }
        question += Msg(download ? msg::kNoStopsDownload : msg::kNoContinues);
        // A Yes sets one flag, which the transition out of kSendPartData turns into the erase
        // command. The next HandleReply clears both flags, so the choice works once.
        if (reporter_.AskYesNo(question)) {
            (nvSame ? table_.autoErase : table_.eraseAll) = true;
            return true;
        }
        if (!download) return true;
        if (!nvSame) reporter_.Log(Msg(msg::kTablesDifferNvDiffers));
        // The question said that No stops the download.
        seq_.failure.fault = Fault::Stopped;
        return false;
    }

    CTBootProtocol& p_;
    Reporter& reporter_;
    // Trimmed, upper-cased text; empty for a binary reply, whose judge reads transfer_ directly.
    std::string reply_;
    const TransferContext& transfer_;
    CTBootProtocol::SequenceState& seq_;
    CTBootProtocol::WriteState& write_;
    CTBootProtocol::ReadState& read_;
    CTBootProtocol::EraseState& erase_;
    CTBootProtocol::TableState& table_;
};

void ReplyJudge::UploadPacket() {
    reporter_.Progress(70);
    const auto& t = transfer_;
    // Bounds the count by the buffer, so the checksum and the write stay inside it.
    const std::size_t received = std::min(t.receivedCount, t.receiveBuffer.size());
    const std::uint8_t* data = t.receiveBuffer.data();
    // Answers false when no output is open as well as when writing fails, so a missing file is
    // reported like a failed write.
    auto append = [&](std::size_t size) {
        return read_.output && read_.output->IsOpen() && read_.output->Write(data, size);
    };
    seq_.succeeded = false;
    // Without a checksum, whatever arrived is stored and counted. A short packet in the middle
    // shows up afterwards: the count is then off a packet boundary, and the transition from kOk
    // fails with the length error.
    if (!seq_.checksum) {
        if (!append(received)) {
            SayError(355, msg::kUploadFileWriteFailed);
            reporter_.Log(MsgF(msg::kFileConcerned, read_.request.outputPath.c_str()));
            seq_.failure.fault = Fault::FileAccess;
            return;
        }
        read_.bytesRead += static_cast<std::uint32_t>(received);
        seq_.succeeded = true;
        return;
    }
    // Too short to carry its checksum: a length error of the upload.
    if (received < 4) {
        SayError(356, msg::kUploadLengthMismatch);
        return;
    }
    // The last four bytes are the CRC of those before them, in little-endian order: 4100 bytes
    // received are 4096 of data. It is compared before the write, so a damaged packet does not
    // reach the file.
    const std::size_t size = received - 4;
    const std::uint32_t computed = Crc32(0, data, size);
    const std::uint32_t sent = LoadLE32(data + size);
    if (computed != sent) {
        // A packet cut off by a port that went away ends in data, not in its checksum.
        if (received < t.receiveCapacity) {
            Say(msg::kUploadPacketIncomplete,
                MsgF(msg::kUploadPacketIncomplete, static_cast<unsigned>(received),
                     static_cast<unsigned>(t.receiveCapacity)));
        } else {
            Say(msg::kCrcMismatch,
                MsgF(msg::kCrcMismatch, static_cast<int>(computed), static_cast<int>(sent)));
        }
        return;
    }
    if (!append(size)) {
        Say(msg::kFileWriteFailed, Msg(msg::kFileWriteFailed));
        reporter_.Log(MsgF(msg::kFileConcerned, read_.request.outputPath.c_str()));
        seq_.failure.fault = Fault::FileAccess;
        return;
    }
    // The CRC bytes are left out, so the count can be compared with read_.size.
    read_.bytesRead += static_cast<std::uint32_t>(size);
    seq_.succeeded = true;
}

// What a builder hands back: the bytes, and the capacity and time-out where they depend on
// the context (preset from the command table).
struct Outgoing {
    Bytes bytes;
    std::size_t capacity;
    int timeoutMs;
};

bool BuildSync(CTBootProtocol&, Outgoing& out) {
    // A bare byte without the NUL that the text commands carry.
    out.bytes = {static_cast<std::uint8_t>(cmd::kSyncByte)};
    return true;
}

bool BuildSetPartition(CTBootProtocol& p, Outgoing& out) {
    // Announces in hex how many bytes BuildSendPartition sends next: a table of 512 bytes gives
    // "set partitions 200". Both take the same RawBytes, so the two must agree.
    const auto size = p.services().images.partitionTable.RawBytes().size();
    out.bytes = TextCommand(Format("set partitions %0X", static_cast<unsigned>(size)));
    return true;
}

bool BuildSendPartition(CTBootProtocol& p, Outgoing& out) {
    out.bytes = p.services().images.partitionTable.RawBytes();
    return true;
}

bool BuildAutoErase(CTBootProtocol&, Outgoing& out) {
    out.bytes = TextCommand(EraseCommandText({EraseScope::Auto, {}}));
    return true;
}

bool BuildEraseAll(CTBootProtocol&, Outgoing& out) {
    out.bytes = TextCommand(EraseCommandText({EraseScope::All, {}}));
    return true;
}

bool BuildWrite(CTBootProtocol& p, Outgoing& out) {
    CTBootProtocol::WriteState& w = Access::Write(p);
    // A new file starts at its first byte; BuildData moves this on packet by packet.
    w.bytesSent = 0;
    // The offset is padded to eight hex digits, the size is not: partition "boot", offset 4096 and
    // size 32 end the command with "boot 00001000 20".
    out.bytes = TextCommand(Format("%s %s %08X %0x", w.file.command.c_str(),
                                   w.file.partition.c_str(), static_cast<unsigned>(w.file.offset),
                                   static_cast<unsigned>(w.file.size)));
    return true;
}

bool BuildData(CTBootProtocol& p, Outgoing& out) {
    CTBootProtocol::WriteState& w = Access::Write(p);
    // Never read past the file's bytes, whatever the size field claims.
    const std::size_t available = std::min<std::size_t>(w.file.size, w.file.data.size());
    const std::size_t packet = w.packetSize;
    const std::size_t sent = w.bytesSent;
    // The order of the tests matters: sent is known not to exceed available before the
    // subtraction, which would otherwise wrap around. With 1000 bytes available and 900 sent, a
    // packet of 200 is refused and 100 reported as left.
    if (packet == 0 || sent > available || available - sent < packet) {
        const std::size_t left = sent > available ? 0 : available - sent;
        p.services().reporter.Log(MsgF(msg::kPacketPastFileEnd, static_cast<unsigned>(packet),
                                       static_cast<unsigned>(left)));
        return false;
    }
    const std::uint8_t* first = w.file.data.data() + sent;
    out.bytes.assign(first, first + packet);
    if (Access::Sequence(p).checksum) {
        std::uint8_t crc[4];
        // The CRC covers the packet alone and must be computed before it is appended to the same
        // buffer.
        StoreLE32(crc, Crc32(out.bytes));
        out.bytes.insert(out.bytes.end(), crc, crc + 4);
    }
    // Advances when the packet is built, whereas bytesAcknowledged follows only with the reply.
    // The four CRC bytes count in neither.
    w.bytesSent += w.packetSize;
    return true;
}

bool BuildValidSize(CTBootProtocol& p, Outgoing& out) {
    const std::string& partition = Access::Read(p).request.partition;
    out.bytes = TextCommand("part_valid_space_query " + partition);
    // The reply repeats the partition's name, so its room grows with the encoded name: four bytes
    // of name give a capacity of 14.
    out.capacity = EncodeLegacy(partition).size() + 10;
    return true;
}

bool BuildRead(CTBootProtocol& p, Outgoing& out) {
    const CTBootProtocol::ReadState& r = Access::Read(p);
    // Sends the size as ValidSize may have shortened it, so the device is not asked for more than
    // it reported.
    out.bytes = TextCommand(
        Format("%s %s %0x %0x", r.request.readCommand.c_str(), r.request.partition.c_str(),
               static_cast<unsigned>(r.request.offset), static_cast<unsigned>(r.size)));
    return true;
}

bool BuildOk(CTBootProtocol& p, Outgoing& out) {
    const CTBootProtocol::ReadState& r = Access::Read(p);
    out.bytes = TextCommand("OKAY");
    // The device sends at most what is left to read, so a larger announcement never decides
    // the buffer.
    const std::uint32_t left = r.size > r.bytesRead ? r.size - r.bytesRead : 0;
    // Reading 0x2800 bytes in packets of 0x1000 gives buffers of 0x1000, 0x1000 and 0x800, each
    // four bytes larger with a checksum. Once everything is read, left is 0 and cannot wrap.
    out.capacity = std::size_t{std::min(r.packetSize, left)} + (p.checksum() ? 4 : 0);
    // Follows the announced size and not the shortened buffer: 4096 bytes give 100781 ms.
    out.timeoutMs = UploadTimeoutMs(r.packetSize);
    p.services().reporter.Log(MsgF(msg::kUploadTimeoutSet, out.timeoutMs));
    return true;
}

bool BuildErase(CTBootProtocol& p, Outgoing& out) {
    const EraseRequest& request = p.erase().request;
    out.bytes = TextCommand(EraseCommandText(request));
    // An erase request may cover one partition or everything, so the row leaves the time-out at 0
    // and the scope decides.
    out.timeoutMs = EraseTimeoutMs(request.scope);
    return true;
}

bool BuildGetInfo(CTBootProtocol& p, Outgoing& out) {
    out.bytes = TextCommand(Access::GetInfo(p).command);
    return true;
}

// How the device answers: not at all, in text (trimmed and upper-cased for the judge), or in
// bytes that the judge reads as they came.
enum class Reply { None, Text, Binary };
using enum Reply;

// An empty MessageId tests as false, which makes BuildCommand skip the line.
constexpr MessageId kNoLine{};

using Builder = bool (*)(CTBootProtocol&, Outgoing&);

// What a command sends: fixed words, or what its builder makes of the context.
struct Sends {
    constexpr Sends(const char* fixed) : words(fixed) {}  // NOLINT: a row gives the words
    constexpr Sends(Builder builder) : build(builder) {}  // NOLINT: or its builder
    std::string_view words;
    // Stays null for fixed words, and BuildCommand then sends those. EveryRowIsComplete requires
    // exactly one of the two.
    Builder build = nullptr;
};

// How its reply is judged: by its rules alone, or by a judge of its own; nullptr for a command
// without a reply.
struct Judged {
    constexpr Judged(std::nullptr_t) {}  // NOLINT: a row without a reply says nullptr
    template <std::size_t N>
    constexpr Judged(const ReplyRule (&replies)[N]) : rules(replies) {}  // NOLINT: the rules
    constexpr Judged(void (ReplyJudge::*judge)()) : method(judge) {}     // NOLINT: or its judge
    // Tells a command with a reply from one without; HandleReply leaves the latter's success as
    // BuildCommand set it.
    constexpr bool Present() const { return method != nullptr || !rules.empty(); }
    std::span<const ReplyRule> rules;
    void (ReplyJudge::*method)() = nullptr;
};

// Everything about one command. A capacity or time-out that depends on the context is 0 here
// and set by the builder (0xA0, 0x96, 0x99).
struct CommandRow {
    unsigned id;
    std::string_view logName;  // empty for 0x98
    MessageId firstLogLine;    // posted before sending; none for kNoLine
    Reply reply;
    std::size_t receiveCapacity;
    // Becomes the transfer's stepTimeMs unless the builder puts another value in its place.
    int replyTimeoutMs;
    Sends sends;
    Judged judged;
};

// Rows are found by identifier, so their order carries no meaning. A new command needs a row here
// and, to be reached from another command, a row in kTransitions.
constexpr auto kCommandTable = std::to_array<CommandRow>({
    {cmd::kSyncByte, "CMD_SYNC_BYTE", kNoLine, Binary, 1, 500, &BuildSync, &ReplyJudge::Sync},
    {cmd::kSetPartition, "CMD_SET_PARTITION", kNoLine, Text, 17, 300, &BuildSetPartition,
     kSetPartitionReplies},
    {cmd::kSendPartData, "CMD_SEND_PAR_DATA", kNoLine, Text, 35, 300, &BuildSendPartition,
     kSendPartitionReplies},
    {cmd::kAutoErase, "CMD_AUTO_ERASE", msg::kSendingAutoErase, Text, 11, 80000, &BuildAutoErase,
     kAutoEraseReplies},
    {cmd::kEraseAll, "CMD_ERASE_ALL", msg::kSendingEraseAll, Text, 11, 120000, &BuildEraseAll,
     kEraseAllReplies},
    {cmd::kWrite, "CMD_WRITE", msg::kSendingWrite, Text, 500, 240000, &BuildWrite,
     &ReplyJudge::Write},
    {cmd::kData, "CMD_DATA", msg::kSendingData, Text, 23, 240000, &BuildData, &ReplyJudge::Data},
    {cmd::kGetUploadValidSize, "CMD_GET_UPLD_VALID_SIZE", kNoLine, Text, 0, 1000, &BuildValidSize,
     &ReplyJudge::ValidSize},
    {cmd::kRead, "CMD_READ", msg::kSendingRead, Text, 23, 10000, &BuildRead, &ReplyJudge::Read},
    {cmd::kOk, "CMD_OK", msg::kSendingOkay, Binary, 0, 0, &BuildOk, &ReplyJudge::UploadPacket},
    {cmd::kFinalOk, "", msg::kSendingOkayAgain, None, 0, 0, "OKAY", nullptr},
    {cmd::kErase, "CMD_ERASE", msg::kSendingErase, Text, 23, 0, &BuildErase, &ReplyJudge::Erase},
    {cmd::kReboot, "CMD_REBOOT", msg::kSendingReboot, None, 0, 0, "reboot", nullptr},
    {cmd::kGetInfo, "CMD_GETINFO", kNoLine, Text, 500, 120, &BuildGetInfo, kGetInfoReplies},
});

// Answers nullptr for an unknown identifier, which includes both ends of a sequence. Of two rows
// with one identifier it finds the first, which is how EveryRowIsComplete notices a duplicate.
constexpr const CommandRow* FindCommand(unsigned id) {
    for (const CommandRow& c : kCommandTable) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// A half-written row fails the build, not a session: every command is built, judged exactly
// when it has a reply, found under its own identifier, and never taken for a sequence's end.
constexpr bool EveryRowIsComplete() {
    for (const CommandRow& c : kCommandTable) {
        // Both sides are equal when a row has neither words nor a builder, or has both; only
        // exactly one passes.
        if ((c.sends.build == nullptr) == c.sends.words.empty()) return false;
        if (c.judged.Present() != (c.reply != Reply::None)) return false;
        if (c.id > 0xFF || IsSequenceEnd(c.id) || FindCommand(c.id) != &c) return false;
    }
    return true;
}
static_assert(EveryRowIsComplete());

// The task modes a transition applies to, as bits.
enum TaskBits : unsigned {
    kNoTask = 1u << 0,  // any mode without a command sequence
    kDownloadTask = 1u << 1,
    kUploadTask = 1u << 2,
    kEraseTask = 1u << 3,
    kGetInfoTask = 1u << 4,
    // Leaves out kNoTask, so a mode without a sequence matches just the first transition, the one
    // that fails.
    kEveryTask = kDownloadTask | kUploadTask | kEraseTask | kGetInfoTask,
};

// A download's read-back of what it wrote follows the upload's rules.
unsigned TaskModeMask(TaskMode mode, bool readingBack) {
    switch (mode) {
        case task_mode::kDownload:
            // Reading back, a download takes the table exchange on to the size query and the read
            // instead of to the write.
            return readingBack ? kUploadTask : kDownloadTask;
        case task_mode::kUploadJob:
        case task_mode::kUploadPartition:
            return kUploadTask;
        case task_mode::kErase:
            return kEraseTask;
        case task_mode::kGetInfo:
            return kGetInfoTask;
        default:
            return kNoTask;
    }
}

// What must hold besides the task mode and the current command.
enum class When {
    Always,
    AutoEraseChosen,
    EraseAllChosen,
    DataLeft,                     // the file has bytes the device has not acknowledged
    LastEntryWritten,             // the file is done and it was the last list entry
    LastEntryWrittenRebootLater,  // the same, and the reboot waits for the read-back
    EarlierEntryWritten,          // the file is done and more list entries follow
    AllAcknowledged,
    PacketBoundary,  // more to read and the last packet was whole
    AllRead,
    EraseSucceeded,
};

bool Holds(When when, const TransitionFacts& f) {
    // Exact equality on purpose: a device that acknowledged more than expected is neither done nor
    // has data left, and falls through to the mismatch row.
    const bool fileDone = f.bytesExpected == f.bytesAcknowledged;
    switch (when) {
        case When::Always:
            return true;
        case When::AutoEraseChosen:
            return f.autoErase;
        case When::EraseAllChosen:
            return f.eraseAll;
        case When::DataLeft:
            return f.bytesExpected > f.bytesAcknowledged;
        case When::LastEntryWritten:
            // Also holds whenever LastEntryWrittenRebootLater does, so that condition needs the
            // earlier row in the table.
            return fileDone && f.listPosition == f.lastEntry;
        case When::LastEntryWrittenRebootLater:
            return fileDone && f.listPosition == f.lastEntry && f.deferReboot;
        case When::EarlierEntryWritten:
            return fileDone && f.listPosition < f.lastEntry;
        case When::AllAcknowledged:
            return fileDone;
        case When::PacketBoundary:
            // Zero is tested before the remainder, which would otherwise divide by it. For 0x2800
            // bytes in packets of 0x1000 this holds after 0x1000 and 0x2000; after 0x2800 AllRead
            // takes over.
            return f.bytesRead < f.readSize && f.readPacketSize != 0 &&
                   f.bytesRead % f.readPacketSize == 0;
        case When::AllRead:
            return f.bytesRead >= f.readSize;
        case When::EraseSucceeded:
            return f.erased;
    }
    return false;
}

// The lines a transition writes when it is taken. Every way to cmd::kFailed has one.
enum class Note {
    None,
    NoSequence,
    BytesLeft,
    UploadCount,
    UploadCountShort,
    AcknowledgedMismatch,
    EntryOutsideList,
    EraseUnconfirmed,
};

// The line is posted; a note that ends the sequence hands it back as what the sequence failed on.
Failure Noted(Reporter& reporter, MessageId message, std::string line) {
    reporter.Log(line);
    return Fail(Fault::Device, message, std::move(line));
}
Failure NotedError(Reporter& reporter, int code, MessageId message) {
    Failure said = ErrorCodeFailure(Fault::Device, code, message, Msg(message));
    reporter.Log(said.text);
    return said;
}

// Notes of a sequence that goes on or finishes answer an empty Failure; those paired with kFailed
// answer the reason, which GetNextCommand stores.
Failure WriteNote(Note note, const TransitionFacts& f, Reporter& reporter) {
    switch (note) {
        case Note::None:
            return {};
        case Note::NoSequence:
            return NotedError(reporter, 553, msg::kInvalidTaskMode);
        case Note::BytesLeft:
            reporter.Log(MsgF(msg::kDownloadedOfLength, static_cast<unsigned>(f.fileSize),
                              static_cast<unsigned>(f.bytesAcknowledged)));
            return {};
        case Note::UploadCount:
        case Note::UploadCountShort:
            reporter.Log(MsgF(msg::kUploadProgress, static_cast<int>(f.bytesRead),
                              static_cast<int>(f.readSize), static_cast<int>(f.readPacketSize)));
            // The progress line is posted in both cases; the short count adds error 356 after it.
            if (note == Note::UploadCountShort)
                return NotedError(reporter, 356, msg::kUploadLengthMismatch);
            return {};
        case Note::AcknowledgedMismatch:
            return Noted(
                reporter, msg::kAcknowledgedCountDiffers,
                MsgF(msg::kAcknowledgedCountDiffers, static_cast<unsigned>(f.bytesAcknowledged),
                     static_cast<unsigned>(f.bytesExpected)));
        case Note::EntryOutsideList:
            // Positions count from 0 and are shown from 1: position 3 in a list whose last entry
            // is 2 reads as entry 4 of 3.
            return Noted(reporter, msg::kEntryOutsideList,
                         MsgF(msg::kEntryOutsideList, f.listPosition + 1,
                              static_cast<int>(f.lastEntry + 1)));
        case Note::EraseUnconfirmed:
            return Noted(reporter, msg::kEraseNotConfirmed, Msg(msg::kEraseNotConfirmed));
    }
    return {};
}

// No row of kCommandTable has this identifier, so it is free to stand for any command.
constexpr unsigned kAnyCommand = 0;

// What taking a transition changes besides the command.
enum class Then { Nothing, LeaveReboot };

// Rows are tried from the top, so a conditional row must stand before the Always row for the same
// command. A plain download with one file runs kSyncByte, kSetPartition, kSendPartData, kWrite,
// kData once per packet, kReboot and kFinished.
struct Transition {
    unsigned modes;
    unsigned current;
    When when;
    unsigned next;
    Note note = Note::None;
    Then then = Then::Nothing;
};

// What follows what: the first row that applies decides; when none does, the command stays.
constexpr Transition kTransitions[] = {
    {kNoTask, kAnyCommand, When::Always, cmd::kFailed, Note::NoSequence},
    {kEveryTask, cmd::kSyncByte, When::Always, cmd::kSetPartition},
    {kEveryTask, cmd::kSetPartition, When::Always, cmd::kSendPartData},
    {kEveryTask, cmd::kSendPartData, When::AutoEraseChosen, cmd::kAutoErase},
    {kEveryTask, cmd::kSendPartData, When::EraseAllChosen, cmd::kEraseAll},
    {kDownloadTask, cmd::kSendPartData, When::Always, cmd::kWrite},
    {kUploadTask, cmd::kSendPartData, When::Always, cmd::kGetUploadValidSize},
    {kEraseTask, cmd::kSendPartData, When::Always, cmd::kErase},
    {kGetInfoTask, cmd::kSendPartData, When::Always, cmd::kGetInfo},

    {kDownloadTask, cmd::kAutoErase, When::Always, cmd::kWrite},
    {kDownloadTask, cmd::kEraseAll, When::Always, cmd::kWrite},
    {kDownloadTask, cmd::kWrite, When::Always, cmd::kData},
    {kDownloadTask, cmd::kData, When::DataLeft, cmd::kData, Note::BytesLeft},
    {kDownloadTask, cmd::kData, When::LastEntryWrittenRebootLater, cmd::kFinished, Note::None,
     Then::LeaveReboot},
    {kDownloadTask, cmd::kData, When::LastEntryWritten, cmd::kReboot},
    {kDownloadTask, cmd::kData, When::EarlierEntryWritten, cmd::kFinished},
    {kDownloadTask, cmd::kData, When::AllAcknowledged, cmd::kFailed, Note::EntryOutsideList},
    {kDownloadTask, cmd::kData, When::Always, cmd::kFailed, Note::AcknowledgedMismatch},
    {kDownloadTask, cmd::kReboot, When::AllAcknowledged, cmd::kFinished},
    {kDownloadTask, cmd::kReboot, When::Always, cmd::kFailed, Note::AcknowledgedMismatch},

    // An erase chosen at the table comparison ends an upload without reading.
    {kUploadTask, cmd::kAutoErase, When::Always, cmd::kFinished},
    {kUploadTask, cmd::kEraseAll, When::Always, cmd::kFinished},
    {kUploadTask, cmd::kGetUploadValidSize, When::Always, cmd::kRead},
    {kUploadTask, cmd::kRead, When::Always, cmd::kOk},
    {kUploadTask, cmd::kOk, When::PacketBoundary, cmd::kOk, Note::UploadCount},
    {kUploadTask, cmd::kOk, When::AllRead, cmd::kFinalOk, Note::UploadCount},
    {kUploadTask, cmd::kOk, When::Always, cmd::kFailed, Note::UploadCountShort},

    {kEraseTask, cmd::kAutoErase, When::Always, cmd::kErase},
    {kEraseTask, cmd::kEraseAll, When::Always, cmd::kFinished},
    {kEraseTask, cmd::kErase, When::EraseSucceeded, cmd::kFinished},
    {kEraseTask, cmd::kErase, When::Always, cmd::kFailed, Note::EraseUnconfirmed},

    {kGetInfoTask, cmd::kAutoErase, When::Always, cmd::kGetInfo},
    {kGetInfoTask, cmd::kEraseAll, When::Always, cmd::kFinished},
    {kGetInfoTask, cmd::kGetInfo, When::Always, cmd::kFinished},
};

}  // namespace

std::string ErrorLine(int code, MessageId messageId) {
    return ErrorCodeLine(code, Msg(messageId));
}

// Takes the bytes up to the first NUL or to the received count, whichever comes first, since the
// buffer is larger than most answers and filled with zeros. Upper-casing lets the rule words match
// "okay" and "OKAY" alike.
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
    // An empty word is found at any position and erases nothing, so the loop would not end.
    if (!word.empty()) {
        // Removes each occurrence and hands the whole remainder to the parser, including text that
        // stood before the word.
        for (auto pos = rest.find(word); pos != std::string::npos; pos = rest.find(word, pos)) {
            rest.erase(pos, word.size());
        }
    }
    return ParseHexStrict(rest);
}

NextStep NextCommand(TaskMode mode, unsigned current, const TransitionFacts& facts,
                     Reporter& reporter) {
    // All the facts come in as arguments, so the choice depends on them and the tables alone; the
    // reporter only receives the note of the row taken.
    const unsigned modes = TaskModeMask(mode, facts.readingBack);
    for (const Transition& row : kTransitions) {
        if ((row.modes & modes) == 0) continue;
        if (row.current != kAnyCommand && row.current != current) continue;
        if (!Holds(row.when, facts)) continue;
        Failure said = WriteNote(row.note, facts, reporter);
        // A task without a command sequence is a request no device could have answered.
        const Fault fault = modes == kNoTask ? Fault::BadInput : Fault::Device;
        return {row.next, row.then == Then::LeaveReboot, fault, Refault(std::move(said), fault)};
    }
    // No row applies: the caller gets its own command back, and no note is written.
    return {current, false, Fault::Device, {}};
}

// Starts the counts of a list entry and has to come before its BeginFile, which adds to
// bytesExpected. The position set here lasts until BeginFile replaces the whole request, so the
// request must carry its own.
void CTBootProtocol::BeginListEntry(int listPosition) {
    write_.packetsSent = 0;
    write_.bytesAcknowledged = 0;
    write_.packetSize = 0;
    write_.bytesExpected = 0;
    write_.file.listPosition = listPosition;
}

void CTBootProtocol::BeginFile(WriteRequest file) {
    // Adds up within a list entry, as the acknowledged bytes do: files of 1000 and 500 bytes
    // expect 1000 and then 1500. It must read the size before the request is moved away.
    write_.bytesExpected += file.size;
    write_.file = std::move(file);
}

void CTBootProtocol::BeginRead(const UploadRequest& request) {
    read_.request = request;
    // Starts from the requested length, which the ValidSize reply may lower. The packet size is
    // left alone here; the reply to kRead sets it before BuildOk needs it.
    read_.size = request.length;
    read_.bytesRead = 0;
}

bool CTBootProtocol::CloseOutput() {
    // False without an output or when closing fails. The output is dropped in both cases, so a
    // second call answers false.
    const bool ok = read_.output && read_.output->Close();
    read_.output.reset();
    return ok;
}

bool CTBootProtocol::PrepareCommand() {
    SequenceState& s = sequence_;
    unsigned command;
    // The first call sends current as it stands. After that, a success moves on through the
    // transitions, a failure repeats the command while repeats remain, and otherwise false ends
    // the sequence.
    if (!s.started) {
        s.started = true;
        command = s.current;
    } else if (s.succeeded) {
        command = GetNextCommand();
        transfer_.ReleaseSteps();
        // The new command has to earn its own success, from its reply or, where it has none, from
        // BuildCommand.
        s.succeeded = false;
    } else if (s.repeatCounter > 0) {
        --s.repeatCounter;
        command = s.current;
    } else {
        return false;
    }
    // Both ends of the sequence answer false; current tells kFinished from kFailed.
    if (IsSequenceEnd(command) || FindCommand(command) == nullptr) return false;
    transfer_.ReleaseSteps();
    if (command != cmd::kSyncByte) {
        s.repeatCounter = 0;
    } else if (s.syncArm) {
        // 200 repeats after the first attempt make 201 sync bytes at most, about 100 seconds if
        // each reply wait runs its full 500 ms. syncArm is cleared with it, because a repeat
        // passes here again and would otherwise refill the counter without end.
        s.repeatCounter = 200;
        s.syncArm = false;
    }
    s.current = command;
    if (!BuildCommand(command)) {
        transfer_.ReleaseSteps();
        // Nothing was built, so current must not go on naming the command as if it were about to
        // be sent.
        s.current = cmd::kFailed;
        return false;
    }
    return true;
}

bool CTBootProtocol::BuildCommand(unsigned id) {
    // The identifier must be in the table; PrepareCommand has checked that.
    const CommandRow& row = *FindCommand(id);
    const bool hasReply = row.reply != Reply::None;
    Reporter& reporter = services_.reporter;
    if (row.firstLogLine) reporter.Log(Msg(row.firstLogLine));

    // Starts from the row's values, so a builder sets the capacity or time-out only where the
    // context decides it.
    Outgoing out{{}, row.receiveCapacity, row.replyTimeoutMs};
    if (row.sends.build == nullptr) {
        out.bytes = TextCommand(row.sends.words);
    } else if (!row.sends.build(*this, out)) {
        return false;
    }

    const std::size_t capacity = hasReply ? out.capacity : 0;
    try {
        // Sized exactly to the expected answer, because UploadPacket compares the received count
        // with this capacity to tell a cut-off packet from a damaged one.
        transfer_.receiveBuffer.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        // A device that announces an absurd packet size must not bring the program down.
        reporter.Log(Msg(msg::kRequestBuildFailed));
        return false;
    }
    transfer_.sendBuffer = std::move(out.bytes);
    transfer_.receiveCapacity = capacity;
    transfer_.receivedCount = 0;
    transfer_.stepTimeMs = out.timeoutMs;
    transfer_.textReply = row.reply != Reply::Binary;
    if (hasReply) {
        transfer_.steps = {StepKind::Send, StepKind::Receive};
    } else {
        transfer_.steps = {StepKind::Send};
        // No reply will judge this command, so it counts as succeeded already, and the next
        // PrepareCommand moves on.
        sequence_.succeeded = true;
    }
    return true;
}

unsigned CTBootProtocol::GetNextCommand() {
    const TransitionFacts facts{
        .autoErase = table_.autoErase,
        .eraseAll = table_.eraseAll,
        .fileSize = write_.file.size,
        .bytesExpected = write_.bytesExpected,
        .bytesAcknowledged = write_.bytesAcknowledged,
        .listPosition = write_.file.listPosition,
        .lastEntry = write_.lastEntry,
        .bytesRead = read_.bytesRead,
        .readSize = read_.size,
        .readPacketSize = read_.packetSize,
        .erased = erase_.erased,
        .deferReboot = verify_.deferReboot,
        .readingBack = verify_.readingBack,
    };
    const NextStep step =
        NextCommand(state_.taskMode.load(), sequence_.current, facts, services_.reporter);
    // Only ever sets the flag here: the sequence finished without its reboot, and the flag keeps
    // that known after the read-back has begun.
    if (step.rebootLeft) verify_.rebootDeferred = true;
    // Other steps leave the failure alone, as their note carries none.
    if (step.command == cmd::kFailed) sequence_.failure = step.said;
    sequence_.current = step.command;
    return sequence_.current;
}

bool CTBootProtocol::RunSteps() {
    const bool ran = services_.channel.RunSteps(
        transfer_, SendVariant::Command, services_.reporter, [this] { return StopRequested(); },
        services_.replyMode);
    // A portError of 0 means the steps ended for another reason; the failure then stays as it was.
    if (!ran && transfer_.portError != 0) {
        sequence_.failure = PortFailure(services_.channel.PortName(), transfer_.portError);
        services_.reporter.Log(sequence_.failure.text);
    }
    return ran;
}

void CTBootProtocol::HandleReply() {
    // The erase choices hold for one transition only: made at the table reply, used by the next
    // GetNextCommand, and gone with the reply after that.
    table_ = TableState{};
    // The preset for a judge that fails without saying a line, as ValidSize does.
    sequence_.failure = Fail(Fault::Device);
    const unsigned current = sequence_.current;
    const CommandRow* row = FindCommand(current);
    if (row == nullptr || !row->judged.Present()) return;
    // Silence or a broken step. The line is written for each unanswered sync byte too, since
    // repeats come through here like any other command.
    if (!transfer_.receiveAttempted || !transfer_.lastStepOk) {
        const std::string name(row->logName);
        Failure noReply = ErrorCodeFailure(Fault::Device, 554, msg::kNoReplyForCommand,
                                           MsgF(msg::kNoReplyForCommand, name.c_str()));
        services_.reporter.Log(noReply.text);
        // RunSteps has posted the port's failure, which is the cause of the silence.
        sequence_.failure = transfer_.portError != 0
                                ? PortFailure(services_.channel.PortName(), transfer_.portError)
                                : std::move(noReply);
        sequence_.succeeded = false;
        return;
    }
    // A binary reply must not be turned into text, which would stop at a zero byte; its judge gets
    // an empty string and reads the buffer.
    ReplyJudge judge(*this, row->reply == Reply::Binary ? std::string() : ReplyText(transfer_));
    if (row->judged.method != nullptr) {
        (judge.*row->judged.method)();
    } else {
        judge.ByRules(row->judged.rules);
    }
    // Also set when the device reported a different table and the user's answer let the task go
    // on, since PartitionChange then counts as a success.
    if (current == cmd::kSendPartData && sequence_.succeeded) sequence_.tableExchanged = true;
}

}  // namespace vz
