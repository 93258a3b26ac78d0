/*
 * Runs the two boot stages, LoadTLoader and LoadTBoot, against a scripted serial port and checks
 * the bytes sent, the lines logged, the progress, the closing port calls and the returned Status.
 * A StageScript queues the expected writes and their replies on the port, so it has to be applied
 * before the stage runs. The fixture ties port, opener, channel, events, images and reporter
 * together in one SessionServices, and the tests look at those same objects afterwards. A stage
 * that reaches its end empties its image, so a test that loads the same stage again must refill it
 * first.
 */
#include "protocol/boot_rom_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "protocol/error_line.h"
#include "protocol/session_context.h"
#include "support/message_number.h"
#include "support/protocol_helpers.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// The iterator arithmetic is unchecked, so `from` must not exceed the size; a `from` equal to the
// size gives an empty result.
Bytes Tail(const Bytes& bytes, std::size_t from) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

// What the device answers at each step of a stage; a step with a reply either gets the right
// byte, a wrong one, or nothing.
struct StageScript {
    // A copy, so the script still holds the image after the stage has emptied the session's own
    // one.
    Bytes image;
    // Number of bytes at the front of the image that stay on the host: 0 for the TLoader and 64
    // for TBoot. Both the announced length and the data leave them out.
    std::size_t header = 0;
    std::uint32_t address = 0;

    // Scripts every step; the step with the given order (1..7) gets `reply` instead of the
    // right byte, or nothing when `reply` is negative; the script ends there.
    void Write(ScriptedPort& port, int stopAt = 0, int reply = 0) const {
        // An int rather than a byte for the reply, so that -1 stays distinct from the values 0 to
        // 255.
        struct Step {
            Bytes bytes;
            int right;  // -1: no reply
        };
        // The seven writes in the order the host makes them. Orders 1, 4, 5 and 7 have a reply,
        // the other three none. The length counts what follows the header: a TBoot image of 764
        // bytes with a header of 64 announces 700, sent big-endian as 00 00 02 BC.
        const Step steps[] = {
            {{0x5A}, 0xA5},
            {{0x7A}, -1},
            {BE32(address), -1},
            {BE32(static_cast<std::uint32_t>(image.size() - header)), 0xA1},
            {Tail(image, header), 0xA7},
            {{0x8A}, -1},
            {BE32(address), 0xA8},
        };
        // Orders count from 1, so the default `stopAt` of 0 matches no step and the whole sequence
        // gets scripted.
        for (int order = 1; order <= 7; ++order) {
            const Step& step = steps[order - 1];
            port.ExpectWrite(step.bytes);
            if (order == stopAt) {
                if (reply >= 0) {
                    port.Reply({static_cast<std::uint8_t>(reply)});
                } else {
                    port.NoReply();
                }
                // Nothing past this step is scripted, which lets a test compare the number of
                // writes with the order of the step that stopped the stage.
                return;
            }
            if (step.right >= 0) port.Reply({static_cast<std::uint8_t>(step.right)});
        }
    }
};

// Turns message numbers into their texts, keeping the order, so that an expected log can be
// written as a list of numbers.
std::vector<std::string> Texts(std::initializer_list<int> ids) {
    std::vector<std::string> out;
    for (int id : ids) out.push_back(test::MsgNo(id));
    return out;
}

class BootRomStageTest : public ::testing::Test {
  protected:
    // The list names the same ids as the device in the tree, which is how the connect comes to
    // find ttyACM0. The test of the failed connect takes the list away again.
    BootRomStageTest() {
        tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
        tree.WritePidList({"VID_1A2B&PID_0001"});

        // Setting this event later is how a test requests a stop, so it must start out reset.
        events.protocolProcess.Reset();  // a session is running
        // The services are built with address 0; this value has to agree with the one in
        // TLoaderScript, or the third and the last write would not match.
        services.tloaderAddress = 0x20000;
        images.tloader = test::RandomBytes(1000, 1);
        images.tboot = test::RandomBytes(64 + 700, 2);
        // The TBoot address comes with the images, while the TLoader address sits in the services.
        images.tbootLoadAddress = 0x12345678;
    }

