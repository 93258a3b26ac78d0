/*
 * Drives the write, erase, upload and get-information loops, and the flows built on them, through
 * a CTBootProtocol whose channel ends in a scripted port. A test queues the device's side first,
 * then runs a loop or flow on the test's own thread and compares the writes, log lines, progress
 * values, records of sent files and returned Status. The flows' first loop opens with sync, "set
 * partitions" and the table; a later loop of the same flow continues without them. Tests of the
 * stop request use a second thread, which waits for a given number of writes before it sets the
 * event.
 */
#include "protocol/command_loops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "formats/checksum.h"
#include "formats/combined_image.h"
#include "platform/file.h"
#include "protocol/session_worker.h"
#include "support/combined_fixture.h"
#include "support/protocol_helpers.h"
#include "support/write_failure_line.h"

namespace vz {
namespace {

// The device side of the commands, in the order the host sends them.
struct DeviceScript {
    // A reference, so any number of these objects can add to the same script. Calls append in turn
    // and must follow the order in which the host will send.
    ScriptedPort& port;

    // Sync, "set partitions" and the table, all answered OKAY.
    void Handshake(const Bytes& table, std::string_view tableReply = "OKAY") const {
        // Adds three expected writes, which the tests that count writes before a stop have to
        // include.
        ScriptTBootOpening(port, table, tableReply);
    }

    // One file written in packets of `packet` bytes; the device announces a smaller size for
    // a short last packet.
    void WriteFile(const std::string& partition, std::uint32_t offset, const Bytes& data,
                   std::uint32_t packet, bool crc = false) const {
        // The word tells the host whether packets carry a checksum. The number after it is the
        // size of the data alone, without the checksum.
        const char* word = crc ? "DATACRC" : "DATA";
        // The offset is written with eight upper-case hex digits and the size in plain lower-case
        // hex: 0x100 bytes at 0 give "compat_write cpuap 00000000 100".
        port.ExpectWrite(
                Cmd(Format("compat_write %s %08X %x", partition.c_str(),
                           static_cast<unsigned>(offset), static_cast<unsigned>(data.size()))))
            .Reply(Padded(Format("%s%X", word, static_cast<unsigned>(packet)), 500));
        std::size_t sent = 0;
        // `packet` must not exceed the size of the data, since `left` below is unsigned. Example
        // with 0x250 bytes and packets of 0x100: the first is answered OKAY as 0x150 remain, the
        // second DATA50 as 0x50 remain, and the third, of 0x50 bytes, OKAY.
        std::size_t size = packet;
        while (sent < data.size()) {
            Bytes bytes = Slice(data, sent, size);
            if (crc) bytes = WithCrc(std::move(bytes));
            sent += size;
            const std::size_t left = data.size() - sent;
            // A new size is announced only when what remains is shorter than the current packet. A
            // remainder of exactly one packet is answered OKAY like any other.
            if (left > 0 && left < size) {
                size = left;
                port.ExpectWrite(bytes).Reply(
                    Padded(Format("%s%X", word, static_cast<unsigned>(size)), 23));
            } else {
                port.ExpectWrite(bytes).Reply(Padded("OKAY", 23));
            }
        }
    }

    // The host does not wait for an answer to this command, so none is scripted.
    void Reboot() const { port.ExpectWrite(Cmd("reboot")).NoReply(); }
};

class LoopsTest : public ::testing::Test {
  protected:
    LoopsTest() {
        // 0x40 bytes, which is the 40 in the "set partitions 40" command that some tests spell
        // out.
        table = test::RandomBytes(0x40, 7);
        images.partitionTable.Assign(table);
        events.protocolProcess.Reset();  // a session is running
        // The loops and flows tested here do not connect; they expect a channel that is already
        // open and a session that has begun.
        EXPECT_TRUE(channel.Open("scripted"));
        protocol().BeginSession();
    }

    CTBootProtocol& protocol() { return session.protocol; }

    // Writes the data to a real file, since the flow reads it back by path. Item length and file
    // size agree here; a test that needs them to differ changes the item afterwards.
    tag_downloaditem Plain(const std::string& name, const Bytes& data, const std::string& partition,
                           std::uint32_t address) {
        const std::string path = dir.File(name);
        test::WriteFile(path, data);
        tag_downloaditem item;
        item.path = path;
        item.length = static_cast<std::uint32_t>(data.size());
        item.address = address;
        item.command = "compat_write";
        item.partition = partition;
        return item;
    }

    tag_downloaditem Combined(const test::CombinedFixture& fixture) {
        const Bytes image = fixture.Build();
        // Partition and address stay empty on the item, because the entries inside the image bring
        // their own.
        tag_downloaditem item = Plain("combined.img", image, "", 0);
        item.kind = ImageKind::Combined;
        return item;
    }

