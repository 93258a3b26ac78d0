/*
 * Checks how a device session is started, refused, stopped and run to its end, with scripted ports
 * and a made-up device tree in place of hardware. The fixture ties one session to a recorder, a
 * channel and a gate event: the gate is reset while a session holds it and set when it is free.
 * Most tests script the expected port writes or leave the device out, run the session on a thread
 * or directly, join, and then compare recorded events, port calls and shared state. Joining first
 * matters, since the session thread changes that state.
 */
#include "protocol/session_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "support/protocol_helpers.h"

namespace vz {
namespace {

using Kind = RecordingReporter::Event::Kind;

// One loader stage answered right at every step.
void ScriptStage(ScriptedPort& port, const Bytes& data, std::uint32_t address) {
    port.ExpectWrite({0x5A}).Reply({0xA5});
    port.ExpectWrite({0x7A});
    // The address and the size get no scripted reply of their own; the next answer comes after the
    // size. For the 80 bytes of TBoot data the size field is BE32(80).
    port.ExpectWrite(BE32(address));
    port.ExpectWrite(BE32(static_cast<std::uint32_t>(data.size()))).Reply({0xA1});
    port.ExpectWrite(data).Reply({0xA7});
    port.ExpectWrite({0x8A});
    // The address goes out a second time after 0x8A, and the stage ends with the reply to it.
    port.ExpectWrite(BE32(address)).Reply({0xA8});
}

// Log lines as their text, the other calls by name.
std::string Describe(const RecordingReporter::Event& e) {
    // Turning events into strings puts logs and progress calls in one sequence, so that a test can
    // check their order against each other. A progress call with value 0 becomes "progress 0".
    switch (e.kind) {
        case Kind::Log:
            return e.text;
        case Kind::ProgressBegin:
            return "begin";
        case Kind::Progress:
            return "progress " + std::to_string(e.value);
        case Kind::ProgressEnd:
            return "end";
        default:
            return "message " + e.text;
    }
}

// A program folder whose CommEnv.ini knows one device, and a device tree in which that device
// can be attached. The channel's opener hands out the scripted ports only for the device's
// port path.
class SessionWorkerTest : public ::testing::Test {
  protected:
    SessionWorkerTest() {
        tree.WritePidList({"VID_1A2B&PID_0001"});
        table = test::RandomBytes(0x40, 5);
        images.partitionTable.Assign(table);
        images.tloader = test::RandomBytes(100, 1);
        // TBoot is 64 + 80 bytes because the loader sends the data from offset 64 on. The erase
        // test expects just the last 80 bytes on the port.
        images.tboot = test::RandomBytes(64 + 80, 2);
        images.tbootLoadAddress = 0x00080000;
    }
    void AttachDevice() { tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0"); }
    std::string PortPath() const { return tree.PortPath("ttyACM0"); }

    // The lambda keeps the fixture's address and works out the port path at each call, so the
    // fixture must outlive the channel that uses it. A call for another path returns before the
    // scripted opener is reached and uses up none of its ports.
    CUartComm::PortOpener OnlyAtPortPath(const ScriptedPortOpener& scripted) {
        return [this, open = scripted.opener()](const std::string& path, int* error) {
            if (path != PortPath()) {
                if (error) *error = ENOENT;
                // The empty pointer is spelled with its full type because the two returns of a
                // lambda without a declared return type must deduce the same one; a plain nullptr
                // would not compile.
                return std::unique_ptr<platform::SerialPort>();
            }
            return open(path, error);
        };
    }

    // The fields are filled by position, so the order must follow the struct. The 0x20000 is the
    // TLoader address, which the erase test expects in the first stage. Taking the channel as a
    // parameter lets a test build a second session on other ports with the same events and
    // reporter.
    SessionServices Services(CUartComm& c) {
        return SessionServices{reporter, c,       events,      images, tree.programFolder(),
                               {},       0x20000, tree.scope()};
    }

    // Members are initialised in the order of declaration, and the later ones use the earlier: the
    // opener takes the port, the channel takes the opener, and the session takes the channel,
    // events, images and reporter. Keep the session last.
    DeviceTree tree;
    Bytes table;
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{OnlyAtPortPath(opener)};
    SessionEvents events;
    LoadedImages images;
    RecordingReporter reporter;
    DeviceSession session{Services(channel)};
};

// The view's request of an erase or a get-information start.
SessionRequest RequestOf(TaskMode mode) {
    // The selection is empty, which is enough for sessions that are refused or stopped before they
    // send a command. Modes other than erase get the get-information request.
    if (mode == task_mode::kErase) return EraseSelection{};
    return GetInfoRequest{"getvar plat"};
}

// One reason to refuse a start. The two cases set one condition each, so either must be enough
// alone: a gate that is taken, or a free gate with the old thread still running.
struct Refusal {
    const char* name;
    bool gateSignalled;
    bool threadRunning;  // a stopped session whose thread has not returned yet
};

class StartRefusalTest : public SessionWorkerTest, public ::testing::WithParamInterface<Refusal> {};

// The task mode is set to download beforehand, so a refused erase that overwrote it would show.
// The thread must stay unjoinable, the gate must keep the value it had, and the port must not be
// tried.
TEST_P(StartRefusalTest, StartWhileASessionRunsShows221AndNothingElse) {
    if (!GetParam().gateSignalled) events.protocolProcess.Reset();
    session.threadRunning = GetParam().threadRunning;
    session.state.taskMode = task_mode::kDownload;
    std::thread thread;

    EXPECT_FALSE(StartSession(session, RequestOf(task_mode::kErase), thread));
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(session.state.taskMode.load(), task_mode::kDownload);
    EXPECT_EQ(events.protocolProcess.IsSet(), GetParam().gateSignalled);
    const auto recorded = reporter.Events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, Kind::Message);
    EXPECT_EQ(recorded[0].text, Msg(msg::kTaskAlreadyRunning));
    EXPECT_EQ(opener.OpenCount() + opener.FailedOpenCount(), 0);
}

// Every field changed, so that a refusal that let one through shows.
SessionSettings OtherSettings() {
    SessionSettings settings;
    settings.lineSettings = {7, 2, 1, 9600};
    settings.tloaderAddress = 0x1000;
    settings.tbootLoadAddress = 0x2000;
    settings.replyMode = {true, 5};
    settings.verifyAfterWrite = true;
    return settings;
}

// The TBoot load address is compared with the one in the images, since that is where this setting
// lives; the others sit in the services directly.
void ExpectSettings(const SessionServices& s, const SessionSettings& expected) {
    EXPECT_EQ(s.lineSettings.dataBits, expected.lineSettings.dataBits);
    EXPECT_EQ(s.lineSettings.parity, expected.lineSettings.parity);
    EXPECT_EQ(s.lineSettings.stopBits, expected.lineSettings.stopBits);
    EXPECT_EQ(s.lineSettings.baudRate, expected.lineSettings.baudRate);
    EXPECT_EQ(s.tloaderAddress, expected.tloaderAddress);
    EXPECT_EQ(s.images.tbootLoadAddress, expected.tbootLoadAddress);
    EXPECT_EQ(s.replyMode.fast, expected.replyMode.fast);
    EXPECT_EQ(s.replyMode.gapMs, expected.replyMode.gapMs);
    EXPECT_EQ(s.verifyAfterWrite, expected.verifyAfterWrite);
}

// The settings are copied before the attempt and compared field by field afterwards, so a partly
// applied change fails too. Checking the count of events as well as the messages rules out a stray
// log or progress call.
TEST_P(StartRefusalTest, SettingsChangeWhileASessionRunsShows221AndChangesNothing) {
    if (!GetParam().gateSignalled) events.protocolProcess.Reset();
    session.threadRunning = GetParam().threadRunning;
    const SessionSettings before = session.Settings();

    const Status applied = session.ApplySettings(OtherSettings());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.fault(), Fault::BadInput);
    ExpectSettings(session.services, before);
    EXPECT_EQ(reporter.Messages(), std::vector<std::string>{Msg(msg::kTaskAlreadyRunning)});
    EXPECT_EQ(reporter.Events().size(), 1u);
}

// The last argument turns the case name into the end of the test name, which GoogleTest requires
// to be unique and free of spaces and punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, StartRefusalTest,
                         ::testing::Values(Refusal{"GateTaken", false, false},
                                           Refusal{"StoppedThreadStillEnding", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionWorkerTest, SettingsChangeWhenIdleTakesEveryField) {
    const SessionSettings changed = OtherSettings();
    ASSERT_TRUE(session.ApplySettings(changed));
    ExpectSettings(session.services, changed);
    // Settings must read back what ApplySettings stored, so a field handled by only one of the two
    // fails here.
    ExpectSettings(session.services, session.Settings());
    EXPECT_TRUE(reporter.Events().empty());
}

struct StopCase {
    const char* name;
    TaskMode taskMode;
    // The session's own, plus one from each get-information stop (the erase view's stop
    // posts none), whichever session it meets.
    long progressEnds;
};

class StopWhileWaitingTest : public SessionWorkerTest,
                             public ::testing::WithParamInterface<StopCase> {};

// No device is attached, so the session stays in its wait. The test holds back its stops until the
// connecting line is logged, which shows that the thread has got that far.
TEST_P(StopWhileWaitingTest, StopEndsTheWaitWith114ThenProgressZeroAndEnd) {
    const TaskMode mode = GetParam().taskMode;
    std::thread thread;
    ASSERT_TRUE(StartSession(session, RequestOf(mode), thread));
    ASSERT_TRUE(WaitUntil([&] { return Count(reporter.Logs(), Msg(msg::kConnecting)) > 0; }));

    // Another view's stop leaves this session alone.
    StopSession(session, StopRequest::ForView(mode == task_mode::kErase ? task_mode::kGetInfo
                                                                        : task_mode::kErase));
    EXPECT_FALSE(events.protocolProcess.IsSet());
    StopSession(session, StopRequest::ForView(mode));
    thread.join();

    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_FALSE(session.threadRunning.load());
    EXPECT_EQ(opener.OpenCount(), 0);
    const auto recorded = reporter.Events();
    const long ends = std::count_if(recorded.begin(), recorded.end(),
                                    [](const auto& e) { return e.kind == Kind::ProgressEnd; });
    EXPECT_EQ(ends, GetParam().progressEnds);
    // StopSession's own progress end may come at any point; the session's end is fixed.
    std::vector<std::string> sequence;
    for (const auto& e : recorded) sequence.push_back(Describe(e));
    EXPECT_TRUE(
        InOrder(sequence, {"begin", "progress 0", Msg(msg::kConnecting), Msg(msg::kUserQuit),
                           "progress 0", "end", Msg(msg::kTLoaderDownloadFailed)}));
    // The two zeros are the one at the start and the one at the end; a stopped wait reports no
    // progress between them.
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 0}));
}