    // Both script builders copy the image as it is at the call, so they must be called while it is
    // still loaded; after a finished stage they would script an empty one.
    StageScript TLoaderScript() const { return {images.tloader, 0, 0x20000}; }
    StageScript TBootScript() const { return {images.tboot, 64, 0x12345678}; }

    // The connect lines that precede the steps.
    std::vector<std::string> ConnectLines() const {
        return {Msg(msg::kConnecting), Msg(msg::kDevicePortFound) + tree.PortPath("ttyACM0"),
                Msg(msg::kPortOpened)};
    }
    // Takes `a` by value and appends to that copy, so calls can be nested to build a log from
    // several parts.
    static std::vector<std::string> Join(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // A channel whose first connect gets `port` and the next one `second`.
    struct TwoConnects {
        // Borrows the fixture's reporter, events and images, so logs and emptied images show in
        // the test's own members. The opener and the channel are its own, and the address matches
        // TLoaderScript.
        explicit TwoConnects(BootRomStageTest& t)
            : both({t.port, second}),
              services{t.reporter, channel, t.events,      t.images, t.tree.programFolder(),
                       {},         0x20000, t.tree.scope()} {}

        // Members are built in the order of declaration, not of the initialiser list: `second`
        // must exist before `both` takes it, `both` before the channel, and the channel before the
        // services.
        std::shared_ptr<ScriptedPort> second = std::make_shared<ScriptedPort>();
        ScriptedPortOpener both;
        CUartComm channel{both};
        SessionServices services;
    };

    // Loads the TLoader while another thread sets `event` once the port has seen `writes`
    // writes.
    // The event is set on the writing thread as soon as that many writes were taken, so the
    // stage meets it where the test says, however busy the machine.
    Status LoadTLoaderSettingAfter(std::size_t writes, ManualResetEvent& event) {
        // The hook must be registered before the load, because the load runs on this thread and
        // returns only when the stage has ended.
        port->AfterWrite(writes, [&event] { event.Set(); });
        return LoadTLoader(services);
    }

    DeviceTree tree;
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{opener};
    SessionEvents events;
    LoadedImages images;
    RecordingReporter reporter;
    // Declared after the objects it refers to, so they are built before it and outlive it. The
    // constructor body replaces the address of 0.
    SessionServices services{reporter, channel, events,      images, tree.programFolder(),
                             {},       0,       tree.scope()};
};

TEST_F(BootRomStageTest, TLoaderStageSendsEveryStepAndReleasesTheImage) {
    TLoaderScript().Write(*port);
    // Kept for the comparison below, since a finished stage empties images.tloader.
    const Bytes image = images.tloader;

    ASSERT_TRUE(LoadTLoader(services));
    port->VerifyConsumed();
    const std::vector<Bytes> writes = port->Writes();
    ASSERT_EQ(writes.size(), 7u);
    // The address 0x20000 and the length 1000 = 0x3E8 go out as four bytes each, most significant
    // byte first. The last write repeats the address.
    EXPECT_EQ(writes[2], (Bytes{0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(writes[3], (Bytes{0x00, 0x00, 0x03, 0xE8}));
    EXPECT_EQ(writes[4], image);
    EXPECT_EQ(writes[6], (Bytes{0x00, 0x02, 0x00, 0x00}));

    // The connect's lines stand between the stage's opening lines and its closing ones, so the
    // order shows that the port is opened after the stage has announced itself.
    EXPECT_EQ(reporter.Logs(),
              Join(Join(Texts({124, 126, 130}), ConnectLines()), Texts({133, 131})));
    EXPECT_EQ(reporter.ProgressValues(), std::vector<int>{2});
    // A completed sequence purges both directions twice before the close. A run that ends on a
    // failed sync send purges them once, as the test of the sync repeats shows.
    EXPECT_EQ(
        ClosingCalls(*port),
        (std::vector<PortCall>{PortCall::PurgeOutput, PortCall::PurgeInput, PortCall::PurgeOutput,
                               PortCall::PurgeInput, PortCall::Close}));
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(images.tloader.empty());
}

TEST_F(BootRomStageTest, TBootStageSendsTheImageAfterItsHeader) {
    TBootScript().Write(*port);
    // Taken before the load for the same reason as the TLoader copy: the image is gone afterwards.
    const Bytes data = Tail(images.tboot, 64);

    ASSERT_TRUE(LoadTBoot(services));
    port->VerifyConsumed();
    const std::vector<Bytes> writes = port->Writes();
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes[2], (Bytes{0x12, 0x34, 0x56, 0x78}));
    // 764 bytes less the header of 64 leave 700, which is 0x2BC.
    EXPECT_EQ(writes[3], (Bytes{0x00, 0x00, 0x02, 0xBC}));
    EXPECT_EQ(writes[4], data);

    EXPECT_EQ(reporter.Logs(), Join(Join(Texts({134, 130}), ConnectLines()), Texts({133, 137})));
    EXPECT_EQ(reporter.ProgressValues(), std::vector<int>{7});
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_TRUE(images.tboot.empty());
}

TEST_F(BootRomStageTest, BothStagesInOneSessionConnectEachTime) {
    // Each stage opens and closes a port for itself, so two stages need two scripted ports and
    // give an open count of 2.
    TwoConnects two(*this);
    TLoaderScript().Write(*port);
    TBootScript().Write(*two.second);

    EXPECT_TRUE(LoadTLoader(two.services));
    EXPECT_TRUE(LoadTBoot(two.services));
    EXPECT_EQ(two.both.OpenCount(), 2);
    EXPECT_TRUE(port->IsClosed());
    EXPECT_TRUE(two.second->IsClosed());
}

TEST_F(BootRomStageTest, TooShortTBootImageIsRefusedBeforeConnecting) {
    // 64 is the boundary: an image that is nothing but header leaves 64 - 64 = 0 bytes to send.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
        reporter.Clear();
        images.tboot = test::RandomBytes(size, 3);
        const Status loaded = LoadTBoot(services);
        ASSERT_FALSE(loaded) << size;
        EXPECT_EQ(loaded.fault(), Fault::BadInput);
        EXPECT_EQ(reporter.Logs(), Texts({905})) << size;
    }
    // Checked once after the three rounds, since both counters add up over them: neither a
    // successful nor a failed open took place.
    EXPECT_EQ(opener.OpenCount(), 0);
    EXPECT_EQ(opener.FailedOpenCount(), 0);
}

TEST_F(BootRomStageTest, FailedConnectEndsTheStageWithoutLineOfItsOwn) {
    // Without this file the connect has no ids to look for and fails before a port is opened.
    fs::remove(tree.CommEnvPath());
    const Status loaded = LoadTLoader(services);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.fault(), Fault::BadInput);
    const std::string path = tree.CommEnvPath();
    // The log ends with the connect's own advice; the stage adds no failure line after it, and the
    // image stays loaded for another try.
    EXPECT_EQ(reporter.Logs(),
              Join(Texts({124, 126, 130}),
                   {Msg(msg::kConnecting), MsgF(msg::kDoctorPidListEmpty, path.c_str()),
                    MsgF(msg::kDoctorHowToAddIds, path.c_str())}));
    EXPECT_FALSE(images.tloader.empty());
}

// `step` is the order used by StageScript and must be one that has a reply (1, 4, 5 or 7). `code`
// is the number in the error line, `message` the number of its text.
struct WrongReply {
    BootStage stage;
    int step;
    int code;
    int message;
};

class WrongReplyTest : public BootRomStageTest, public ::testing::WithParamInterface<WrongReply> {};

TEST_P(WrongReplyTest, WrongByteEndsTheStageAtOnceWithItsErrorCode) {
    const WrongReply& c = GetParam();
    const bool tboot = c.stage == BootStage::TBoot;
    // 0x00 is no step's answer (0xA7 to the sync byte has a test of its own).
    (tboot ? TBootScript() : TLoaderScript()).Write(*port, c.step, 0x00);

    const Status loaded = tboot ? LoadTBoot(services) : LoadTLoader(services);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.fault(), Fault::Device);
    port->VerifyConsumed();
    // Each step is one write, so a stage that stops at step 4 has made exactly 4 writes and no
    // repeat of the failed one.
    EXPECT_EQ(port->Writes().size(), static_cast<std::size_t>(c.step));
    EXPECT_EQ(reporter.Logs().back(), ErrorCodeLine(c.code, test::MsgNo(c.message)));
    // An early return keeps the port open and the image loaded.
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_FALSE((tboot ? images.tboot : images.tloader).empty());
}