    // Sets the gate once the port has seen `writes` writes, then lets `reply` arrive: the
    // stop request is certainly there before the loop judges that reply.
    std::thread StopBeforeReply(std::size_t writes, Bytes reply) {
        // The last scripted write must have NoReply, as this thread supplies the reply itself. The
        // caller has to join the thread before it leaves the test, because destroying a joinable
        // std::thread terminates the program.
        return std::thread([this, writes, reply = std::move(reply)] {
            EXPECT_TRUE(WaitUntil([&] { return port->CountCalls(PortCall::Write) >= writes; }));
            // Set before the feed; the other way round, the loop could judge the reply and go on
            // before the request is there.
            events.protocolProcess.Set();
            port->Feed(reply);
        });
    }

    // The stop request while the loop waits for a reply that never comes.
    std::thread StopDuringWait(std::size_t writes) {
        return std::thread([this, writes] {
            EXPECT_TRUE(WaitUntil([&] { return port->CountCalls(PortCall::Write) >= writes; }));
            events.protocolProcess.Set();
        });
    }

    DeviceScript Device() { return DeviceScript{*port}; }

    test::TempDir dir;
    Bytes table;
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{opener};
    SessionEvents events;
    LoadedImages images;
    RecordingReporter reporter;
    // Declared after the channel, events, images and reporter it is built from, so it is destroyed
    // before them.
    DeviceSession session{SessionServices{reporter, channel, events, images, dir.path(), {}, 0}};
    // The requests of the flows under test.
    DownloadRequest download;
    UploadRequest upload;
    EraseSelection erase;
    GetInfoRequest getInfo;
};

// --- The loops' differences ---------------------------------------------------------------

struct LoopCase {
    const char* name;
    TaskMode taskMode;
    // Wraps the loops in one signature, since the get-information loop takes no LoopStart.
    std::function<Status(CTBootProtocol&)> run;
    bool repeatsSync;             // after a wrong or missing reply to the sync byte
    bool repeatsAfterFailedSend;  // after a failed send of the sync byte
    // A message number; the test treats 210 as one expected kNoReply line and anything else as
    // none.
    int lineAfterFailedSend;      // 0: none of its own
};

// The two repeat flags are opposites in every row: the write loop repeats a failed send but not a
// wrong reply, the other three the reverse.
const LoopCase kLoopCases[] = {
    {"Write", task_mode::kDownload,
     [](CTBootProtocol& p) { return RunWriteLoop(p, LoopStart::WithSync); }, false, true, 0},
    {"Erase", task_mode::kErase,
     [](CTBootProtocol& p) { return RunEraseLoop(p, LoopStart::WithSync); }, true, false, 0},
    {"GetInfo", task_mode::kGetInfo, [](CTBootProtocol& p) { return RunGetInfoLoop(p); }, true,
     false, 210},
    {"Upload", task_mode::kUploadPartition,
     [](CTBootProtocol& p) { return RunUploadLoop(p, LoopStart::WithSync); }, true, false, 0},
};

class LoopDifferencesTest : public LoopsTest, public ::testing::WithParamInterface<LoopCase> {
  protected:
    void SetUp() override {
        // The requests for reading, querying and erasing are all prepared in every case, so that
        // whichever loop the parameter picks finds its own. The task mode must match that loop.
        session.state.taskMode = GetParam().taskMode;
        protocol().BeginRead(UploadRequest{.outputPath = dir.File("upload.bin")});
        protocol().BeginGetInfo("getvar plat");
        protocol().BeginErase(EraseRequest::ForPartition("cpuap"));
    }
    // After the sync byte got through, the next command fails and ends the loop.
    void ThenSyncAndFailedSetPartitions() {
        port->ExpectWrite({0x5A}).Reply({0xA7});
        // A refusal at the first command after the sync keeps the script to two writes and still
        // proves that the sync was repeated.
        port->ExpectWrite(Cmd("set partitions 40")).Reply(Padded("FAIL", 17));
    }
};

TEST_P(LoopDifferencesTest, WrongSyncReplyIsRepeatedByAllButTheWriteLoop) {
    // The right answer to this sync byte is 0xA7; 0xA5 arrives in time but is wrong.
    port->ExpectWrite({0x5A}).Reply({0xA5});
    if (GetParam().repeatsSync) ThenSyncAndFailedSetPartitions();

    EXPECT_FALSE(GetParam().run(protocol()));
    port->VerifyConsumed();
    // One error line for the one wrong reply, and one syncing line even when the byte goes out
    // twice: a repeat is not announced again.
    EXPECT_EQ(Count(reporter.Logs(), ErrorLine(200, msg::kTBootSyncFailed)), 1);
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kSyncingHandset)), 1);
}