// Both cases reach 2 by different routes. For Erase, the other view's get-information stop posts
// one end and the session one, while the erase stop adds none. For GetInfo, the erase stop adds
// none, its own stop posts one and the session one.
INSTANTIATE_TEST_SUITE_P(Views, StopWhileWaitingTest,
                         ::testing::Values(StopCase{"Erase", task_mode::kErase, 2},
                                           StopCase{"GetInfo", task_mode::kGetInfo, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

// The promise holds the thread body back until the stop has been posted. The gate and the task
// mode must therefore be set by StartSession, not by the body: a body that took the gate again
// would wipe out the stop and the join would hang.
TEST_F(SessionWorkerTest, AStopBeforeTheThreadGetsGoingIsNotLost) {
    std::promise<void> go;
    // A shared_future can be copied into the lambda and leaves the lambda copyable, which a plain
    // future would not.
    std::shared_future<void> started = go.get_future().share();
    std::thread thread;
    ASSERT_TRUE(StartSession(session, task_mode::kGetInfo, thread, [started](DeviceSession& s) {
        started.wait();
        return SessionThread(s, GetInfoRequest{"getvar plat"});
    }));
    StopSession(session, StopRequest::ForView(task_mode::kGetInfo));
    go.set_value();
    // Without a device the session would wait for one until stopped.
    thread.join();
    EXPECT_FALSE(session.LastResult().ok());
    EXPECT_EQ(session.LastResult().fault(), Fault::Stopped);
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kUserQuit)), 1);
}