// The codes follow the order of the replying steps, from 0 for the TLoader and from 100 for TBoot:
// the data step is the third one with a reply, hence 2 and 102.
INSTANTIATE_TEST_SUITE_P(Steps, WrongReplyTest,
                         ::testing::Values(WrongReply{BootStage::TLoader, 1, 0, 106},
                                           WrongReply{BootStage::TLoader, 4, 1, 107},
                                           WrongReply{BootStage::TLoader, 5, 2, 108},
                                           WrongReply{BootStage::TLoader, 7, 3, 109},
                                           WrongReply{BootStage::TBoot, 1, 100, 110},
                                           WrongReply{BootStage::TBoot, 4, 101, 139},
                                           WrongReply{BootStage::TBoot, 5, 102, 316},
                                           WrongReply{BootStage::TBoot, 7, 103, 355}));

// 0xA7 is TBoot's answer to the same byte: the board still runs it and needs a replug.
TEST_F(BootRomStageTest, SyncAnsweredWithA7GivesCode0WithoutRetryAndTheReplugHint) {
    TLoaderScript().Write(*port, 1, 0xA7);

    const Status loaded = LoadTLoader(services);
    EXPECT_FALSE(loaded);
    // One write shows that the sync byte was not repeated.
    EXPECT_EQ(port->Writes().size(), 1u);
    const auto logs = reporter.Logs();
    // The last two lines are read by index below, so the size is asserted first. The error code
    // comes first and the hint last.
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], "错误码0：PC下载工具和BOOTROM同步失败（发送0x5a未回复0xa5)");
    EXPECT_EQ(logs.back(), Msg(msg::kStillInTBoot));
    EXPECT_TRUE(reporter.ProgressValues().empty());
    // What a record and the result banner say is the remedy, with the code and the reply.
    ASSERT_FALSE(loaded);
    // The failure combines the two lines: its text and message are the hint's, while its code is
    // the one from the error line before it.
    EXPECT_EQ(loaded.failure().text, Msg(msg::kStillInTBoot));
    EXPECT_EQ(loaded.failure().message, msg::kStillInTBoot);
    EXPECT_EQ(loaded.failure().code, 0);
    EXPECT_EQ(loaded.failure().reply, "0xA7");
}