TEST_P(LoopDifferencesTest, FailedSyncSendIsRepeatedOnlyByTheWriteLoop) {
    // The 0 makes the send fail, so no reply is scripted for it.
    port->ExpectWrite({0x5A}, 0);
    if (GetParam().repeatsAfterFailedSend) ThenSyncAndFailedSetPartitions();

    EXPECT_FALSE(GetParam().run(protocol()));
    port->VerifyConsumed();
    const auto logs = reporter.Logs();
    // A send that failed is not a missing reply.
    const std::string noReply = MsgF(msg::kErrorCodeLine, 554, "");
    // rfind with position 0 matches only at the start of the line, so this checks that no line
    // begins with the 554 prefix.
    for (const std::string& line : logs) EXPECT_NE(line.rfind(noReply, 0), 0u) << line;
    EXPECT_EQ(Count(logs, Msg(msg::kNoReply)), GetParam().lineAfterFailedSend == 210 ? 1 : 0);
    // After its failed send the upload must not be left holding an output file.
    if (GetParam().taskMode == task_mode::kUploadPartition) {
        EXPECT_FALSE(protocol().HasOutput());
    }
}

// Takes the test's name from the case, so a failure shows the loop and not just an index.
INSTANTIATE_TEST_SUITE_P(Loops, LoopDifferencesTest, ::testing::ValuesIn(kLoopCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A write command's reply may take 240 s, erase all's 120 s: the stop request ends that wait
// instead of sitting it out, and what the steps left is not judged as a missing reply. (The
// upload packet's wait is the upload tests' stop case.)
struct StopCase {
    const char* name;
    TaskMode taskMode;
    std::function<Status(CTBootProtocol&)> run;
};

class StopDuringReplyTest : public LoopsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringReplyTest, EndsTheWaitWithTheStoppedLine) {
    session.state.taskMode = GetParam().taskMode;
    // Both the erase and the file are set up, so that one test body serves either loop.
    protocol().BeginErase({EraseScope::All, {}});
    protocol().BeginFile(
        WriteRequest{.partition = "cpuap", .size = 0x200, .data = test::RandomBytes(0x200, 3)});
    // Accepts any bytes, because the command differs between the loops. With LoopStart::Continued
    // there is no handshake, so this first write is already the command whose reply is awaited.
    port->ExpectAnyWrite().NoReply();

    std::thread stopper = StopDuringWait(1);
    const Status ok = GetParam().run(protocol());
    // Joined before the first ASSERT, which returns from the test on failure and would otherwise
    // destroy a running thread.
    stopper.join();

    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.fault(), Fault::Stopped);
    port->VerifyConsumed();
    EXPECT_EQ(port->CountCalls(PortCall::Write), 1u);  // nothing after the stop
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
    const std::string noReply = MsgF(msg::kErrorCodeLine, 554, "");
    for (const std::string& line : reporter.Logs()) EXPECT_NE(line.rfind(noReply, 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, StopDuringReplyTest,
    ::testing::Values(
        StopCase{"Write", task_mode::kDownload,
                 [](CTBootProtocol& p) { return RunWriteLoop(p, LoopStart::Continued); }},
        StopCase{"Erase", task_mode::kErase,
                 [](CTBootProtocol& p) { return RunEraseLoop(p, LoopStart::Continued); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LoopsTest, GetInfoLoopTestsTheStopRequestBeforeTheFirstRound) {
    session.state.taskMode = task_mode::kGetInfo;
    // The event is set before the loop is entered, so even the sync byte must not go out.
    events.protocolProcess.Set();
    const Status done = RunGetInfoLoop(protocol());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.fault(), Fault::Stopped);
    EXPECT_TRUE(port->Writes().empty());
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
}

// --- Download flow --------------------------------------------------------------------------

TEST_F(LoopsTest, DownloadFlowWritesEachFileAndRebootsAfterTheLast) {
    session.state.taskMode = task_mode::kDownload;
    const Bytes a = test::RandomBytes(0x250, 1);
    const Bytes b = test::RandomBytes(0x80, 2);
    // 0x250 bytes in packets of 0x100 make a short last packet; the second file fits into one
    // packet of 0x80 and uses checksums, so both reply forms occur in one flow.
    download.images = {Plain("ap_cpuap.bin", a, "cpuap", 0),
                       Plain("ap_nvrofs.img", b, "nvrofs", 0x100)};
    Device().Handshake(table);
    Device().WriteFile("cpuap", 0, a, 0x100);
    Device().WriteFile("nvrofs", 0x100, b, 0x80, true);  // the second starts with its own command
    Device().Reboot();

    EXPECT_TRUE(RunDownloadFlow(protocol(), download));
    port->VerifyConsumed();
    const auto logs = reporter.Logs();
    EXPECT_TRUE(InOrder(logs, {MsgF(msg::kFileNDownloadStarting, 1), download.images[0].path,
                               Msg(msg::kSyncingHandset), Msg(msg::kSyncReplyReceived),
                               MsgF(msg::kFileNDownloaded, 1), MsgF(msg::kFileNDownloadStarting, 2),
                               download.images[1].path, MsgF(msg::kFileNDownloaded, 2),
                               Msg(msg::kDownloadComplete)}));
    // The second file goes on in the same session without another sync.
    EXPECT_EQ(Count(logs, Msg(msg::kSyncingHandset)), 1);
    // After file k of n the value is k/n*90+10: 1/2 gives 55 and 2/2 gives 100. The end of the
    // flow posts 100 once more.
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{55, 100, 100}));
    // The flow lets go of the last file's bytes when it is done.
    EXPECT_TRUE(protocol().write().file.data.empty());
    // What the record keeps: each file sent whole, with the digest of the bytes that went out.
    const std::vector<SentImage>& sent = protocol().Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fileName, "ap_cpuap.bin");
    EXPECT_EQ(sent[0].md5, Md5::ToHex(Md5::Of(a)));
    EXPECT_EQ(sent[1].partition, "nvrofs");
    EXPECT_EQ(sent[1].size, b.size());
    EXPECT_EQ(sent[1].md5, Md5::ToHex(Md5::Of(b)));
}

// A failure carries the facts of the line that told it, so that no one reads them back from
// the log: the error code and the reply for a refusal, the port's reason for a port that failed.
TEST_F(LoopsTest, DownloadFailureCarriesTheFactsOfItsLine) {
    session.state.taskMode = task_mode::kDownload;
    const Bytes a = test::RandomBytes(0x100, 1);
    download.images = {Plain("ap_cpuap.bin", a, "cpuap", 0)};
    const Bytes write = Cmd("compat_write cpuap 00000000 100");
    // `script` queues what happens at the write command, after the handshake; the other members
    // are the facts expected in the failure. The port that failed has neither code nor reply.
    struct Case {
        const char* what;
        std::function<void()> script;
        MessageId message;
        std::optional<int> code;
        std::string reply;
        std::string text;
    } cases[] = {
        {"refused", [&] { port->ExpectWrite(write).Reply(Padded("FAIL FLASH WRITE", 500)); },
         msg::kWritePartitionFailedUnknown, 250, "FAIL FLASH WRITE",
         test::WriteRefusedLine("cpuap", 0, 0x100, dir.File("ap_cpuap.bin"))},
        {"port failed", [&] { port->ExpectWrite(write, 0, EIO); }, msg::kPortFailed, std::nullopt,
         "", MsgF(msg::kPortFailed, channel.PortName().c_str(), platform::ErrorText(EIO).c_str())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reporter.Clear();
        // The session is begun anew for each case, so the flow starts with the handshake again
        // after the failure of the case before.
        protocol().BeginSession();
        Device().Handshake(table);
        c.script();
        const Status done = RunDownloadFlow(protocol(), download);
        port->VerifyConsumed();
        ASSERT_FALSE(done);
        const Failure& f = done.failure();
        EXPECT_EQ(f.fault, Fault::Device);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.reply, c.reply);
        EXPECT_EQ(f.text, c.text);
        EXPECT_THAT(reporter.Logs(), ::testing::Contains(c.text))
            << "the line the failure carries was posted";
        // Only files sent whole are recorded, and here the first one already fails.
        EXPECT_TRUE(protocol().Sent().empty());
    }
}

TEST_F(LoopsTest, DownloadFlowSkipsAnEmptyEntryWithoutALine) {
    session.state.taskMode = task_mode::kDownload;
    const Bytes a = test::RandomBytes(0x100, 1);
    const Bytes c = test::RandomBytes(0x80, 2);
    // The middle file has no bytes. It still keeps its place in the count, so the third is
    // reported as file 3.
    download.images = {Plain("a.bin", a, "cpuap", 0), Plain("z.bin", {}, "empty", 0),
                       Plain("c.bin", c, "nvrofs", 0)};
    Device().Handshake(table);
    Device().WriteFile("cpuap", 0, a, 0x100);
    Device().WriteFile("nvrofs", 0, c, 0x80);
    Device().Reboot();

    EXPECT_TRUE(RunDownloadFlow(protocol(), download));
    port->VerifyConsumed();
    const auto logs = reporter.Logs();
    EXPECT_EQ(Count(logs, MsgF(msg::kFileNDownloadStarting, 2)), 0);
    EXPECT_EQ(Count(logs, download.images[1].path), 0);
    EXPECT_TRUE(InOrder(logs, {MsgF(msg::kFileNDownloaded, 1), MsgF(msg::kFileNDownloadStarting, 3),
                               MsgF(msg::kFileNDownloaded, 3), Msg(msg::kDownloadComplete)}));
    // The value follows the position in the list: 1/3*90+10 = 40 and 3/3 gives 100, then 100 at
    // the end. The skipped entry posts nothing.
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{40, 100, 100}));
}