// Ctrl-C may come while the task still checks its files, and the station stops units whose
// sessions have not started yet.
TEST_F(SessionWorkerTest, AnOwnersStopHoldsForEveryLaterSessionAndLeavesTheBarToIt) {
    // Unlike a view's stop, this one names no task and sets stopAsked, which stays set when later
    // sessions take the gate. It posts no progress end, so the bar is left to the session.
    StopSession(session, StopRequest::ForOwner());
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_TRUE(events.stopAsked.load());
    EXPECT_TRUE(reporter.Events().empty());

    // Without a device a session that missed the stop would wait for one until stopped.
    auto expectStoppedAtOnce = [&](const char* run) {
        std::vector<std::string> sequence;
        for (const auto& e : reporter.Events()) sequence.push_back(Describe(e));
        EXPECT_TRUE(
            InOrder(sequence, {"begin", "progress 0", Msg(msg::kConnecting), Msg(msg::kUserQuit),
                               "progress 0", "end", Msg(msg::kTLoaderDownloadFailed)}))
            << run;
        EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "end"), 1) << run;
        reporter.Clear();
    };
    for (const TaskMode mode : {task_mode::kErase, task_mode::kGetInfo}) {
        std::thread thread;
        // The start itself still succeeds after an owner's stop; it is the session that ends with
        // the stopped fault.
        ASSERT_TRUE(StartSession(session, RequestOf(mode), thread));
        thread.join();
        ASSERT_FALSE(session.LastResult().ok());
        EXPECT_EQ(session.LastResult().fault(), Fault::Stopped);
        expectStoppedAtOnce(mode == task_mode::kErase ? "erase" : "get information");
    }
    // A thread body run without StartSession takes the gate itself.
    const Status own = SessionThread(session, GetInfoRequest{"getvar plat"});
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.fault(), Fault::Stopped);
    expectStoppedAtOnce("own thread");
    EXPECT_EQ(opener.OpenCount(), 0);
}

