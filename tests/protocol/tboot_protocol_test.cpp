/*
 * Exercises the TBoot side of a serial flashing session against a scripted port, without a device.
 * Rig builds a CTBootProtocol over fake services, and most tests push one command at a time
 * through the same cycle: start a sequence, prepare the bytes, run the send and receive steps,
 * then judge the reply. The checks look at the bytes sent, the receive capacity and time-out, the
 * logged lines and the counters the protocol keeps between commands. The choice of the next
 * command is tested apart, by passing plain facts to NextCommand. The last tests run whole
 * sequences, where the order of the scripted writes matters.
 */
#include "protocol/tboot_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "support/message_number.h"
#include "support/protocol_helpers.h"

namespace vz {
namespace {

using namespace std::string_literals;

// Expected lines, built from the catalogue independently of the code under test.
std::string Line(int code, int messageId) {
    return Format(Msg(msg::kErrorCodeLine), code, test::MsgNo(messageId).c_str());
}
// The write and read lines name the command's values and the file, as the rig's requests hold
// them.
std::string Filled(int code, int messageId, const char* words, const char* file) {
    // The catalogue text must hold the three placeholders side by side, because they are replaced
    // as one piece by the command's values.
    std::string text = test::MsgNo(messageId);
    const std::string placeholders = "[partition] [offset] [size]";
    const std::size_t at = text.find(placeholders);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns a string. The guard below keeps replace from throwing on npos, so a
    // changed catalogue text shows as a failed comparison.
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, placeholders.size(), words);
    return Format(Msg(msg::kErrorCodeLine), code,
                  MsgF(msg::kFailedCommandFile, text.c_str(), file).c_str());
}
// The values mirror Rig::FileOf() with its defaults: offset 0 as eight hex digits, size 0x1000
// without padding. A change to those defaults has to be made here too.
std::string WriteLine(int code, int messageId) {
    return Filled(code, messageId, "ap_kernel 0x00000000 0x1000", "rel/ap_kernel_0x0.bin");
}
// Mirrors Rig::ReadOf() with its defaults, partition, offset 0, length 0x4000 and output path, so
// the two must change together.
std::string ReadLine(int code, int messageId) {
    return Filled(code, messageId, "nvrofs 0x00000000 0x4000", "nv.bin");
}
// The protocol echoes the reply after trimming and upper-casing it, so callers pass the upper-case
// form even where the scripted reply was lower case.
std::string Echo(const std::string& reply) {
    return MsgF(msg::kTBootReply, reply.c_str());
}

// The literal "set partitions 1000" in the tests below is this size in hex, so the two go
// together.
constexpr std::size_t kTableSize = 0x1000;

// A session's world around a scripted port, with a plausible context for every command: a
// file of 0x1000 bytes to write and 0x4000 bytes of "nvrofs" to read. The packet sizes come
// from the device's replies (AnnouncePackets), since every exchange costs time.
struct Rig {
    // By the time this body runs, the members below are already built, so it can fill their state.
    // Every test that names no mode runs as a download.
    explicit Rig(TaskMode mode = task_mode::kDownload) {
        events.protocolProcess.Reset();  // a session is running
        state.taskMode = mode;
        // A constructor cannot use ASSERT, which needs a function returning void. A failed open is
        // therefore recorded, and the rest of the setup still runs.
        EXPECT_TRUE(channel.Open("/dev/ttyACM0"));
        images.partitionTable.Assign(test::RandomBytes(kTableSize, 7));
        // These four calls give the commands their subjects: "nvro" turns up in "erase nvro",
        // "getvar plat" is sent as it stands, and the file and the read feed compat_write and
        // compat_read. A test that needs other values calls the same Begin method again, which
        // replaces the context.
        protocol.BeginErase(EraseRequest::ForPartition("nvro"));
        protocol.BeginGetInfo("getvar plat");
        protocol.BeginFile(FileOf());
        protocol.BeginRead(ReadOf());
    }

    // The size is just what the request claims, while the data stays 0x1000 bytes. FileOf(0x1A2B)
    // or FileOf(0x2000) thus gives a request whose size field and contents disagree, which the
    // command text and the bounds test make use of. The fixed seed makes two calls return equal
    // data.
    static WriteRequest FileOf(std::uint32_t size = 0x1000, std::uint32_t offset = 0) {
        return WriteRequest{.partition = "ap_kernel",
                            .offset = offset,
                            .size = size,
                            .data = test::RandomBytes(0x1000, 3),
                            .fileName = "rel/ap_kernel_0x0.bin"};
    }
    static UploadRequest ReadOf(std::uint32_t length = 0x4000, std::uint32_t offset = 0) {
        return UploadRequest{
            .partition = "nvrofs", .offset = offset, .length = length, .outputPath = "nv.bin"};
    }
    // Packets of 0x400 to write and of 0x1000 to read, without checksums.
    void AnnouncePackets() {
        // The write is announced before the read. Both set the one checksum flag, so the later of
        // the two decides its value; here both leave it at 0.
        AnnounceWrite(0x400);
        AnnounceRead(0x1000);
        reporter.Clear();
    }
    // The device announces the packets of the file being written, or of the read.
    void AnnounceWrite(std::uint32_t packet, bool crc = false) {
        // This runs a real write command, so it also sets bytesSent back to 0. Call it before
        // SendUpTo, not in the middle of a file. A packet of 0x400 gives the reply "DATA400", or
        // "DATACRC400" with checksums.
        Judge(cmd::kWrite, Format("%s%X", crc ? "DATACRC" : "DATA", packet));
    }
    // Replaces the packet size of the read and the shared checksum flag, but leaves the count of
    // bytes already read as it was.
    void AnnounceRead(std::uint32_t packet, bool crc = false) {
        Judge(cmd::kRead, Format("%s%X", crc ? "DATACRC" : "DATA", packet));
    }
    // Data packets of the announced size until `sent` bytes of the file went out.
    void SendUpTo(std::uint32_t sent) {
        // Needs a nonzero packet size announced beforehand, and a target that whole packets reach
        // within the file, because the loop ends only when bytesSent gets there. With 0x400
        // announced, SendUpTo(0xC00) makes three rounds. The reply repeats the current word, since
        // a plain "DATA" would switch the checksums off for the packets that follow.
        while (protocol.write().bytesSent < sent) {
            Judge(cmd::kData, Format("%s%X", protocol.checksum() ? "DATACRC" : "DATA",
                                     protocol.write().packetSize));
        }
    }
    // One upload packet of the announced size, without a checksum, read into a file of its own.
    void ReadPacket(const std::string& into) {
        // Call it after AnnounceRead without a checksum. With one, the receive capacity would be 4
        // bytes larger and Answer would fill them with zeros, which would then be taken for the
        // checksum. Dropping the output at the end leaves the protocol free to take the test's own
        // file.
        protocol.SetOutput(platform::File::Open(into, platform::File::Mode::CreateWrite));
        Prepare(cmd::kOk);
        Answer(test::RandomBytes(protocol.read().packetSize, 4));
        protocol.DropOutput();
    }

    const Bytes& Table() const { return images.partitionTable.RawBytes(); }

    void Prepare(unsigned command) {
        // The first PrepareCommand after StartSequence prepares the given command itself; a
        // further call would move on or repeat. The ASSERT leaves just this helper, so the caller
        // carries on after a failure.
        protocol.StartSequence(command);
        ASSERT_TRUE(protocol.PrepareCommand());
    }
    // Runs the prepared command's steps against the reply and judges it.
    void Answer(Bytes reply, bool pad = true) {
        // Zeros fill the reply up to the capacity, so the read is complete at once and need not
        // wait for a pause. For "erase auto" with a capacity of 11, "OKAY" gets seven zeros. The
        // text is unchanged by this, since ReplyText stops at the first NUL. Pass false where the
        // length of the reply is itself under test.
        if (pad && reply.size() < protocol.transfer().receiveCapacity) {
            reply.resize(protocol.transfer().receiveCapacity, 0);
        }
        // Any bytes are accepted here, because what a command sends is checked in the tests that
        // use ExpectWrite or look at sendBuffer.
        port->ExpectAnyWrite().Reply(std::move(reply));
        protocol.RunSteps();
        // Drops the lines logged while preparing and sending. Whatever the reporter holds after
        // Judge therefore comes from HandleReply alone, which the exact comparisons of logs and
        // progress values below depend on.
        reporter.Clear();
        // A send-only command has no receive step and so no reply to judge; Prepare it on its own
        // instead of passing it through here.
        ASSERT_TRUE(protocol.transfer().receiveAttempted);
        protocol.HandleReply();
    }
    void Judge(unsigned command, std::string_view reply, bool pad = true) {
        Prepare(command);
        Answer(Bytes(reply.begin(), reply.end()), pad);
    }