TEST_F(LoopsTest, DownloadFlowReportsAnUnreadableFileBeforeSendingAnything) {
    session.state.taskMode = task_mode::kDownload;
    tag_downloaditem item = Plain("short.bin", test::RandomBytes(0x10, 1), "cpuap", 0);
    item.length = 0x20;  // the file shrank after it was listed
    // Copied from the first item, so it keeps the length of 0x20 and is not an empty entry, which
    // the flow would pass over in silence.
    tag_downloaditem missing = item;
    missing.path = dir.File("missing.bin");
    for (const tag_downloaditem& entry : {item, missing}) {
        reporter.Clear();
        download.images = {entry};
        const Status done = RunDownloadFlow(protocol(), download);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.fault(), Fault::FileAccess);
        // The reading line and the failure line are the whole log: no syncing line, because the
        // file is read before the device is addressed.
        EXPECT_EQ(reporter.Logs(), (std::vector<std::string>{Msg(msg::kCannotRead) + entry.path,
                                                             Msg(msg::kDownloadFailed)}));
    }
    // Checked after both rounds, since the port keeps its writes from one to the next.
    EXPECT_TRUE(port->Writes().empty());
}

struct CombinedCase {
    std::size_t emptyEntry;  // 1-based index of the inner entry of length 0
    // The expected progress values, with the final 100 included.
    std::vector<int> progress;
    // False where the last entry is the empty one.
    bool reboots;
};