// The session is set to download, which matches none of the three requests, and no thread runs.
// The ends counted here therefore come from StopSession itself: one for get-information and
// upload, none for erase.
TEST_F(SessionWorkerTest, StopRemovesTheBarAtOnceEvenWhenNoSessionOfItsViewRuns) {
    const struct {
        TaskMode taskMode;
        long progressEnds;
    } cases[] = {{task_mode::kGetInfo, 1}, {task_mode::kUploadJob, 1}, {task_mode::kErase, 0}};
    for (const auto& c : cases) {
        reporter.Clear();
        session.state.taskMode = task_mode::kDownload;
        StopSession(session, StopRequest::ForView(c.taskMode));
        const auto recorded = reporter.Events();
        EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                                [](const auto& e) { return e.kind == Kind::ProgressEnd; }),
                  c.progressEnds)
            << static_cast<int>(c.taskMode);
        EXPECT_TRUE(events.protocolProcess.IsSet());
    }
}

// The views' Stop and the frames go by the session's task: the job's from its start, then that
// of each command session it runs.
TEST_F(SessionWorkerTest, AJobRunsAsItsTaskThenAsItsRequestsWithTBootNotReadyAtFirst) {
    AttachDevice();
    session.state.tbootReady = true;  // as an earlier job left it
    std::vector<TaskMode> tasks;
    // Starts as true, the opposite of what is expected, so a body that never ran would fail the
    // check.
    bool readyAtStart = true;
    std::thread thread;
    // StartSession sets the task mode and clears tbootReady before the body runs.
    // RunCommandSession then switches the mode to that of its request and does not put it back,
    // which is why the upload mode is still there after the join.
    ASSERT_TRUE(StartSession(session, task_mode::kDownload, thread, [&](DeviceSession& s) {
        tasks.push_back(s.state.taskMode.load());
        readyAtStart = s.state.tbootReady;
        const Status read = RunCommandSession(s, UploadJobFlow{[&](CTBootProtocol& p) {
                                                  tasks.push_back(p.state().taskMode.load());
                                                  return Status{};
                                              }});
        // This body does not go through SessionThread, so it ends the session itself.
        EndSessionThread(s.services);
        return read;
    }));
    thread.join();

    EXPECT_TRUE(session.LastResult().ok());
    EXPECT_FALSE(readyAtStart);
    EXPECT_EQ(tasks, (std::vector<TaskMode>{task_mode::kDownload, task_mode::kUploadJob}));
    EXPECT_EQ(session.state.taskMode.load(), task_mode::kUploadJob);
}