// `name` is the command name that must end the 554 line for the step left without a reply.
struct MissingReply {
    BootStage stage;
    int step;
    const char* name;
};

class MissingReplyTest : public BootRomStageTest,
                         public ::testing::WithParamInterface<MissingReply> {};

TEST_P(MissingReplyTest, NoReplyGives554WithTheStepName) {
    const MissingReply& c = GetParam();
    const bool tboot = c.stage == BootStage::TBoot;
    (tboot ? TBootScript() : TLoaderScript()).Write(*port, c.step, -1);

    // The script passed -1 as the reply, so the write at this step succeeds and nothing comes
    // back.
    const Status loaded = tboot ? LoadTBoot(services) : LoadTLoader(services);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.fault(), Fault::Device);
    // Not even the first run's sync repeats answer a missing reply.
    EXPECT_EQ(port->Writes().size(), static_cast<std::size_t>(c.step));
    EXPECT_EQ(reporter.Logs().back(),
              std::string("错误码554：未收到UE侧响应(端口异常或者UE侧未回应),当前命令:") + c.name);
}

// Four cases over two stages are enough to reach every step that has a reply: 1 and 4 with the
// TLoader, 5 and 7 with TBoot.
INSTANTIATE_TEST_SUITE_P(Steps, MissingReplyTest,
                         ::testing::Values(MissingReply{BootStage::TLoader, 1, "CMD_SYNC_BYTE"},
                                           MissingReply{BootStage::TLoader, 4, "CMD_LEN"},
                                           MissingReply{BootStage::TBoot, 5, "CMD_DATA_TLTB"},
                                           MissingReply{BootStage::TBoot, 7, "CMD_ADDR_AGAIN"}));