class CombinedImageTest : public LoopsTest, public ::testing::WithParamInterface<CombinedCase> {};

TEST_P(CombinedImageTest, WritesTheInnerFilesAndRebootsOnlyAfterAWrittenLastEntry) {
    session.state.taskMode = task_mode::kDownload;
    test::CombinedFixture fixture = test::CombinedFixture::Typical();
    fixture.entries = {{"ap_cpuap.bin", "cpuap", test::RandomBytes(0x180, 1), 0, "raw"},
                       {"ap_nvrofs.img", "nvrofs", test::RandomBytes(0x100, 2), 0x40, "jffs2"},
                       {"ap_imagefs.img", "imagefs", test::RandomBytes(0x80, 3), 0x2000, "jffs2"}};
    // An entry without data becomes one of length 0 in the built image. The index in the case
    // counts from 1, hence the subtraction.
    fixture.entries[GetParam().emptyEntry - 1].data.clear();
    download.images = {Combined(fixture)};

    Device().Handshake(table);
    std::vector<std::string> expected = {Msg(msg::kCombinedDownloadStarting)};
    // `k` counts the empty entry too, so the expected lines keep their gap: with entry 2 empty
    // they speak of entries 1 and 3.
    for (std::size_t k = 1; k <= 3; ++k) {
        const test::FixtureEntry& e = fixture.entries[k - 1];
        if (e.data.empty()) continue;
        Device().WriteFile(e.partition, e.address, e.data, 0x80);
        for (const std::string& line :
             {MsgF(msg::kCombinedEntryStarting, static_cast<int>(k)), e.fileName,
              MsgF(msg::kCombinedEntryDownloaded, static_cast<int>(k))}) {
            expected.push_back(line);
        }
    }
    // Reboot goes with writing the last entry. When that one is empty the flow sends no reboot,
    // yet it still succeeds and logs completion.
    if (GetParam().reboots) Device().Reboot();
    expected.push_back(Msg(msg::kCombinedImageDownloaded));
    expected.push_back(Msg(msg::kDownloadComplete));

    EXPECT_TRUE(RunDownloadFlow(protocol(), download));
    port->VerifyConsumed();
    const auto logs = reporter.Logs();
    EXPECT_TRUE(InOrder(logs, expected));
    EXPECT_EQ(Count(logs, Msg(msg::kCombinedDownloadStarting)), 1);
    EXPECT_EQ(Count(logs, Msg(msg::kSyncingHandset)), 1);
    EXPECT_EQ(
        Count(logs, MsgF(msg::kCombinedEntryStarting, static_cast<int>(GetParam().emptyEntry))), 0);
    EXPECT_EQ(reporter.ProgressValues(), GetParam().progress);
}

// With entry 2 empty: 1/3*90+10 = 40, then 3/3 gives 100. With entry 3 empty: 40, then 2/3*90+10 =
// 70. The end adds 100 in both.
INSTANTIATE_TEST_SUITE_P(EmptyInnerEntry, CombinedImageTest,
                         ::testing::Values(CombinedCase{2, {40, 100, 100}, true},
                                           CombinedCase{3, {40, 70, 100}, false}));

TEST_F(LoopsTest, SeparatelyListedImageReplacesTheInnerOne) {
    session.state.taskMode = task_mode::kDownload;
    test::CombinedFixture fixture = test::CombinedFixture::Typical();
    fixture.entries = {{"ap_cpuap.bin", "cpuap", test::RandomBytes(0x100, 1), 0, "raw"},
                       {"ap_imagefs.img", "imagefs", test::RandomBytes(0x200, 2), 0, "jffs2"}};
    const Bytes separate = test::RandomBytes(0x180, 3);
    // The second item has the same file name and partition as the inner entry 2 but other bytes,
    // another size and another address, so the script can tell which of the two was sent.
    download.images = {Combined(fixture), Plain("ap_imagefs.img", separate, "imagefs", 0x4000)};

    Device().Handshake(table);
    Device().WriteFile("cpuap", 0, fixture.entries[0].data, 0x100);
    // The data and the address both come from the separate item; the inner entry of 0x200 bytes is
    // not written at all.
    Device().WriteFile("imagefs", 0x4000, separate, 0x100);
    Device().Reboot();

    EXPECT_TRUE(RunDownloadFlow(protocol(), download));
    port->VerifyConsumed();
    const auto logs = reporter.Logs();
    // The replaced entry gets no starting line of its own, while the separate image is reported as
    // file 2 of the list.
    EXPECT_EQ(Count(logs, MsgF(msg::kCombinedEntryStarting, 2)), 0);
    EXPECT_TRUE(
        InOrder(logs, {MsgF(msg::kCombinedEntryDownloaded, 1), Msg(msg::kCombinedImageDownloaded),
                       MsgF(msg::kFileNDownloadStarting, 2), MsgF(msg::kFileNDownloaded, 2)}));
    // trunc(1/3*90+10), trunc((2+1)/3*90+10), the end.
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{40, 100, 100}));
    // The record names the inner file and the separate one that replaced its sibling.
    const std::vector<SentImage>& sent = protocol().Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fileName, "ap_cpuap.bin");
    EXPECT_EQ(sent[0].md5, Md5::ToHex(Md5::Of(fixture.entries[0].data)));
    EXPECT_EQ(sent[1].partition, "imagefs");
    EXPECT_EQ(sent[1].md5, Md5::ToHex(Md5::Of(separate)));
}