// Its "reboot" ends the TBoot that held the table.
TEST_F(SessionWorkerTest, AFinishedDownloadLeavesTBootNotReady) {
    AttachDevice();
    events.protocolProcess.Reset();  // the download job holds the gate
    test::TempDir dir;
    const Bytes data = test::RandomBytes(0x100, 9);
    tag_downloaditem item;
    item.path = dir.File("ap_cpuap.bin");
    test::WriteFile(item.path, data);
    item.length = 0x100;
    item.command = "compat_write";
    item.partition = "cpuap";
    session.state.tbootReady = true;  // the write goes on without the table
    // The length 0x100 is written in hex without a prefix, as "100", and the device echoes it
    // after DATA before the 256 bytes are sent.
    port->ExpectWrite(Cmd("compat_write cpuap 00000000 100")).Reply(Padded("DATA100", 500));
    port->ExpectWrite(data).Reply(Padded("OKAY", 23));
    port->ExpectWrite(Cmd("reboot")).NoReply();

    EXPECT_TRUE(RunCommandSession(session, DownloadRequest{{item}}));
    port->VerifyConsumed();
    EXPECT_FALSE(session.state.tbootReady);
}

// The session opens the port three times, once for each loader stage and once for the commands, so
// the opener holds three scripts in that order. Bytes sent during the wrong phase would meet the
// wrong script.
TEST_F(SessionWorkerTest, EraseSessionLoadsBothStagesThenRunsTheCommandSession) {
    AttachDevice();
    auto tloaderPort = std::make_shared<ScriptedPort>();
    auto tbootPort = std::make_shared<ScriptedPort>();
    ScriptedPortOpener three({tloaderPort, tbootPort, port});
    CUartComm phases{OnlyAtPortPath(three)};
    DeviceSession erase{Services(phases)};
    const Bytes tloader = images.tloader;
    const Bytes tbootData(images.tboot.begin() + 64, images.tboot.end());
    ScriptStage(*tloaderPort, tloader, 0x20000);
    ScriptStage(*tbootPort, tbootData, 0x00080000);
    ScriptTBootOpening(*port, table);
    port->ExpectWrite(Cmd("erase cpuap")).Reply(Padded("OKAY", 23));

    std::thread thread;
    // The first list holds what to erase. The second also has "nvrofs", yet the port expects an
    // erase of "cpuap" alone.
    ASSERT_TRUE(StartSession(erase, EraseSelection{{"cpuap"}, {"cpuap", "nvrofs"}}, thread));
    thread.join();

    tloaderPort->VerifyConsumed();
    tbootPort->VerifyConsumed();
    port->VerifyConsumed();
    EXPECT_EQ(three.OpenCount(), 3);
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 2, 7, 40, 90, 100}));
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kEraseStarting)), 1);
    // Both buffers are purged before the port is closed, output first.
    EXPECT_EQ(ClosingCalls(*port), (std::vector<PortCall>{PortCall::PurgeOutput,
                                                          PortCall::PurgeInput, PortCall::Close}));
}