TEST_F(BootRomStageTest, OnlyTheFirstRunRepeatsAFailedSyncSend) {
    TwoConnects two(*this);
    const Bytes image = images.tloader;

    // Three sync sends fail and the fourth, the first write of the full script, gets through. The
    // log must therefore hold three write errors although the stage succeeds.
    for (int i = 0; i < 3; ++i) port->ExpectWrite({0x5A}, 0);
    TLoaderScript().Write(*port);
    ASSERT_TRUE(LoadTLoader(two.services));
    port->VerifyConsumed();
    std::vector<std::string> logs = reporter.Logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), Msg(msg::kPortWriteError)), 3);

    reporter.Clear();
    // The successful first run emptied the image, so it is put back before the second run in the
    // same session.
    images.tloader = image;
    // One failed send is enough to end the second run, because the repeats belonged to the first.
    two.second->ExpectWrite({0x5A}, 0);
    EXPECT_FALSE(LoadTLoader(two.services));
    two.second->VerifyConsumed();
    EXPECT_EQ(two.second->Writes().size(), 1u);
    logs = reporter.Logs();
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], Msg(msg::kPortWriteError));
    EXPECT_EQ(logs.back(), Msg(msg::kTLoaderFailed));
    // The loop's own end: one purge, closed, image released.
    EXPECT_EQ(
        ClosingCalls(*two.second),
        (std::vector<PortCall>{PortCall::PurgeOutput, PortCall::PurgeInput, PortCall::Close}));
    EXPECT_TRUE(images.tloader.empty());
}

TEST_F(BootRomStageTest, EachSessionHasItsOwnFirstRun) {
    TwoConnects two(*this);
    port->ExpectWrite({0x5A}, 0);
    TLoaderScript().Write(*port);
    ASSERT_TRUE(LoadTLoader(two.services));

    // Another session's engines have not run yet: its first sync still gets the repeats.
    auto other = std::make_shared<ScriptedPort>();
    ScriptedPortOpener otherOpener{other};
    CUartComm otherChannel{otherOpener};
    SessionServices otherServices{reporter, otherChannel, events,      images, tree.programFolder(),
                                  {},       0x20000,      tree.scope()};
    // Refilled before the script is written, because TLoaderScript copies whatever the image holds
    // at that moment.
    images.tloader = test::RandomBytes(1000, 1);
    other->ExpectWrite({0x5A}, 0);
    TLoaderScript().Write(*other);
    EXPECT_TRUE(LoadTLoader(otherServices));
    other->VerifyConsumed();
}

TEST_F(BootRomStageTest, RepeatsUnusedByAnEarlyEndedFirstRunAreNotCarriedOver) {
    TwoConnects two(*this);
    // The wrong byte ends the first run at its first step, before any repeat was needed. An early
    // return leaves the image loaded, so the second run needs no refill.
    TLoaderScript().Write(*port, 1, 0x00);
    ASSERT_FALSE(LoadTLoader(two.services));

    // If the unused repeats were carried over, the sync byte would be sent again and the write
    // count would no longer fit the script.
    two.second->ExpectWrite({0x5A}, 0);
    EXPECT_FALSE(LoadTLoader(two.services));
    two.second->VerifyConsumed();
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kTLoaderFailed));
}