// The download's start checks the image before the device is touched; one that changed since
// ends the flow with a line that names it, before a byte is sent.
TEST_F(LoopsTest, DamagedCombinedImageFailsWithItsLineAndNoByteSent) {
    session.state.taskMode = task_mode::kDownload;
    const Bytes good = test::CombinedFixture::Typical().Build();
    Bytes outside = good;
    // Places the first entry's data far beyond the end of the file, while its length stays valid.
    test::SetEntryField(outside, 0, combined_offset::kEntryDataOffset, 0xFFFFFF00);
    Bytes hugeLength = good;
    // A length this close to the 32-bit limit can wrap to a small number when an offset is added
    // in 32 bits, so it must be refused without relying on such a sum.
    test::SetEntryField(hugeLength, 0, combined_offset::kEntryLength, 0xFFFFFFF0);
    // Just the header remains, so the file has room for 0 entries while the count claims
    // 0xFFFFFFFF. Both numbers appear in the expected line.
    Bytes countPastEnd(good.begin(), good.begin() + kCombinedHeaderSize);
    test::SetHeaderField(countPastEnd, combined_offset::kEntryCount, 0xFFFFFFFF);
    // One byte less than a header, the largest size that still cannot hold one.
    const Bytes noHeader(good.begin(), good.begin() + kCombinedHeaderSize - 1);

    const std::string path = dir.File("damaged.img");
    struct Case {
        const char* what;
        const Bytes* image;  // null: the file is gone
        std::string line;
        Fault fault;
    } cases[] = {
        {"entry outside the file", &outside, Msg(msg::kCannotRead) + path, Fault::FileAccess},
        {"entry length past the end", &hugeLength, Msg(msg::kCannotRead) + path, Fault::FileAccess},
        {"count past the table", &countPastEnd,
         MsgF(msg::kEntriesMissing, path.c_str(), 0xFFFFFFFFu, 0u), Fault::BadInput},
        {"header cut short", &noHeader, MsgF(msg::kCombinedImageDamaged, path.c_str()),
         Fault::BadInput},
        {"file gone", nullptr, "读取" + path + "文件失败", Fault::FileAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the case before, so that the last case, which writes none, really
        // finds it gone.
        std::filesystem::remove(path);
        if (c.image != nullptr) test::WriteFile(path, *c.image);
        tag_downloaditem item;
        item.path = path;
        // The length of the good image in every case, as if the file had been listed before it
        // changed.
        item.length = static_cast<std::uint32_t>(good.size());
        item.kind = ImageKind::Combined;
        download.images = {item};
        reporter.Clear();
        const Status done = RunDownloadFlow(protocol(), download);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.fault(), c.fault);
        EXPECT_EQ(reporter.Logs(), (std::vector<std::string>{c.line, Msg(msg::kDownloadFailed)}));
    }
    EXPECT_TRUE(port->Writes().empty());
}

// --- Erase flow -----------------------------------------------------------------------------

TEST_F(LoopsTest, ErasingSomePartitionsRunsOneLoopEachTheLaterOnesContinued) {
    session.state.taskMode = task_mode::kErase;
    erase.all = {"tloader", "cpuap", "nvrofs", "imagefs", "nvro"};
    // Fewer names than in `all`, so the flow erases one by one. The leading blank and tab must be
    // dropped: " cpuap" is sent as "erase cpuap".
    erase.chosen = {" cpuap", "\tnvrofs"};
    Device().Handshake(table);
    port->ExpectWrite(Cmd("erase cpuap")).Reply(Padded("OKAY", 23));
    port->ExpectWrite(Cmd("erase nvrofs")).Reply(Padded("OKAY", 23));

    EXPECT_TRUE(RunEraseFlow(protocol(), erase));
    port->VerifyConsumed();
    // A completed run over single partitions clears the choice; the runs below that fail or are
    // stopped keep it.
    EXPECT_TRUE(erase.chosen.empty());
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kSyncingHandset)), 1);
    // 40, 90 and 100 belong to the first loop with its handshake, 90 and 100 to the continued
    // second one.
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{40, 90, 100, 90, 100}));
}