    // Rounds as the loops run them, up to the upload loop's final acknowledge.
    unsigned Run(unsigned first) {
        // PrepareCommand picks the following command after a success and returns false once the
        // sequence is over, be it finished, failed or out of repeats. The value returned is the
        // command it stopped at, so a refused reply can leave an ordinary command there and not
        // kFailed.
        protocol.StartSequence(first);
        while (protocol.PrepareCommand()) {
            protocol.RunSteps();
            if (protocol.transfer().receiveAttempted) {
                protocol.HandleReply();
            } else if (protocol.current() == cmd::kFinalOk) {
                // In the upload modes kFinalOk is followed by kFinalOk, and it succeeds as soon as
                // it is prepared, so without this break the loop would send OKAY without end. The
                // reboot is send-only as well but needs no break, as the next round leads to
                // kFinished.
                break;
            }
        }
        return protocol.current();
    }

    // The order of the members matters, because they are initialised in the order they are
    // declared: the opener takes the port, the channel takes the opener, the services take the
    // reporter, channel, events and images, and the protocol takes the state and the services.
    test::TempDir dir;
    RecordingReporter reporter;
    // Shared with the opener, so a test can go on scripting and counting calls on the same port
    // after the channel has opened it.
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{opener.opener()};
    SessionEvents events;
    LoadedImages images;
    SessionState state;
    SessionServices services{reporter, channel, events, images, {}, {}, 0};
    CTBootProtocol protocol{state, services};
};

TEST(TBootText, HexAfterWordRemovesTheWordAndReadsStrictHex) {
    // The word is taken out wherever it stands, and what is left has to be hex digits and outer
    // blanks alone. "DATA 1000 DATA" gives 0x1000, while "0x1000", "10 00", "-1" or a leftover
    // "OKAY" give 0. Nine digits are not refused: 123456789 keeps its low 32 bits, 0x23456789. As
    // 0 also stands for unreadable text, callers cannot tell it from an announced zero.
    struct Case {
        std::string_view reply, word;
        std::uint32_t value;
    } const cases[] = {
        {"DATACRC00010000", "DATACRC", 0x10000},
        {"DATA 1000", "DATA", 0x1000},
        {"DATA0x1000", "DATA", 0},
        {"DATA", "DATA", 0},
        {"DATA123456789", "DATA", 0x23456789},
        {"DATA 1000 DATA", "DATA", 0x1000},
        {"DATA 10 00", "DATA", 0},
        {"DATA-1", "DATA", 0},
        {"OKAY DATA00002000", "DATA", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HexAfterWord(c.reply, c.word), c.value) << c.reply;
}

TEST(TBootText, ReplyTextStopsAtNulTrimsAndUpperCases) {
    TransferContext t;
    // The s suffix keeps the NUL inside the string, so raw holds all 17 characters. Built from a
    // plain literal it would end at "recv", and the test would no longer show that the text behind
    // the NUL is dropped.
    const std::string raw = " \r\nokay recv\0junk"s;
    t.receiveBuffer.assign(raw.begin(), raw.end());
    t.receiveBuffer.resize(32, 0);
    t.receivedCount = raw.size();
    EXPECT_EQ(ReplyText(t), "OKAY RECV");
    t.receiveBuffer.assign({'d', 'a', 't', 'a'});  // full capacity, no NUL
    t.receivedCount = 4;
    EXPECT_EQ(ReplyText(t), "DATA");
}

TEST(TBootText, ErrorLineFillsTheErrorTemplate) {
    // The finished line is written out here, whereas Line() builds its expectation from the
    // catalogue. This is what ties the template and the message to fixed wording.
    EXPECT_EQ(ErrorLine(200, msg::kTBootSyncFailed),
              "错误码200：PC下载工具和TBoot同步失败（发送0x5a未回复0xa7)");
}

TEST(TBootCommands, PreparedBytesCapacityTimeOutAndLines) {
    // Each case gets a Rig of its own, so no counter or flag carries over from one command to the
    // next. The expected bytes are a function of the rig because the table and the data packets
    // are slices of what that rig holds; fixed() wraps the ones that are known beforehand.
    struct Case {
        const char* name;
        unsigned id;
        std::function<void(Rig&)> setup;
        std::function<Bytes(const Rig&)> bytes;
        std::size_t capacity;
        int timeoutMs;
        std::vector<std::string> lines;
    };
    auto fixed = [](Bytes b) { return [b](const Rig&) { return b; }; };
    auto nothing = [](Rig&) {};
    const Case cases[] = {
        {"sync", cmd::kSyncByte, nothing, fixed({0x5A}), 1, 500, {}},
        {"set partitions",
         cmd::kSetPartition,
         nothing,
         fixed(Cmd("set partitions 1000")),
         17,
         300,
         {}},
        {"set partitions upper hex",
         cmd::kSetPartition,
         [](Rig& r) { r.images.partitionTable.Assign(Bytes(0x2AB, 1)); },
         fixed(Cmd("set partitions 2AB")),
         17,
         300,
         {}},
        {"table", cmd::kSendPartData, nothing, [](const Rig& r) { return r.Table(); }, 35, 300, {}},
        {"erase auto",
         cmd::kAutoErase,
         nothing,
         fixed(Cmd("erase auto")),
         11,
         80000,
         {Msg(msg::kSendingAutoErase)}},
        {"erase all",
         cmd::kEraseAll,
         nothing,
         fixed(Cmd("erase all")),
         11,
         120000,
         {Msg(msg::kSendingEraseAll)}},
        {"write",
         cmd::kWrite,
         [](Rig& r) { r.protocol.BeginFile(Rig::FileOf(0x1A2B, 0x200000)); },
         fixed(Cmd("compat_write ap_kernel 00200000 1a2b")),
         500,
         240000,
         {Msg(msg::kSendingWrite)}},
        {"write of size 0",
         cmd::kWrite,
         [](Rig& r) { r.protocol.BeginFile(Rig::FileOf(0)); },
         fixed(Cmd("compat_write ap_kernel 00000000 0")),
         500,
         240000,
         {Msg(msg::kSendingWrite)}},
        {"data",
         cmd::kData,
         [](Rig& r) {
             // One packet goes out first, so the packet prepared by the test is the second: 0x400
             // bytes from offset 0x400. A mistake in advancing the offset would not show on the
             // first packet.
             r.AnnounceWrite(0x400);
             r.SendUpTo(0x400);
         },
         [](const Rig& r) { return Slice(r.protocol.write().file.data.bytes(), 0x400, 0x400); },
         23,
         240000,
         {Msg(msg::kSendingData)}},
        {"data with crc",
         cmd::kData,
         [](Rig& r) {
             // Three packets of 0x400 are sent, which leaves exactly the last one, from 0xC00 to
             // the end at 0x1000.
             r.AnnounceWrite(0x400, true);
             r.SendUpTo(0xC00);
         },
         [](const Rig& r) {
             // The checksum covers this packet alone, not the whole file, and travels behind its
             // data.
             return WithCrc(Slice(r.protocol.write().file.data.bytes(), 0xC00, 0x400));
         },
         23,
         240000,
         {Msg(msg::kSendingData)}},
        {"valid size",
         cmd::kGetUploadValidSize,
         nothing,
         fixed(Cmd("part_valid_space_query nvrofs")),
         16,
         1000,
         {}},
        {"read",
         cmd::kRead,
         [](Rig& r) { r.protocol.BeginRead(Rig::ReadOf(0x4000, 0)); },
         fixed(Cmd("compat_read nvrofs 0 4000")),
         23,
         10000,
         {Msg(msg::kSendingRead)}},
        {"read at offset",
         cmd::kRead,
         [](Rig& r) { r.protocol.BeginRead(Rig::ReadOf(0x80, 0xAB00)); },
         fixed(Cmd("compat_read nvrofs ab00 80")),
         23,
         10000,
         {Msg(msg::kSendingRead)}},
        {"ok 0x10000 with crc",
         cmd::kOk,
         [](Rig& r) {
             // The read is lengthened to 0x100000 because the capacity is limited by the bytes
             // left to read. Here the whole packet fits, so the capacity is 0x10000 plus 4 for the
             // checksum. The expected time-outs of the three OKAY cases fit 100000 ms plus another
             // 100000 ms for every 0x80000 bytes announced: 0x10000 is an eighth of that and adds
             // 12500.
             r.protocol.BeginRead(Rig::ReadOf(0x100000));
             r.AnnounceRead(0x10000, true);
         },
         fixed(Cmd("OKAY")),
         0x10004,
         112500,
         {Msg(msg::kSendingOkay), MsgF(msg::kUploadTimeoutSet, 112500)}},
        {"ok 0x80000",
         cmd::kOk,
         [](Rig& r) {
             // Without a checksum the capacity is the packet size itself, and 0x80000 bytes bring
             // the time-out to 200000 ms.
             r.protocol.BeginRead(Rig::ReadOf(0x100000));
             r.AnnounceRead(0x80000);
         },
         fixed(Cmd("OKAY")),
         0x80000,
         200000,
         {Msg(msg::kSendingOkay), MsgF(msg::kUploadTimeoutSet, 200000)}},
        // The buffer never outgrows what is left to read, whatever the device announced.
        {"ok after a huge announcement",
         cmd::kOk,
         [](Rig& r) {
             // After one packet of 0x1000, 0x3000 of the 0x4000 bytes are left, so the capacity is
             // 0x3000 plus 4 for the checksum. The time-out still follows the announced size,
             // hence the very large value expected.
             r.AnnounceRead(0x1000);
             r.ReadPacket(r.dir.File("first.bin"));
             r.AnnounceRead(0xFFFFFFF0, true);
         },
         fixed(Cmd("OKAY")),
         0x3004,
         819299996,
         {Msg(msg::kSendingOkay), MsgF(msg::kUploadTimeoutSet, 819299996)}},
        {"erase one partition",
         cmd::kErase,
         nothing,
         fixed(Cmd("erase nvro")),
         23,
         40000,
         {Msg(msg::kSendingErase)}},
        {"erase all by text",
         cmd::kErase,
         [](Rig& r) { r.protocol.BeginErase(EraseRequest::ForPartition("all")); },
         fixed(Cmd("erase all")),
         23,
         120000,
         {Msg(msg::kSendingErase)}},
        {"erase auto by text",
         cmd::kErase,
         [](Rig& r) { r.protocol.BeginErase(EraseRequest::ForPartition("auto")); },
         fixed(Cmd("erase auto")),
         23,
         80000,
         {Msg(msg::kSendingErase)}},
        {"get info", cmd::kGetInfo, nothing, fixed(Cmd("getvar plat")), 500, 120, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setup(rig);
        // The setup may have run whole commands that logged lines; the comparison at the end is
        // meant for the lines of this one preparation.
        rig.reporter.Clear();
        rig.Prepare(c.id);
        const auto& t = rig.protocol.transfer();
        EXPECT_EQ(t.sendBuffer, c.bytes(rig));
        EXPECT_EQ(t.receiveCapacity, c.capacity);
        // The buffer is cleared to its full capacity before the command goes out, so nothing of an
        // earlier reply can be read as part of a shorter new one.
        EXPECT_EQ(t.receiveBuffer, Bytes(c.capacity, 0));
        EXPECT_EQ(t.stepTimeMs, c.timeoutMs);
        EXPECT_EQ(t.steps, (std::vector<StepKind>{StepKind::Send, StepKind::Receive}));
        // Preparing a command that waits for a reply withdraws the success of the one before. Left
        // standing, it would let the sequence move on although no reply had been judged.
        EXPECT_FALSE(rig.protocol.succeeded());
        EXPECT_EQ(rig.reporter.Logs(), c.lines);
    }
}

TEST(TBootCommands, SendOnlyCommandsSucceedWhenPrepared) {
    // These two have no receive step, so no reply could ever confirm them. Success is set during
    // preparation instead, and that is what lets the sequence go past the reboot.
    struct Case {
        unsigned id;
        Bytes bytes;
        int line;
    } const cases[] = {
        {cmd::kFinalOk, Cmd("OKAY"), 157},
        {cmd::kReboot, {0x72, 0x65, 0x62, 0x6F, 0x6F, 0x74, 0x00}, 161},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.Prepare(c.id);
        EXPECT_EQ(rig.protocol.transfer().sendBuffer, c.bytes);
        EXPECT_EQ(rig.protocol.transfer().steps, std::vector<StepKind>{StepKind::Send});
        EXPECT_TRUE(rig.protocol.succeeded());
        EXPECT_EQ(rig.reporter.Logs(), std::vector<std::string>{test::MsgNo(c.line)});
    }
}

TEST(TBootCommands, WriteResetsAndDataAdvancesTheBytesSent) {
    Rig rig;
    // The announcement runs the write command and puts the count at 0, then two packets of 0x400
    // bring it to 0x800.
    rig.AnnounceWrite(0x400);
    rig.SendUpTo(0x800);
    ASSERT_EQ(rig.protocol.write().bytesSent, 0x800u);
    rig.Prepare(cmd::kWrite);
    EXPECT_EQ(rig.protocol.write().bytesSent, 0u);
    // No write reply has been judged since the reset, so the packet size is still the 0x400
    // announced earlier. The count moves while the packet is prepared, before anything is sent,
    // which is why a prepared packet already counts as sent.
    rig.Prepare(cmd::kData);
    EXPECT_EQ(rig.protocol.write().bytesSent, 0x400u);
}

TEST(TBootCommands, DataPacketBeyondTheFileEndsTheSequenceSayingWhy) {
    // A packet must fit entirely into what is left of the file: the protocol refuses a larger one
    // and does not shorten it. With 0xD00 sent, 0x300 bytes are left, so a packet of 0x400 ends
    // the sequence.
    struct Case {
        std::uint32_t sent, packet;
        bool prepared;
    } const cases[] = {
        {0xC00, 0x400, true},                            // exactly the rest
        {0xD00, 0x400, false},                           // fewer bytes left than the packet
        {0x1000, 0x400, false}, {0x2000, 0x400, false},  // already past the end
        {0, 0, false},                                   // no packet size announced yet
        {0, 0x2000, false},                              // larger than the whole file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Rig rig;
        // With nothing sent, the write reply alone sets the packet size. Its verdict does not
        // matter here: a size of 0 is refused as a reply but still stored.
        if (c.sent == 0) {
            rig.AnnounceWrite(c.packet);
        } else {
            // Past the end of this file: the packets went out for a longer one before it.
            if (c.sent > 0x1000) {
                // Filler data of 0x2000 bytes lets bytesSent grow past 0x1000 by regular packets.
                // When the shorter file is put back below, the count stays, since the write
                // command resets it and BeginFile does not.
                rig.protocol.BeginFile(WriteRequest{.size = 0x2000, .data = Bytes(0x2000, 1)});
            }
            // One long packet, one short, and the last reply announces the case's packet.
            rig.AnnounceWrite(c.sent - 0x100);
            // For 0xC00 the write announces 0xB00, the first data round sends that and is told
            // 0x100, the second sends 0x100 and is told the size of the case. This gives bytesSent
            // of 0xC00 with a packet of 0x400 pending, though 0x400 does not have to divide the
            // count.
            rig.Judge(cmd::kData, "DATA100");
            rig.Judge(cmd::kData, Format("DATA%X", c.packet));
            if (c.sent > 0x1000) rig.protocol.BeginFile(Rig::FileOf());
        }
        ASSERT_EQ(rig.protocol.write().bytesSent, c.sent);
        ASSERT_EQ(rig.protocol.write().packetSize, c.packet);
        rig.reporter.Clear();
        rig.protocol.StartSequence(cmd::kData);
        EXPECT_EQ(rig.protocol.PrepareCommand(), c.prepared);
        if (!c.prepared) {
            // The values are unsigned, so subtracting 0x2000 from 0x1000 would wrap to a huge
            // number. The message is expected to say 0 bytes left in that case.
            const unsigned left = c.sent < 0x1000 ? 0x1000 - c.sent : 0;
            EXPECT_EQ(rig.protocol.current(), cmd::kFailed);
            EXPECT_EQ(rig.reporter.Logs(),
                      (std::vector<std::string>{Msg(msg::kSendingData),
                                                MsgF(msg::kPacketPastFileEnd, c.packet, left)}));
        }
    }
    // A size field larger than the bytes held is never read past.
    Rig rig;
    // The size field claims 0x2000 bytes, but the data ends after four packets of 0x400. The fifth
    // has to be refused although it lies within the claimed size, so the bound comes from the data
    // held.
    rig.protocol.BeginFile(Rig::FileOf(0x2000));
    rig.AnnounceWrite(0x400);
    rig.SendUpTo(0x1000);
    rig.protocol.StartSequence(cmd::kData);
    EXPECT_FALSE(rig.protocol.PrepareCommand());
}

TEST(TBootCommands, SyncRepeatsTwoHundredTimesOncePerSession) {
    Rig rig;
    // Counts the rounds until the protocol gives up. Since no reply is judged in between, each
    // further round is a repeat of the same sync byte.
    auto prepares = [&rig] {
        rig.protocol.StartSequence(cmd::kSyncByte);
        int n = 0;
        while (rig.protocol.PrepareCommand()) ++n;  // every round fails: no reply judged
        return n;
    };
    // The first attempt plus 200 repeats.
    EXPECT_EQ(prepares(), 201);
    EXPECT_EQ(prepares(), 1);  // the arm is spent
    // A new session renews the repeats; StartSequence by itself does not, as the single round
    // before shows.
    rig.protocol.BeginSession();
    EXPECT_EQ(prepares(), 201);

    // Any other command clears the repeats left over from the sync byte.
    rig.protocol.BeginSession();
    rig.Prepare(cmd::kSyncByte);
    // The sync succeeds on its first attempt, with the repeats unused. The next command is then
    // prepared once and refused a second time, so it has not inherited them.
    rig.Answer({0xA7});
    ASSERT_TRUE(rig.protocol.succeeded());
    ASSERT_TRUE(rig.protocol.PrepareCommand());
    EXPECT_EQ(rig.protocol.current(), cmd::kSetPartition);
    EXPECT_FALSE(rig.protocol.PrepareCommand());
    EXPECT_EQ(rig.protocol.current(), cmd::kSetPartition);
}

TEST(TBootCommands, FailedSyncIsSentAgainThroughThePort) {
    Rig rig;
    // The scripted writes are expected in this order. The first two replies are not 0xA7 and cost
    // one repeat each; the third lets the sequence go on to the partition table's size.
    rig.port->ExpectWrite({0x5A}).Reply({0x00});
    rig.port->ExpectWrite({0x5A}).Reply({0xA5});
    rig.port->ExpectWrite({0x5A}).Reply({0xA7});
    rig.port->ExpectWrite(Cmd("set partitions 1000")).Reply(Padded("FAIL", 17));
    EXPECT_EQ(rig.Run(cmd::kSyncByte), cmd::kSetPartition);  // failed there, not repeated
    const auto logs = rig.reporter.Logs();
    // One error line for each of the two wrong answers and none for the third.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), Line(200, 356)), 2);
    EXPECT_EQ(logs.back(), Echo("FAIL"));
}

// Every reply of every command in the order the device protocol tests them.
TEST(TBootReplies, VerdictsAndLines) {
    // The lines are those of HandleReply alone, in their exact order. Most refusals log an error
    // line and then the echo of the reply, but a zero packet size and the invalid partition on
    // erase have no echo. Partial matches matter: "okay" without RECV_TABLES does not confirm the
    // partition size, and "NVROFS1000" fails for want of the comma.
    struct Case {
        unsigned command;
        std::string reply;
        bool succeeded;
        std::vector<std::string> lines;
    };
    const std::string s = "";
    const Case cases[] = {
        {cmd::kSyncByte, s + '\xA7', true, {}},
        {cmd::kSyncByte, s + '\xA5', false, {Line(200, 356)}},
        {cmd::kSetPartition, "OKAY RECV_TABLES", true, {}},
        {cmd::kSetPartition, "FAIL SIZE", false, {Line(202, 359), Echo("FAIL SIZE")}},
        {cmd::kSetPartition, "okay", false, {Line(201, 357), Echo("OKAY")}},
        {cmd::kSendPartData, "OKAY", true, {}},
        {cmd::kSendPartData,
         "fail invalid_partition_table",
         false,
         {Msg(msg::kTableInvalid), Echo("FAIL INVALID_PARTITION_TABLE")}},
        {cmd::kSendPartData, "FAIL", false, {Line(203, 364), Echo("FAIL")}},
        {cmd::kAutoErase, "OKAY", true, {}},
        {cmd::kAutoErase, "FAIL ERASE", false, {Msg(msg::kAutoEraseFailed), Echo("FAIL ERASE")}},
        {cmd::kAutoErase, "BUSY", false, {Line(453, 389), Echo("BUSY")}},
        {cmd::kEraseAll, "OKAY", true, {}},
        {cmd::kEraseAll,
         "FAIL ERASE",
         false,
         {Msg(msg::kEraseAllPartitionsFailed), Echo("FAIL ERASE")}},
        {cmd::kEraseAll, "BUSY", false, {Line(455, 391), Echo("BUSY")}},
        {cmd::kWrite, "DATACRC00010000", true, {MsgF(msg::kPacketSizeAnnounced, 0x10000)}},
        {cmd::kWrite, "data 1000", true, {MsgF(msg::kPacketSizeAnnounced, 0x1000)}},
        {cmd::kWrite,
         "DATACRC0",
         false,
         {MsgF(msg::kPacketSizeAnnounced, 0), Msg(msg::kWritePacketSizeZero)}},
        {cmd::kWrite,
         "DATA0x1000",
         false,
         {MsgF(msg::kPacketSizeAnnounced, 0), Msg(msg::kWritePacketSizeZero)}},
        {cmd::kWrite,
         "FAIL INVALID PARTITION",
         false,
         {WriteLine(251, 372), Echo("FAIL INVALID PARTITION")}},
        {cmd::kWrite,
         "FAIL INVALID OFFSET",
         false,
         {WriteLine(252, 373), Echo("FAIL INVALID OFFSET")}},
        {cmd::kWrite, "FAIL INVALID SIZE", false, {WriteLine(253, 374), Echo("FAIL INVALID SIZE")}},
        {cmd::kWrite,
         "FAIL INVALID LENGTH",
         false,
         {WriteLine(253, 374), Echo("FAIL INVALID LENGTH")}},
        {cmd::kWrite, "OKAY", false, {WriteLine(250, 371), Echo("OKAY")}},
        {cmd::kData,
         "OKAY DATA00002000",
         true,
         {MsgF(msg::kPacketSent, 1), Msg(msg::kOkayReceived)}},
        {cmd::kData,
         "DATACRC800",
         true,
         {MsgF(msg::kPacketSent, 1), MsgF(msg::kPacketSizeAnnounced, 0x800)}},
        {cmd::kData,
         "DATA0",
         false,
         {MsgF(msg::kPacketSent, 1), MsgF(msg::kPacketSizeAnnounced, 0),
          Msg(msg::kWritePacketSizeZero)}},
        {cmd::kData, "FAIL", false, {MsgF(msg::kPacketSent, 1), Line(254, 375), Echo("FAIL")}},
        {cmd::kGetUploadValidSize, "nvrofs,8000", true, {}},
        {cmd::kGetUploadValidSize,
         "nvrofs,1000",
         true,
         {MsgF(msg::kValidSpaceShort, 0x1000u, 0x4000u, "nvrofs")}},
        {cmd::kGetUploadValidSize, "NVROFS1000", false, {"not find partition name"}},
        {cmd::kGetUploadValidSize, "NVRO,1000", false, {"partition name not same with request!"}},
        {cmd::kRead, "DATACRC10000", true, {}},
        {cmd::kRead, "DATA 800", true, {}},
        {cmd::kRead, "DATA0", false, {Msg(msg::kUploadPacketSizeAnnouncedZero)}},
        {cmd::kRead,
         "FAIL INVALID PARTITION",
         false,
         {ReadLine(351, 379), Echo("FAIL INVALID PARTITION")}},
        {cmd::kRead,
         "FAIL INVALID OFFSET",
         false,
         {ReadLine(352, 380), Echo("FAIL INVALID OFFSET")}},
        {cmd::kRead, "FAIL INVALID SIZE", false, {ReadLine(353, 381), Echo("FAIL INVALID SIZE")}},
        {cmd::kRead,
         "FAIL INVALID LENGTH",
         false,
         {ReadLine(353, 381), Echo("FAIL INVALID LENGTH")}},
        {cmd::kRead, "OKAY", false, {ReadLine(350, 378), Echo("OKAY")}},
        {cmd::kErase, "OKAY", true, {MsgF(msg::kErasedPartition, "nvro")}},
        {cmd::kErase, "FAIL INVALID PARTITION", false, {Line(451, 387)}},
        {cmd::kErase, "FAIL ERASE", false, {Line(452, 388), Echo("FAIL ERASE")}},
        {cmd::kErase, "NO", false, {Line(450, 386), Echo("NO")}},
        {cmd::kGetInfo, "OKAY", true, {Msg(msg::kInfoReceived)}},
        {cmd::kGetInfo, "PLAT", false, {Msg(msg::kInfoReplyMalformed), Echo("PLAT")}},
        // A reply that begins with FAIL is a refusal even where it holds a success word.
        {cmd::kSendPartData, "FAIL OKAY", false, {Line(203, 364), Echo("FAIL OKAY")}},
        {cmd::kAutoErase, "FAIL OKAY", false, {Line(453, 389), Echo("FAIL OKAY")}},
        {cmd::kEraseAll, "FAIL OKAY", false, {Line(455, 391), Echo("FAIL OKAY")}},
        {cmd::kWrite,
         "FAIL NO DATA SPACE",
         false,
         {WriteLine(250, 371), Echo("FAIL NO DATA SPACE")}},
        {cmd::kData,
         "FAIL NOT OKAY",
         false,
         {MsgF(msg::kPacketSent, 1), Line(254, 375), Echo("FAIL NOT OKAY")}},
        {cmd::kData,
         "fail no data space",
         false,
         {MsgF(msg::kPacketSent, 1), Line(254, 375), Echo("FAIL NO DATA SPACE")}},
        {cmd::kRead, "FAIL NO DATACRC", false, {ReadLine(350, 378), Echo("FAIL NO DATACRC")}},
        {cmd::kErase, "FAIL ERASE NOT OKAY", false, {Line(452, 388), Echo("FAIL ERASE NOT OKAY")}},
        {cmd::kGetInfo,
         "FAIL NOT OKAY",
         false,
         {Msg(msg::kInfoReplyMalformed), Echo("FAIL NOT OKAY")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("command 0x%X reply %s", c.command, c.reply.c_str()));
        Rig rig;
        // A data packet can only be prepared once a packet size is known. The helper announces
        // 0x400 and clears the reporter, so the packet judged in each case is number 1.
        if (c.command == cmd::kData) rig.AnnouncePackets();
        rig.Judge(c.command, c.reply);
        EXPECT_EQ(rig.protocol.succeeded(), c.succeeded);
        EXPECT_EQ(rig.reporter.Logs(), c.lines);
    }
}

TEST(TBootReplies, LowerCaseReplyOfNaturalLengthIsUpperCasedFirst) {
    Rig rig;
    // Sent without padding, the reply is 16 characters for a capacity of 17. It has to be
    // recognised by the bytes that came, and in upper case, since the device may answer in either.
    rig.Judge(cmd::kSetPartition, "okay recv_tables", false);
    EXPECT_TRUE(rig.protocol.succeeded());
}

TEST(TBootReplies, PacketSizesAndChecksumFlag) {
    // Write, data and read replies share one checksum flag but keep separate packet sizes. DATACRC
    // sets the flag even with a size of 0, whereas DATA clears it only with a nonzero size:
    // "DATA0" leaves it at 1. A data reply that begins with OKAY ends the exchange, so the size
    // behind it is ignored and 0x400 stays.
    struct Case {
        unsigned command;
        std::string reply;
        int checksumBefore;
        std::uint32_t writePacket, uploadPacket;
        int checksumAfter;
    } const cases[] = {
        {cmd::kWrite, "DATACRC00010000", 0, 0x10000, 0x1000, 1},
        {cmd::kWrite, "DATA 1000", 1, 0x1000, 0x1000, 0},
        {cmd::kWrite, "DATACRC0", 0, 0, 0x1000, 1},
        {cmd::kWrite, "DATA0", 1, 0, 0x1000, 1},
        {cmd::kWrite, "DATA123456789", 0, 0x23456789, 0x1000, 0},
        {cmd::kData, "OKAY DATA00002000", 1, 0x400, 0x1000, 1},
        {cmd::kData, "DATACRC800", 0, 0x800, 0x1000, 1},
        {cmd::kData, "DATA200", 1, 0x200, 0x1000, 0},
        {cmd::kRead, "DATACRC00010000", 0, 0x400, 0x10000, 1},
        {cmd::kRead, "DATA 800", 1, 0x400, 0x800, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Rig rig;
        // The order is needed here: the write announcement clears the checksum flag, and the read
        // announcement after it sets the flag to the starting value of the case.
        rig.AnnounceWrite(0x400);
        rig.AnnounceRead(0x1000, c.checksumBefore != 0);
        ASSERT_EQ(rig.protocol.checksum(), c.checksumBefore);
        rig.Judge(c.command, c.reply);
        EXPECT_EQ(rig.protocol.write().packetSize, c.writePacket);
        EXPECT_EQ(rig.protocol.read().packetSize, c.uploadPacket);
        EXPECT_EQ(rig.protocol.checksum(), c.checksumAfter);
    }
}

TEST(TBootReplies, DataCountsThePacketBeforeJudging) {
    Rig rig;
    rig.AnnounceWrite(0x400);
    rig.Judge(cmd::kData, "DATA400");
    ASSERT_EQ(rig.protocol.write().bytesAcknowledged, 0x400u);
    ASSERT_EQ(rig.protocol.write().packetsSent, 1);
    // This round sends the 0x400 announced before and is told 0x800 for the next. The acknowledged
    // count must grow by 0x400, from 0x400 to 0x800; adding the new size would give 0xC00.
    rig.Judge(cmd::kData, "DATA800");
    // The packet that was sent, not the new.
    EXPECT_EQ(rig.protocol.write().bytesAcknowledged, 0x800u);
    EXPECT_EQ(rig.protocol.write().packetsSent, 2);
    // The packet of 0x800 is counted although the device refuses it, which takes the count to
    // 0x1000. The count alone therefore does not prove success; the verdict has to be looked at as
    // well.
    rig.Judge(cmd::kData, "FAIL");
    EXPECT_EQ(rig.protocol.write().bytesAcknowledged, 0x1000u);
    EXPECT_EQ(rig.protocol.write().packetsSent, 3);
}

TEST(TBootReplies, ValidSizeClipsTheReadSize) {
    // The size in the reply is hex and can lower the read size but not raise it: 0x4000 becomes
    // 0x1000, 0x800 stays. "1000,2" is no clean hex number and reads as 0, which clips the read to
    // nothing, and the command still counts as succeeded.
    struct Case {
        std::uint32_t before;
        std::string reply;
        std::uint32_t after;
    } const cases[] = {
        {0x4000, "NVROFS,1000", 0x1000},
        {0x800, "nvrofs,1000", 0x800},
        {0x4000, "NVROFS, 0", 0},
        {0x4000, "NVROFS,1000,2", 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.protocol.BeginRead(Rig::ReadOf(c.before));
        rig.Judge(cmd::kGetUploadValidSize, c.reply);
        EXPECT_TRUE(rig.protocol.succeeded()) << c.reply;
        EXPECT_EQ(rig.protocol.read().size, c.after) << c.reply;
    }
}

TEST(TBootReplies, EraseAndGetInfoOutcomes) {
    Rig rig(task_mode::kErase);
    rig.Judge(cmd::kErase, "OKAY");
    // This flag is what lets an erase task finish after the erase command, so a refusal has to
    // take it back, as the second reply checks.
    EXPECT_EQ(rig.protocol.erase().erased, 1);
    EXPECT_EQ(rig.reporter.ProgressValues(), std::vector<int>{90});
    rig.Judge(cmd::kErase, "FAIL ERASE");
    EXPECT_EQ(rig.protocol.erase().erased, 0);
    // Judge cleared the reporter before the second reply, so an empty list means the refusal
    // reported no progress of its own.
    EXPECT_TRUE(rig.reporter.ProgressValues().empty());

    rig.Judge(cmd::kGetInfo, " okay plat:kt48 ");
    // The stored result is the cleaned text, trimmed and upper-cased, not the bytes as the device
    // sent them.
    EXPECT_EQ(rig.state.GetInfoResult(), "OKAY PLAT:KT48");
    EXPECT_EQ(rig.reporter.ProgressValues(), std::vector<int>{90});
}

TEST(TBootReplies, MissingReplyNamesTheCommandAndClearsTheFlags) {
    // The erase chosen at the table comparison is forgotten by the next reply, even a missing one.
    for (const char* change :
         {"FAIL ACCEPTABLE_PARTITION_CHANGE", "FAIL UNACCEPTABLE_PARTITION_CHANGE"}) {
        SCOPED_TRACE(change);
        Rig rig;
        // Yes to the question, so the comparison of the tables leaves an erase pending, which the
        // missing reply then has to clear.
        rig.reporter.answer = true;
        rig.Judge(cmd::kSendPartData, change);
        // One of the two flags is set, depending on the reply: the automatic erase for the
        // acceptable change, the full erase for the unacceptable one. The sum also rules out both
        // at once.
        ASSERT_EQ(rig.protocol.table().autoErase + rig.protocol.table().eraseAll, 1);
        rig.Prepare(cmd::kGetInfo);  // the shortest wait budget
        rig.port->ExpectAnyWrite().NoReply();
        // The receive step runs into its time-out of 120 ms and counts as attempted, so
        // HandleReply is still due and is what reports the silence. Answer cannot be used, as it
        // always scripts a reply.
        rig.protocol.RunSteps();
        rig.reporter.Clear();
        ASSERT_TRUE(rig.protocol.transfer().receiveAttempted);
        rig.protocol.HandleReply();
        EXPECT_FALSE(rig.protocol.succeeded());
        EXPECT_EQ(rig.protocol.table().autoErase, 0);
        EXPECT_EQ(rig.protocol.table().eraseAll, 0);
        EXPECT_EQ(rig.reporter.Logs(), std::vector<std::string>{Format(
                                           Msg(msg::kErrorCodeLine), 554,
                                           MsgF(msg::kNoReplyForCommand, "CMD_GETINFO").c_str())});
    }
}

TEST(TBootReplies, UploadPacket) {
    const Bytes data = test::RandomBytes(0x100, 9);
    const std::uint32_t crc = Crc32(data);
    // The data stays intact and just the checksum behind it is wrong. Flipping the highest and the
    // lowest bit makes it differ from the true value whatever the data is, and it is stored with
    // the low byte first.
    Bytes badCrc = data;
    badCrc.resize(data.size() + 4);
    StoreLE32(badCrc.data() + data.size(), crc ^ 0x80000001u);
    // ReadOnly opens a real file that refuses the write, and None hands over no file at all. Both
    // must be told apart from a bad reply of the device.
    enum class Output { Writable, ReadOnly, None };
    struct Case {
        const char* name;
        int checksum;
        Bytes reply;
        Output output;
        bool succeeded;
        std::vector<std::string> lines;
        Bytes written;
        std::uint32_t announced = 0;  // the packet size; 0: the reply's data length
    } const cases[] = {
        {"plain", 0, data, Output::Writable, true, {}, data},
        {"with crc", 1, WithCrc(data), Output::Writable, true, {}, data},
        {"crc only", 1, WithCrc({}), Output::Writable, true, {}, {}},
        {"crc mismatch",
         1,
         badCrc,
         Output::Writable,
         false,
         {MsgF(msg::kCrcMismatch, static_cast<int>(crc), static_cast<int>(crc ^ 0x80000001u))},
         {}},
        // A port that went away mid-packet leaves data where the checksum should be.
        {"cut off",
         1,
         Slice(data, 0, 0x80),
         Output::Writable,
         false,
         {MsgF(msg::kUploadPacketIncomplete, 0x80u, 0x104u)},
         {},
         0x100},
        {"short of a crc", 1, {1, 2, 3}, Output::Writable, false, {Line(356, 384)}, {}},
        {"write fails", 0, data, Output::ReadOnly, false, {Line(355, 383)}, {}},
        {"no file", 0, data, Output::None, false, {Line(355, 383)}, {}},
        {"write fails with crc",
         1,
         WithCrc(data),
         Output::ReadOnly,
         false,
         {Msg(msg::kFileWriteFailed)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.File("nvrofs.bin");
        // The file is created empty first, so that it can be opened for reading only, and so that
        // the last check can read it where nothing was written.
        test::WriteFile(path, std::string_view{});
        Rig rig(task_mode::kUploadPartition);
        rig.protocol.BeginRead(
            UploadRequest{.partition = "nvrofs", .length = 0x4000, .outputPath = path});
        // 0x1000 bytes arrived before, into a file of their own.
        rig.AnnounceRead(0x1000);
        // A packet already received makes the total start at 0x1000. The final check can then tell
        // adding to the count from setting it.
        rig.ReadPacket(dir.File("before.bin"));
        ASSERT_EQ(rig.protocol.read().bytesRead, 0x1000u);
        // Unless the case gives a size, it is the reply without its 4 checksum bytes: 0x104 bytes
        // mean a packet of 0x100. A reply of 3 bytes has no room for a checksum, and subtracting 4
        // would wrap, so 3 is announced. The cut-off case announces 0x100 itself and therefore
        // expects 0x104 bytes but gets 0x80.
        rig.AnnounceRead(c.announced != 0 ? c.announced
                                          : static_cast<std::uint32_t>(c.reply.size()) -
                                                (c.checksum && c.reply.size() >= 4 ? 4 : 0),
                         c.checksum != 0);
        if (c.output != Output::None) {
            rig.protocol.SetOutput(platform::File::Open(
                path, c.output == Output::Writable ? platform::File::Mode::CreateWrite
                                                   : platform::File::Mode::Read));
            ASSERT_TRUE(rig.protocol.HasOutput());
        }
        rig.Prepare(cmd::kOk);
        // No padding here: zeros would fill up the cut-off replies to full length and hide that
        // bytes are missing.
        rig.Answer(c.reply, false);
        rig.protocol.DropOutput();
        EXPECT_EQ(rig.protocol.succeeded(), c.succeeded);
        // A packet that reached no file is the file's fault, not the device's.
        if (!c.succeeded) {
            EXPECT_EQ(rig.protocol.fault(),
                      c.output == Output::Writable ? Fault::Device : Fault::FileAccess);
        }
        std::vector<std::string> lines = c.lines;
        // A failed write names the file.
        if (c.output != Output::Writable) lines.push_back(MsgF(msg::kFileConcerned, path.c_str()));
        EXPECT_EQ(rig.reporter.Logs(), lines);
        // Progress is reported for a failed packet as well, so it says nothing about the outcome.
        EXPECT_EQ(rig.reporter.ProgressValues(), std::vector<int>{70});
        EXPECT_EQ(test::ReadFile(path), c.written);
        // Only data that reached the file is counted, and the checksum is not: 0x1000 becomes
        // 0x1100 after a good packet and stays as it was after a failed one.
        EXPECT_EQ(rig.protocol.read().bytesRead, 0x1000u + (c.succeeded ? c.written.size() : 0));
    }
}

TEST(TBootEngine, NextCommandPerTaskMode) {
    // The fields with defaults are the facts that most rows do not need. A row names those that
    // decide its outcome, so a reader can see from it what the step depends on.
    struct Case {
        TaskMode mode;
        unsigned current;
        unsigned next;
        bool autoErase = false, eraseAll = false;
        std::uint32_t expected = 0, acknowledged = 0;
        // Counted from 0, with -1 for a file that belongs to no list. Such a file ends in
        // kFinished, while the last entry of a list leads to the reboot.
        int listPosition = -1;
        int entries = 1;
        std::uint32_t uploaded = 0, readSize = 0, packet = 0x1000;
        bool eraseSucceeded = false;
        std::vector<std::string> lines = {};
        bool deferReboot = false, readingBack = false;
        int rebootDeferred = 0;  // expected afterwards
    };
    using namespace task_mode;
    // The same line is expected for every mode that NextCommand does not know, whichever command
    // was current.
    const auto badMode = Line(553, 396);
    // A download round after a data packet or the reboot.
    auto download = [](unsigned current, unsigned next, std::uint32_t expected,
                       std::uint32_t acknowledged, int listPosition = -1, int entries = 1,
                       std::vector<std::string> lines = {}) {
        return Case{.mode = kDownload,
                    .current = current,
                    .next = next,
                    .expected = expected,
                    .acknowledged = acknowledged,
                    .listPosition = listPosition,
                    .entries = entries,
                    .lines = std::move(lines)};
    };
    // An upload round after a packet, with the line that counts the bytes.
    auto upload = [](TaskMode mode, unsigned next, std::uint32_t uploaded, std::uint32_t readSize,
                     std::vector<std::string> more = {}) {
        // The progress line is expected in each upload round, also in the one that fails; further
        // lines come after it.
        std::vector<std::string> lines = {MsgF(msg::kUploadProgress, static_cast<int>(uploaded),
                                               static_cast<int>(readSize), 0x1000)};
        lines.insert(lines.end(), more.begin(), more.end());
        return Case{.mode = mode,
                    .current = cmd::kOk,
                    .next = next,
                    .uploaded = uploaded,
                    .readSize = readSize,
                    .lines = lines};
    };
    // Bytes decide when a transfer ends. A download goes on while fewer bytes are acknowledged
    // than expected; at equality, entry 2 of 3 (the last, counted from 0) reboots and entry 1
    // finishes. An upload goes on at 0x2000 of 0x3000 and closes once the size is reached or
    // passed. At 0x1800 of 0x3000 the count is no whole number of 0x1000 packets, so one came
    // short and the step fails. A command that has no place in the mode is answered with itself.
    const Case cases[] = {
        {.mode = kDownload, .current = cmd::kSyncByte, .next = cmd::kSetPartition},
        {.mode = kUploadJob, .current = cmd::kSyncByte, .next = cmd::kSetPartition},
        {.mode = kErase, .current = cmd::kSetPartition, .next = cmd::kSendPartData},
        {.mode = kGetInfo, .current = cmd::kSetPartition, .next = cmd::kSendPartData},
        {.mode = kDownload, .current = cmd::kSendPartData, .next = cmd::kWrite},
        {.mode = kUploadJob, .current = cmd::kSendPartData, .next = cmd::kGetUploadValidSize},
        {.mode = kUploadPartition, .current = cmd::kSendPartData, .next = cmd::kGetUploadValidSize},
        {.mode = kErase, .current = cmd::kSendPartData, .next = cmd::kErase},
        {.mode = kGetInfo, .current = cmd::kSendPartData, .next = cmd::kGetInfo},
        {.mode = kErase, .current = cmd::kSendPartData, .next = cmd::kAutoErase, .autoErase = 1},
        {.mode = kGetInfo, .current = cmd::kSendPartData, .next = cmd::kEraseAll, .eraseAll = 1},
        {.mode = kDownload, .current = cmd::kAutoErase, .next = cmd::kWrite},
        {.mode = kDownload, .current = cmd::kEraseAll, .next = cmd::kWrite},
        {.mode = kDownload, .current = cmd::kWrite, .next = cmd::kData},
        {.mode = kDownload,
         .current = cmd::kData,
         .next = cmd::kData,
         .expected = 0x3000,
         .acknowledged = 0x1000,
         .lines = {"文件长度：4096 已下载：4096"}},
        download(cmd::kData, cmd::kReboot, 0x1000, 0x1000, 2, 3),
        download(cmd::kData, cmd::kFinished, 0x1000, 0x1000, 1, 3),
        download(cmd::kData, cmd::kFinished, 0x1000, 0x1000, -1, 1),
        download(cmd::kData, cmd::kReboot, 0x1000, 0x1000, 0, 1),
        // Every way to the failed end says why.
        download(cmd::kData, cmd::kFailed, 0x1000, 0x1400, -1, 1,
                 {MsgF(msg::kAcknowledgedCountDiffers, 0x1400u, 0x1000u)}),
        download(cmd::kData, cmd::kFailed, 0x1000, 0x1000, 3, 3,
                 {MsgF(msg::kEntryOutsideList, 4, 3)}),
        download(cmd::kReboot, cmd::kFinished, 0x1000, 0x1000),
        download(cmd::kReboot, cmd::kFailed, 0x1000, 0x800, -1, 1,
                 {MsgF(msg::kAcknowledgedCountDiffers, 0x800u, 0x1000u)}),
        // A download verified after write leaves the reboot for after the read-back, which
        // follows the upload's rules.
        {.mode = kDownload,
         .current = cmd::kData,
         .next = cmd::kFinished,
         .expected = 0x1000,
         .acknowledged = 0x1000,
         .listPosition = 0,
         .deferReboot = 1,
         .rebootDeferred = 1},
        {.mode = kDownload,
         .current = cmd::kGetUploadValidSize,
         .next = cmd::kRead,
         .readingBack = 1},
        {.mode = kDownload, .current = cmd::kRead, .next = cmd::kOk, .readingBack = 1},
        {.mode = kDownload, .current = cmd::kRead, .next = cmd::kRead},
        {.mode = kUploadJob, .current = cmd::kAutoErase, .next = cmd::kFinished},
        {.mode = kUploadPartition, .current = cmd::kEraseAll, .next = cmd::kFinished},
        {.mode = kUploadPartition, .current = cmd::kGetUploadValidSize, .next = cmd::kRead},
        {.mode = kUploadJob, .current = cmd::kRead, .next = cmd::kOk},
        upload(kUploadPartition, cmd::kOk, 0x2000, 0x3000),
        upload(kUploadPartition, cmd::kFinalOk, 0x3000, 0x3000),
        upload(kUploadJob, cmd::kFinalOk, 0x2800, 0x2100),
        upload(kUploadPartition, cmd::kFailed, 0x1800, 0x3000, {Line(356, 384)}),
        {.mode = kUploadPartition, .current = cmd::kFinalOk, .next = cmd::kFinalOk},
        {.mode = kUploadJob, .current = cmd::kWrite, .next = cmd::kWrite},
        {.mode = kErase, .current = cmd::kAutoErase, .next = cmd::kErase},
        {.mode = kErase, .current = cmd::kEraseAll, .next = cmd::kFinished},
        {.mode = kErase, .current = cmd::kErase, .next = cmd::kFinished, .eraseSucceeded = 1},
        {.mode = kErase,
         .current = cmd::kErase,
         .next = cmd::kFailed,
         .lines = {Msg(msg::kEraseNotConfirmed)}},
        {.mode = kErase, .current = cmd::kGetInfo, .next = cmd::kGetInfo},
        {.mode = kGetInfo, .current = cmd::kAutoErase, .next = cmd::kGetInfo},
        {.mode = kGetInfo, .current = cmd::kEraseAll, .next = cmd::kFinished},
        {.mode = kGetInfo, .current = cmd::kGetInfo, .next = cmd::kFinished},
        {.mode = kMergeSplit, .current = cmd::kSyncByte, .next = cmd::kFailed, .lines = {badMode}},
        {.mode = kNone, .current = cmd::kSendPartData, .next = cmd::kFailed, .lines = {badMode}},
        {.mode = static_cast<TaskMode>(5),
         .current = cmd::kGetInfo,
         .next = cmd::kFailed,
         .lines = {badMode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("mode %d current 0x%X", static_cast<int>(c.mode), c.current));
        RecordingReporter reporter;
        // The file size is the same 0x1000 in every row and shows up in the progress line. The row
        // with 0x3000 expected and 0x1000 acknowledged still goes on to another packet, so the end
        // is judged by the bytes expected and not by this size.
        const TransitionFacts facts{.autoErase = c.autoErase,
                                    .eraseAll = c.eraseAll,
                                    .fileSize = 0x1000,
                                    .bytesExpected = c.expected,
                                    .bytesAcknowledged = c.acknowledged,
                                    .listPosition = c.listPosition,
                                    .lastEntry = c.entries - 1,
                                    .bytesRead = c.uploaded,
                                    .readSize = c.readSize,
                                    .readPacketSize = c.packet,
                                    .erased = c.eraseSucceeded,
                                    .deferReboot = c.deferReboot,
                                    .readingBack = c.readingBack};
        const NextStep step = NextCommand(c.mode, c.current, facts, reporter);
        EXPECT_EQ(step.command, c.next);
        // Set when the last entry would have rebooted the device but the reboot was put off, so
        // that the caller can still do it after reading back.
        EXPECT_EQ(step.rebootLeft ? 1 : 0, c.rebootDeferred);
        EXPECT_EQ(reporter.Logs(), c.lines);
    }
}

TEST(TBootEngine, PartitionTablePrompt) {
    using namespace task_mode;
    // The question is put together from the finding, the warning about what the erase destroys,
    // and, further down, what No means in this mode.
    const std::string acceptable =
        Msg(msg::kAskTablesDifferNvSame) + Msg(msg::kEraseAllButNvroWarning);
    const std::string unacceptable =
        Msg(msg::kAskTablesDifferNvDiffers) + Msg(msg::kEraseAllWarning);
    struct Case {
        // The answer has different weight per mode. No stops a download, while the other modes
        // carry on with their own command and skip the erase. Yes sets the automatic erase when
        // the NV part is the same and the full erase when it differs. The finding is logged in all
        // rows with the same NV part, but with a differing one only when the download is stopped.
        // The next command is 0, and not looked at, where the sequence ends.
        TaskMode mode;
        bool nvSame;
        bool answer;
        bool succeeded;
        int autoErase, eraseAll;
        std::string question;
        std::vector<std::string> lines;
        unsigned next;
    } const cases[] = {
        {kDownload,
         true,
         true,
         true,
         1,
         0,
         acceptable + Msg(msg::kNoStopsDownload),
         {Msg(msg::kTablesDifferNvSame)},
         cmd::kAutoErase},
        {kDownload,
         true,
         false,
         false,
         0,
         0,
         acceptable + Msg(msg::kNoStopsDownload),
         {Msg(msg::kTablesDifferNvSame)},
         0},
        {kDownload,
         false,
         true,
         true,
         0,
         1,
         unacceptable + Msg(msg::kNoStopsDownload),
         {},
         cmd::kEraseAll},
        {kDownload,
         false,
         false,
         false,
         0,
         0,
         unacceptable + Msg(msg::kNoStopsDownload),
         {Msg(msg::kTablesDifferNvDiffers)},
         0},
        {kErase,
         true,
         true,
         true,
         1,
         0,
         acceptable + Msg(msg::kNoContinues),
         {Msg(msg::kTablesDifferNvSame)},
         cmd::kAutoErase},
        {kErase,
         true,
         false,
         true,
         0,
         0,
         acceptable + Msg(msg::kNoContinues),
         {Msg(msg::kTablesDifferNvSame)},
         cmd::kErase},
        {kUploadPartition,
         false,
         true,
         true,
         0,
         1,
         unacceptable + Msg(msg::kNoContinues),
         {},
         cmd::kEraseAll},
        {kGetInfo,
         false,
         false,
         true,
         0,
         0,
         unacceptable + Msg(msg::kNoContinues),
         {},
         cmd::kGetInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            Format("mode %d nvSame %d answer %d", static_cast<int>(c.mode), c.nvSame, c.answer));
        Rig rig(c.mode);
        rig.reporter.answer = c.answer;
        // One reply is upper case and the other lower case, so both spellings pass through the
        // table comparison.
        rig.Judge(cmd::kSendPartData, c.nvSame ? "FAIL ACCEPTABLE_PARTITION_CHANGE"
                                               : "fail unacceptable_partition_change");
        auto& p = rig.protocol;
        EXPECT_EQ(p.succeeded(), c.succeeded);
        // No to the question that said No stops the download.
        if (!c.succeeded) {
            EXPECT_EQ(p.fault(), Fault::Stopped);
        }
        EXPECT_EQ(p.table().autoErase, c.autoErase);
        EXPECT_EQ(p.table().eraseAll, c.eraseAll);
        EXPECT_EQ(rig.reporter.Texts(RecordingReporter::Event::Kind::Question),
                  std::vector<std::string>{c.question});
        EXPECT_EQ(rig.reporter.Logs(), c.lines);
        if (c.succeeded) {
            // The choice takes effect here: the pending flag turns the command after the table
            // into an erase, and without one the mode's own command follows.
            ASSERT_TRUE(p.PrepareCommand());
            EXPECT_EQ(p.current(), c.next);
        }
    }
}

TEST(TBootEngine, QuestionComesAfterLine189) {
    Rig rig;
    rig.Judge(cmd::kSendPartData, "FAIL ACCEPTABLE_PARTITION_CHANGE");
    const auto events = rig.reporter.Events();
    // Exactly two events, so the finding is on record before the question asks for a decision.
    // With a differing NV part nothing would be logged ahead of the question.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, RecordingReporter::Event::Kind::Log);
    EXPECT_EQ(events[1].kind, RecordingReporter::Event::Kind::Question);
    EXPECT_EQ(events[1].value, static_cast<int>(MessageIcon::Question));
}

TEST(TBootSequence, EraseTaskUnacceptableYesErasesAllAndFinishes) {
    Rig rig(task_mode::kErase);
    ScriptTBootOpening(*rig.port, rig.Table(), "FAIL UNACCEPTABLE_PARTITION_CHANGE");
    // The full erase also covers "nvro", so an erase task is done after it. After the automatic
    // erase the same task would still send its own erase command. No answer is set in this test,
    // so the script relies on the reporter saying yes by default.
    rig.port->ExpectWrite(Cmd("erase all")).Reply(Padded("OKAY", 11));
    EXPECT_EQ(rig.Run(cmd::kSyncByte), cmd::kFinished);
    rig.port->VerifyConsumed();  // and "erase nvro" was never sent
}

TEST(TBootSequence, UploadTaskFinishesAfterAnyEraseChoice) {
    // Either erase ends an upload task, and the partition is not read afterwards. The size query
    // and the read would otherwise be the next commands.
    struct Case {
        const char* reply;
        const char* erase;
    } const cases[] = {
        {"FAIL ACCEPTABLE_PARTITION_CHANGE", "erase auto"},
        {"FAIL UNACCEPTABLE_PARTITION_CHANGE", "erase all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Rig rig(task_mode::kUploadPartition);
        ScriptTBootOpening(*rig.port, rig.Table(), c.reply);
        rig.port->ExpectWrite(Cmd(c.erase)).Reply(Padded("OKAY", 11));
        EXPECT_EQ(rig.Run(cmd::kSyncByte), cmd::kFinished);
        EXPECT_EQ(rig.protocol.read().bytesRead, 0u);
    }
}

TEST(TBootSequence, UnknownTaskModeFailsAfterTheSync) {
    Rig rig(task_mode::kMergeSplit);
    // The mode is looked at when the next command is chosen, after the first accepted reply. The
    // sync byte is therefore sent and answered before the unknown mode ends the sequence.
    rig.port->ExpectWrite({0x5A}).Reply({0xA7});
    EXPECT_EQ(rig.Run(cmd::kSyncByte), cmd::kFailed);
    EXPECT_EQ(rig.protocol.fault(), Fault::BadInput);
    EXPECT_EQ(rig.reporter.Logs().back(), Line(553, 396));
}

TEST(TBootSequence, DownloadOfTheLastEntryRebootsWithoutWaiting) {
    Rig rig;
    auto& p = rig.protocol;
    // The list is begun first, then its entry, then the file. Position 1 is the last of two
    // entries, which is what leads to the reboot after the final packet.
    p.BeginDownload(2, false);
    p.BeginListEntry(1);
    p.BeginFile(WriteRequest{.partition = "ap_kernel",
                             .size = 0xC00,
                             .data = test::RandomBytes(0xC00, 5),
                             .listPosition = 1});
    // Refers into the file the protocol holds, so it stays usable only until another BeginFile
    // replaces that file.
    const Bytes& d = p.write().file.data.bytes();
    // The difference is checked further down, so reads made while the rig was set up do not count.
    const std::size_t readsBefore = rig.port->CountCalls(test::PortCall::ReadUpTo);
    rig.port->ExpectWrite(Cmd("compat_write ap_kernel 00000000 c00"))
        .Reply(Padded("DATACRC800", 500));
    // DATACRC800 makes the first packet 0x800 bytes with a checksum. The reply "DATA400" switches
    // the checksums off, so the second packet goes out as 0x400 bare bytes, and together they make
    // up the 0xC00 of the file.
    rig.port->ExpectWrite(WithCrc(Slice(d, 0, 0x800))).Reply(Padded("DATA400", 23));
    rig.port->ExpectWrite(Slice(d, 0x800, 0x400)).Reply(Padded("OKAY", 23));
    rig.port->ExpectWrite(Cmd("reboot")).NoReply();
    EXPECT_EQ(rig.Run(cmd::kWrite), cmd::kFinished);
    rig.port->VerifyConsumed();
    EXPECT_EQ(p.write().bytesAcknowledged, 0xC00u);
    EXPECT_EQ(p.write().packetsSent, 2);
    // The closing OKAY announces no new size, so the last one stays.
    EXPECT_EQ(p.write().packetSize, 0x400u);
    // One read for the write command and one for each of the two data packets. The reboot adds
    // none, and the last call on the port is a write.
    EXPECT_EQ(rig.port->CountCalls(test::PortCall::ReadUpTo) - readsBefore, 3u);
    EXPECT_EQ(rig.port->CallKinds().back(), test::PortCall::Write);
    const auto logs = rig.reporter.Logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), Msg(msg::kSendingReboot)), 1);
    // The line stands for a round that has more to send, so it appears after 0x800 of 0xC00 bytes
    // and not after the final packet.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), MsgF(msg::kDownloadedOfLength, 0xC00u, 0x800u)),
              1);
}

TEST(TBootSequence, UploadWritesThePartitionIntoTheFile) {
    test::TempDir dir;
    const std::string path = dir.File("nvrofs.bin");
    Rig rig(task_mode::kUploadPartition);
    auto& p = rig.protocol;
    p.BeginRead(
        UploadRequest{.partition = "nvrofs", .offset = 0, .length = 0x4000, .outputPath = path});
    // The output has to be in place before the loop runs, as the protocol writes each accepted
    // packet straight into it.
    p.SetOutput(platform::File::Open(path, platform::File::Mode::CreateWrite));
    ASSERT_TRUE(p.HasOutput());
    const Bytes image = test::RandomBytes(0x2800, 11);
    // The request asks for 0x4000 bytes, but the device has 0x2800 valid ones. The read command
    // that follows must therefore carry 2800, and the transfer ends after packets of 0x1000,
    // 0x1000 and 0x800.
    rig.port->ExpectWrite(Cmd("part_valid_space_query nvrofs")).Reply(Padded("NVROFS,2800", 16));
    rig.port->ExpectWrite(Cmd("compat_read nvrofs 0 2800")).Reply(Padded("DATACRC1000", 23));
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(Slice(image, 0, 0x1000)));
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(Slice(image, 0x1000, 0x1000)));
    // The last, shorter packet arrives whole and the read ends on the pause after it.
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(Slice(image, 0x2000, 0x800)));
    // The final acknowledge has the same bytes as the ones that ask for a packet, but no reply is
    // awaited. It is prepared as kFinalOk and counts as succeeded at once.
    rig.port->ExpectWrite(Cmd("OKAY")).NoReply();
    EXPECT_EQ(rig.Run(cmd::kGetUploadValidSize), cmd::kFinalOk);
    EXPECT_TRUE(p.succeeded());
    p.DropOutput();
    // The file holds the packets in order and without their checksums, so it equals the image byte
    // for byte.
    EXPECT_EQ(test::ReadFile(path), image);
    EXPECT_EQ(p.read().bytesRead, 0x2800u);
}

TEST(TBootSequence, ShortUploadPacketBeforeTheEndFails) {
    Rig rig(task_mode::kUploadPartition);
    test::TempDir dir;
    auto& p = rig.protocol;
    p.BeginRead(Rig::ReadOf(0x3000));
    rig.AnnounceRead(0x1000);
    p.SetOutput(platform::File::Open(dir.File("out.bin"), platform::File::Mode::CreateWrite));
    // Without checksums the short packet is accepted as a reply. The failure comes in the step
    // after it, because 0x800 of 0x3000 bytes with packets of 0x1000 means the packet was cut
    // short before the end.
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(Bytes(0x800, 0x55));
    EXPECT_EQ(rig.Run(cmd::kOk), cmd::kFailed);
    EXPECT_EQ(rig.reporter.Logs().back(), Line(356, 384));
}

TEST(TBootSequence, CrcMismatchInTheUploadWritesNothingOfThatPacket) {
    test::TempDir dir;
    const std::string path = dir.File("out.bin");
    Rig rig(task_mode::kUploadPartition);
    auto& p = rig.protocol;
    p.BeginRead(Rig::ReadOf(0x2000));
    rig.AnnounceRead(0x1000, true);
    p.SetOutput(platform::File::Open(path, platform::File::Mode::CreateWrite));
    const Bytes good = test::RandomBytes(0x1000, 1);
    Bytes bad = WithCrc(test::RandomBytes(0x1000, 2));
    // One data byte changes after the checksum was computed, so the length is right and just the
    // comparison can reveal it.
    bad[10] ^= 0xFF;
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(good));
    rig.port->ExpectWrite(Cmd("OKAY")).Reply(bad);
    // A packet refused by its checksum leaves the sequence standing at kOk, with succeeded()
    // false. It differs from the short packet above, where choosing the next command ends in
    // kFailed, so a caller has to check both.
    EXPECT_EQ(rig.Run(cmd::kOk), cmd::kOk);
    EXPECT_FALSE(p.succeeded());
    const auto logs = rig.reporter.Logs();
    ASSERT_FALSE(logs.empty());
    // Only the start of the line is compared, since the two checksum values follow it.
    EXPECT_TRUE(logs.back().starts_with("CRC校验错")) << logs.back();
    p.DropOutput();
    // The first packet was written before the second arrived and stays in the file; the damaged
    // one adds nothing to it.
    EXPECT_EQ(test::ReadFile(path), good);
}

}  // namespace
}  // namespace vz