TEST_F(BootRomStageTest, RetryArmOfOneStageDoesNotAffectTheOther) {
    // The TLoader engine's first run uses up its arm; the TBoot engine still has its own.
    port->ExpectWrite({0x5A}, 0);
    TLoaderScript().Write(*port);
    ASSERT_TRUE(LoadTLoader(services));

    auto second = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener2{second};
    CUartComm channel2{opener2};
    // The address of 0 does no harm here, as TBoot's address is taken from the images.
    SessionServices s{reporter, channel2, events,      images, tree.programFolder(),
                      {},       0,        tree.scope()};
    second->ExpectWrite({0x5A}, 0);
    TBootScript().Write(*second);
    EXPECT_TRUE(LoadTBoot(s));
    second->VerifyConsumed();
}

TEST_F(BootRomStageTest, FailedSendOfStepWithoutReplyIsLoggedAndPassedOver) {
    // Written out by hand because StageScript has no way to let a send fail. The failing step is
    // the second, which expects no reply, so the sequence goes on and one write error is logged.
    port->ExpectWrite({0x5A}).Reply({0xA5});
    port->ExpectWrite({0x7A}, 0);
    port->ExpectWrite(BE32(0x20000));
    port->ExpectWrite(BE32(1000)).Reply({0xA1});
    port->ExpectWrite(images.tloader).Reply({0xA7});
    port->ExpectWrite({0x8A});
    port->ExpectWrite(BE32(0x20000)).Reply({0xA8});

    EXPECT_TRUE(LoadTLoader(services));
    const std::vector<std::string> logs = reporter.Logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), Msg(msg::kPortWriteError)), 1);
    EXPECT_EQ(logs.back(), Msg(msg::kTLoaderDone));
}

TEST_F(BootRomStageTest, StopRequestDuringDataStepEndsAtTheNextRound) {
    // The reply is the right one, so the stop request alone keeps the sixth write from going out.
    TLoaderScript().Write(*port, 5, 0xA7);

    const Status loaded = LoadTLoaderSettingAfter(5, events.protocolProcess);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.fault(), Fault::Stopped);
    EXPECT_EQ(port->Writes().size(), 5u);
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
    EXPECT_FALSE(images.tloader.empty());
}

// The stop cuts the wait for the image's reply short; that is no missing reply.
TEST_F(BootRomStageTest, StopRequestDuringDataStepWithoutReplyEndsWithTheStoppedLine) {
    TLoaderScript().Write(*port, 5, -1);

    EXPECT_FALSE(LoadTLoaderSettingAfter(5, events.protocolProcess));
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
    // The code's own line, not "554" anywhere: a temporary folder's name may hold those digits.
    const std::string missingReply = ErrorCodeLine(554, "");
    for (const std::string& line : reporter.Logs())
        EXPECT_FALSE(line.starts_with(missingReply)) << line;
}

TEST_F(BootRomStageTest, ExitEventEndsTheStageWith114) {
    TLoaderScript().Write(*port, 1, 0xA5);

    // Uses appExit in place of protocolProcess; the outcome is the same fault and the same last
    // line, here after the first step.
    const Status loaded = LoadTLoaderSettingAfter(1, events.appExit);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.fault(), Fault::Stopped);
    EXPECT_EQ(port->Writes().size(), 1u);
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
}

TEST(ErrorCodeLine, FillsCodeAndMessage) {
    EXPECT_EQ(ErrorCodeLine(554, "x"), "错误码554：x");
    // The message is put in as it stands: percent signs in it are not read as a format.
    EXPECT_EQ(ErrorCodeLine(0, "%s%d"), "错误码0：%s%d");
}

}  // namespace
}  // namespace vz