TEST_F(LoopsTest, ErasingEveryPartitionSendsEraseAllOnce) {
    session.state.taskMode = task_mode::kErase;
    erase.all = {"tloader", "cpuap", "nvrofs", "imagefs", "nvro"};
    // Choosing everything replaces the five single commands with one "erase all".
    erase.chosen = erase.all;
    Device().Handshake(table);
    port->ExpectWrite(Cmd("erase all")).Reply(Padded("OKAY", 23));

    EXPECT_TRUE(RunEraseFlow(protocol(), erase));
    port->VerifyConsumed();
    // Unlike the run over single partitions, this path leaves the choice as it was.
    EXPECT_EQ(erase.chosen.size(), 5u);
}

TEST_F(LoopsTest, EraseFlowStopsAtTheFirstFailedErase) {
    session.state.taskMode = task_mode::kErase;
    erase.all = {"cpuap", "nvrofs", "imagefs"};
    erase.chosen = {"cpuap", "nvrofs"};
    Device().Handshake(table);
    // No command for nvrofs is scripted after this refusal; the flow must end here, and both names
    // stay chosen.
    port->ExpectWrite(Cmd("erase cpuap")).Reply(Padded("FAIL ERASE", 23));

    const Status done = RunEraseFlow(protocol(), erase);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.fault(), Fault::Device);
    port->VerifyConsumed();
    EXPECT_EQ(erase.chosen.size(), 2u);
    EXPECT_TRUE(InOrder(reporter.Logs(), {ErrorLine(452, msg::kEraseRefused),
                                          MsgF(msg::kTBootReply, "FAIL ERASE")}));
}

TEST_F(LoopsTest, EraseFlowTestsTheStopRequestBeforeEachPartition) {
    session.state.taskMode = task_mode::kErase;
    erase.all = {"cpuap", "nvrofs", "imagefs"};
    erase.chosen = {"cpuap", "nvrofs"};
    Device().Handshake(table);
    // The reply is held back so that the stopper thread can send it after the stop request is set.
    port->ExpectWrite(Cmd("erase cpuap")).NoReply();

    // Four writes: the three of the handshake and the erase itself. The OKAY then arrives, but
    // nvrofs must not be erased any more.
    std::thread stopper = StopBeforeReply(4, Padded("OKAY", 23));
    const Status ok = RunEraseFlow(protocol(), erase);
    stopper.join();

    EXPECT_FALSE(ok);
    port->VerifyConsumed();
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
    EXPECT_EQ(erase.chosen.size(), 2u);
}

// --- Upload flow ----------------------------------------------------------------------------

class UploadTest : public LoopsTest {
  protected:
    UploadTest() {
        session.state.taskMode = task_mode::kUploadPartition;
        upload.outputPath = dir.File("nvrofs.img");
        upload.partition = "nvrofs";
        // More than the device will report as valid. The read command below asks for 200, so the
        // reported valid space limits the request.
        upload.length = 0x300;
    }
    // Valid space 0x200, packets of 0x100 with checksums.
    void ScriptRead(const Bytes& data) {
        Device().Handshake(table);
        port->ExpectWrite(Cmd("part_valid_space_query nvrofs")).Reply(Padded("NVROFS,200", 16));
        port->ExpectWrite(Cmd("compat_read nvrofs 0 200")).Reply(Padded("DATACRC100", 23));
        // OKAY from the host asks for the next packet; the reply is 0x100 bytes of data with their
        // checksum added.
        port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(Slice(data, 0, 0x100)));
    }
};

TEST_F(UploadTest, ReadsThePartitionIntoTheFileAndAcknowledgesAtTheEnd) {
    const Bytes data = test::RandomBytes(0x200, 9);
    ScriptRead(data);
    // 0x200 bytes in packets of 0x100 need two packets, so the host sends OKAY three times: before
    // each packet and once after the last.
    port->ExpectWrite(Cmd("OKAY")).Reply(WithCrc(Slice(data, 0x100, 0x100)));
    port->ExpectWrite(Cmd("OKAY")).NoReply();  // the final acknowledge

    EXPECT_TRUE(RunUploadFlow(protocol(), upload));
    port->VerifyConsumed();
    // The file holds the data alone; the checksums that came with the packets are not written.
    EXPECT_EQ(test::ReadFile(upload.outputPath), data);
    EXPECT_FALSE(protocol().HasOutput());
    EXPECT_TRUE(InOrder(
        reporter.Logs(),
        {Msg(msg::kDeviceWaitingForCommands), Msg(msg::kFirstPacketLengthReceived),
         Msg(msg::kUploadDataReceived), Msg(msg::kUploadComplete), Msg(msg::kUploadSucceeded)}));
    // Posted once for the upload, although two packets arrive.
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kUploadDataReceived)), 1);
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{20, 30, 70, 70, 90, 100}));
}