TEST_F(SessionWorkerTest, GetInfoWithTBootReadyGoesStraightToTheCommandSession) {
    AttachDevice();
    ScriptTBootOpening(*port, table);
    port->ExpectWrite(Cmd("getvar plat")).Reply(Padded("OKAY KT48", 500));

    std::thread thread;
    ASSERT_TRUE(StartSession(session, task_mode::kGetInfo, thread, [](DeviceSession& s) {
        // Set inside the body because StartSession clears the flag; set before the start, it would
        // be lost and the session would load both stages first.
        s.state.tbootReady = true;  // as an earlier session of the job left it
        return SessionThread(s, GetInfoRequest{"getvar plat"});
    }));
    thread.join();

    port->VerifyConsumed();
    EXPECT_EQ(opener.OpenCount(), 1);
    // The handshake byte is the first write here too, since the command session opens with it even
    // when no loader stage ran.
    EXPECT_EQ(port->Writes().front(), Bytes{0x5A});
    const auto logs = reporter.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), Msg(msg::kGetInfoStarting));
    EXPECT_EQ(Count(logs, Msg(msg::kDownloadProgramStarting)), 0);
    EXPECT_EQ(Count(logs, Msg(msg::kLoadingTBoot)), 0);
    // The result is the reply text without the padding that filled it up to 500 bytes.
    EXPECT_EQ(session.state.GetInfoResult(), "OKAY KT48");
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 50, 90, 100}));
    EXPECT_EQ(reporter.Events().front().kind, Kind::ProgressBegin);
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_TRUE(port->IsClosed());
}

// The port opens but refuses its line settings, so nothing is written. SessionThread is called
// directly, without StartSession, so the tbootReady set here survives and the loader stages are
// skipped.
TEST_F(SessionWorkerTest, FailedConnectPostsNoProgressButTheStartAndFinalZero) {
    AttachDevice();
    session.state.tbootReady = true;
    port->Fail(PortCall::ApplyLineSettings);

    const Status done = SessionThread(session, GetInfoRequest{"getvar plat"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.fault(), Fault::Device);  // not stopped: the port refused its settings
    EXPECT_TRUE(port->Writes().empty());
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 0}));
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_EQ(Count(reporter.Logs(), Msg(msg::kPortSetupFailed)), 1);
    EXPECT_TRUE(events.protocolProcess.IsSet());
}

// An empty flow is refused before connecting: even with the device attached there is no event and
// no attempt to open the port.
TEST_F(SessionWorkerTest, UploadJobSessionWithoutAFlowConnectsNowhere) {
    AttachDevice();
    EXPECT_FALSE(RunCommandSession(session, UploadJobFlow{}));
    EXPECT_TRUE(reporter.Events().empty());
    EXPECT_EQ(opener.OpenCount() + opener.FailedOpenCount(), 0);
}

TEST_F(SessionWorkerTest, UploadJobSessionRunsTheJobsFlowOnTheOpenPort) {
    AttachDevice();
    events.protocolProcess.Reset();  // the upload job holds the gate
    // Noted inside the flow, because the port is closed again by the time RunCommandSession
    // returns.
    bool portWasOpen = false;
    const UploadJobFlow flow{[&](CTBootProtocol& protocol) {
        portWasOpen = protocol.services().channel.IsOpen();
        return Status{};
    }};

    EXPECT_TRUE(RunCommandSession(session, flow));
    EXPECT_TRUE(portWasOpen);
    EXPECT_EQ(reporter.Logs().front(), Msg(msg::kUploadStarting));
    const std::vector<PortCall> calls = port->CallKinds();
    // This must stop the test when there are too few calls, since stepping back three from the end
    // of a shorter vector is undefined.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(
        std::vector(calls.end() - 3, calls.end()),
        (std::vector<PortCall>{PortCall::PurgeOutput, PortCall::PurgeInput, PortCall::Close}));

    // Without the job's flow there is nothing to run.
    EXPECT_FALSE(RunCommandSession(session, UploadJobFlow{}));
}

}  // namespace
}  // namespace vz