TEST_F(UploadTest, StopLeavesTheFileOpenWithWhatArrivedAndTheFlowFails) {
    const Bytes data = test::RandomBytes(0x200, 9);
    ScriptRead(data);
    // The request for the second packet stays unanswered, so the loop is waiting when the stop
    // comes.
    port->ExpectWrite(Cmd("OKAY")).NoReply();

    // The seventh write is that request: three for the handshake, then the space query, the read
    // command and two times OKAY.
    std::thread stopper = StopDuringWait(7);
    const Status ok = RunUploadFlow(protocol(), upload);
    stopper.join();

    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.fault(), Fault::Stopped);
    port->VerifyConsumed();
    EXPECT_TRUE(InOrder(reporter.Logs(), {Msg(msg::kUserQuit), Msg(msg::kUploadFailed)}));
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kUploadComplete)), 0);
    // The file stays open until the next upload; what arrived is on disk.
    EXPECT_TRUE(protocol().HasOutput());
    EXPECT_EQ(test::ReadFile(upload.outputPath), Slice(data, 0, 0x100));
}

TEST_F(UploadTest, OutputInAMissingFolderFailsBeforeAnyByteIsSent) {
    // The parent folder does not exist, so creating the file fails with ENOENT, whose text is part
    // of the second expected line.
    upload.outputPath = dir.File("missing/nvrofs.img");
    const Status done = RunUploadFlow(protocol(), upload);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.fault(), Fault::FileAccess);
    EXPECT_TRUE(port->Writes().empty());
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{
                  ErrorLine(354, msg::kUploadFileOpenFailed),
                  MsgF(msg::kCannotCreateFile, upload.outputPath.c_str(), std::strerror(ENOENT)),
                  Msg(msg::kUploadFailed)}));
}

// The sequence finishes after the erase; the task is done, and the line says nothing was read.
TEST_F(UploadTest, EraseChosenAtTheTableComparisonFinishesWithoutReading) {
    // The reporter's answer to the question that follows a differing table; true chooses the
    // erase.
    reporter.answer = true;
    Device().Handshake(table, "FAIL ACCEPTABLE_PARTITION_CHANGE");
    // After the refused table the host sends "erase auto" and nothing more: neither the space
    // query nor a read command is scripted.
    port->ExpectWrite(Cmd("erase auto")).Reply(Padded("OKAY", 11));

    EXPECT_TRUE(RunUploadFlow(protocol(), upload));
    port->VerifyConsumed();
    EXPECT_TRUE(
        InOrder(reporter.Logs(), {Msg(msg::kErasedAtTableComparison), Msg(msg::kUploadSucceeded)}));
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUploadSucceeded));
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kRequestBuildFailed)), 0);
    EXPECT_FALSE(protocol().HasOutput());
    // The upload counts as succeeded, but no data reached the output path.
    EXPECT_TRUE(test::ReadFile(upload.outputPath).empty());
}

// --- Get-information flow -------------------------------------------------------------------

TEST_F(LoopsTest, GetInfoFlowLeavesTheReplyAsTheResult) {
    session.state.taskMode = task_mode::kGetInfo;
    getInfo.command = "getvar plat";
    Device().Handshake(table);
    // The reply has blanks around it and lower-case letters. The stored result is trimmed and in
    // upper case, so " okay kt48 " becomes "OKAY KT48".
    port->ExpectWrite(Cmd("getvar plat")).Reply(Padded(" okay kt48 ", 500));

    EXPECT_TRUE(RunGetInfoFlow(protocol(), getInfo));
    port->VerifyConsumed();
    EXPECT_EQ(session.state.GetInfoResult(), "OKAY KT48");
    EXPECT_TRUE(
        InOrder(reporter.Logs(), {Msg(msg::kSyncingHandset), Msg(msg::kDeviceWaitingForCommands),
                                  Msg(msg::kInfoReceived), Msg(msg::kQueryReplyReceived)}));
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{50, 90, 100}));
}

// TBoot keeps the table for the job's next session once a sequence that exchanged it has
// finished; after a refusal the next session synchronises again.
TEST_F(LoopsTest, ASequenceThatExchangedTheTableAndFinishedLeavesTBootReady) {
    session.state.taskMode = task_mode::kGetInfo;
    for (const auto& [reply, ready] : {std::pair{"OKAY KT48", true}, {"FAIL NO SUCH KEY", false}}) {
        // Cleared in each round, because the first leaves it true; the second has to show that a
        // refusal does not set it.
        session.state.tbootReady = false;
        protocol().BeginSession();
        // The handshake succeeds in both rounds, so the reply to the query alone decides whether
        // the flag is set.
        Device().Handshake(table);
        port->ExpectWrite(Cmd("getvar plat")).Reply(Padded(reply, 500));

        EXPECT_EQ(RunGetInfoFlow(protocol(), {"getvar plat"}).ok(), ready) << reply;
        port->VerifyConsumed();
        EXPECT_EQ(session.state.tbootReady, ready) << reply;
    }
}

}  // namespace
}  // namespace vz
