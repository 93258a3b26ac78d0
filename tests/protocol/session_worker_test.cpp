#include "protocol/session_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "support/recording_reporter.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::PortCall;
using test::RecordingReporter;
using test::ScriptedPort;
using test::ScriptedPortOpener;
using Kind = RecordingReporter::Event::Kind;

Bytes Cmd(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Filled up to the receive capacity, so that the read returns at once.
Bytes Padded(std::string_view text, std::size_t capacity) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(std::max(capacity, bytes.size()), 0);
    return bytes;
}

Bytes BE32(std::uint32_t value) {
    Bytes out(4);
    StoreBE32(out.data(), value);
    return out;
}

void ScriptHandshake(ScriptedPort& port, const Bytes& table) {
    port.ExpectWrite({0x5A}).Reply({0xA7});
    port.ExpectWrite(Cmd(Format("set partitions %X", static_cast<unsigned>(table.size()))))
        .Reply(Padded("OKAY RECV_TABLES", 17));
    port.ExpectWrite(table).Reply(Padded("OKAY", 35));
}

// One loader stage answered right at every step.
void ScriptStage(ScriptedPort& port, const Bytes& data, std::uint32_t address) {
    port.ExpectWrite({0x5A}).Reply({0xA5});
    port.ExpectWrite({0x7A});
    port.ExpectWrite(BE32(address));
    port.ExpectWrite(BE32(static_cast<std::uint32_t>(data.size()))).Reply({0xA1});
    port.ExpectWrite(data).Reply({0xA7});
    port.ExpectWrite({0x8A});
    port.ExpectWrite(BE32(address)).Reply({0xA8});
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return ::testing::AssertionFailure() << "missing or out of order: " << line;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Log lines as their text, the other calls by name.
std::string Describe(const RecordingReporter::Event& e) {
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

std::vector<PortCall> ClosingCalls(const ScriptedPort& port) {
    const std::vector<PortCall> kinds = port.CallKinds();
    std::size_t last = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == PortCall::Write || kinds[i] == PortCall::ReadUpTo) last = i + 1;
    }
    return {kinds.begin() + static_cast<std::ptrdiff_t>(last), kinds.end()};
}

// A program folder whose CommEnv.ini knows one device, and a device tree below the same
// folder in which that device can be attached. The channel's opener hands out the scripted
// ports only for the device's port path.
class SessionWorkerTest : public ::testing::Test {
  protected:
    SessionWorkerTest() {
        ResetBootRomStagesForTest();
        ::setenv("VEZODEVIRU_DEVICE_ROOT", dir.path().c_str(), 1);
        fs::create_directories(dir.File("config"));
        test::WriteFile(dir.File("config/CommEnv.ini"), "[PID_LIST]\nVID_1A2B&PID_0001\n");
        table = test::RandomBytes(0x40, 5);
        images.partitionTable.Assign(table);
        images.tloader = test::RandomBytes(100, 1);
        images.tboot = test::RandomBytes(64 + 80, 2);
        images.tbootLoadAddress = 0x00080000;
        session.inputs.getInfoCommandText = "getvar plat";
    }
    ~SessionWorkerTest() override { ::unsetenv("VEZODEVIRU_DEVICE_ROOT"); }

    void AttachDevice() {
        const fs::path device = fs::path(dir.path()) / "sys/bus/usb/devices/1-1";
        fs::create_directories(device / "1-1:1.0/tty/ttyACM0");
        test::WriteFile((device / "idVendor").string(), "1a2b\n");
        test::WriteFile((device / "idProduct").string(), "0001\n");
        fs::create_directories(dir.File("dev"));
        test::WriteFile(PortPath(), std::string_view{});
    }
    std::string PortPath() const { return dir.File("dev/ttyACM0"); }

    CUartComm::PortOpener OnlyAtPortPath(const ScriptedPortOpener& scripted) {
        return [this, open = scripted.opener()](const std::string& path, int* error) {
            if (path != PortPath()) {
                if (error) *error = ENOENT;
                return std::unique_ptr<platform::SerialPort>();
            }
            return open(path, error);
        };
    }

    SessionServices Services(CUartComm& c) {
        return SessionServices{reporter, c, events, images, dir.path(), {}, 0x20000};
    }

    test::TempDir dir;
    Bytes table;
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{OnlyAtPortPath(opener)};
    SessionEvents events;
    LoadedImages images;
    RecordingReporter reporter;
    DeviceSession session{Services(channel)};
};

struct Refusal {
    const char* name;
    bool gateSignalled;
    bool threadRunning;  // a stopped session whose thread has not returned yet
};

class StartRefusalTest : public SessionWorkerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StartRefusalTest, StartWhileASessionRunsShows221AndNothingElse) {
    if (!GetParam().gateSignalled) events.protocolProcess.Reset();
    session.threadRunning = GetParam().threadRunning;
    session.inputs.taskMode = task_mode::kDownload;
    std::thread thread;

    EXPECT_FALSE(StartSession(session, task_mode::kErase, thread));
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(session.inputs.taskMode.load(), task_mode::kDownload);
    EXPECT_EQ(events.protocolProcess.IsSet(), GetParam().gateSignalled);
    const auto recorded = reporter.Events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, Kind::Message);
    EXPECT_EQ(recorded[0].text, Msg(221));
    EXPECT_EQ(opener.OpenCount() + opener.FailedOpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, StartRefusalTest,
                         ::testing::Values(Refusal{"GateTaken", false, false},
                                           Refusal{"StoppedThreadStillEnding", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct StopCase {
    const char* name;
    int taskMode;
    long progressEnds;  // the erase view's stop posts no progress end of its own
};

class StopWhileWaitingTest : public SessionWorkerTest,
                             public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileWaitingTest, StopEndsTheWaitWith114ThenProgressZeroAndEnd) {
    const int mode = GetParam().taskMode;
    std::thread thread;
    ASSERT_TRUE(StartSession(session, mode, thread));
    ASSERT_TRUE(WaitUntil([&] { return Count(reporter.Logs(), Msg(113)) > 0; }));

    // Another view's stop leaves this session alone.
    StopSession(session, mode == task_mode::kErase ? task_mode::kGetInfo : task_mode::kErase);
    EXPECT_FALSE(events.protocolProcess.IsSet());
    StopSession(session, mode);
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
    EXPECT_TRUE(InOrder(
        sequence, {"begin", "progress 0", Msg(113), Msg(114), "progress 0", "end", Msg(400)}));
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Views, StopWhileWaitingTest,
                         ::testing::Values(StopCase{"Erase", task_mode::kErase, 1},
                                           StopCase{"GetInfo", task_mode::kGetInfo, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionWorkerTest, EraseSessionLoadsBothStagesThenRunsTheCommandSession) {
    AttachDevice();
    auto tloaderPort = std::make_shared<ScriptedPort>();
    auto tbootPort = std::make_shared<ScriptedPort>();
    ScriptedPortOpener three({tloaderPort, tbootPort, port});
    CUartComm phases{OnlyAtPortPath(three)};
    DeviceSession erase{Services(phases)};
    erase.inputs.erase = {{"cpuap"}, {"cpuap", "nvrofs"}};
    const Bytes tloader = images.tloader;
    const Bytes tbootData(images.tboot.begin() + 64, images.tboot.end());
    ScriptStage(*tloaderPort, tloader, 0x20000);
    ScriptStage(*tbootPort, tbootData, 0x00080000);
    ScriptHandshake(*port, table);
    port->ExpectWrite(Cmd("erase cpuap")).Reply(Padded("OKAY", 23));

    std::thread thread;
    ASSERT_TRUE(StartSession(erase, task_mode::kErase, thread));
    thread.join();

    tloaderPort->VerifyConsumed();
    tbootPort->VerifyConsumed();
    port->VerifyConsumed();
    EXPECT_EQ(three.OpenCount(), 3);
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_TRUE(erase.inputs.erase.chosen.empty());
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 2, 7, 40, 90, 100}));
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_EQ(Count(reporter.Logs(), Msg(142)), 1);
    EXPECT_EQ(ClosingCalls(*port), (std::vector<PortCall>{PortCall::PurgeOutput,
                                                          PortCall::PurgeInput, PortCall::Close}));
}

TEST_F(SessionWorkerTest, GetInfoWithTBootReadyGoesStraightToTheCommandSession) {
    AttachDevice();
    session.inputs.tbootReady = 1;
    ScriptHandshake(*port, table);
    port->ExpectWrite(Cmd("getvar plat")).Reply(Padded("OKAY KT48", 500));

    std::thread thread;
    ASSERT_TRUE(StartSession(session, task_mode::kGetInfo, thread));
    thread.join();

    port->VerifyConsumed();
    EXPECT_EQ(opener.OpenCount(), 1);
    EXPECT_EQ(port->Writes().front(), Bytes{0x5A});
    const auto logs = reporter.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), Msg(143));
    EXPECT_EQ(Count(logs, Msg(124)), 0);
    EXPECT_EQ(Count(logs, Msg(134)), 0);
    EXPECT_EQ(session.inputs.GetInfoResult(), "OKAY KT48");
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 50, 90, 100}));
    EXPECT_EQ(reporter.Events().front().kind, Kind::ProgressBegin);
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_TRUE(events.protocolProcess.IsSet());
    EXPECT_TRUE(port->IsClosed());
}

TEST_F(SessionWorkerTest, FailedConnectPostsNoProgressButTheStartAndFinalZero) {
    AttachDevice();
    session.inputs.tbootReady = 1;
    session.inputs.taskMode = task_mode::kGetInfo;
    port->Fail(PortCall::ApplyLineSettings);

    EXPECT_EQ(SessionThread(session), 0);
    EXPECT_TRUE(port->Writes().empty());
    EXPECT_EQ(reporter.ProgressValues(), (std::vector<int>{0, 0}));
    EXPECT_EQ(reporter.Events().back().kind, Kind::ProgressEnd);
    EXPECT_EQ(Count(reporter.Logs(), Msg(331)), 1);
    EXPECT_TRUE(events.protocolProcess.IsSet());
}

TEST_F(SessionWorkerTest, CommandSessionOfAModeWithoutOneConnectsNowhere) {
    AttachDevice();
    session.inputs.taskMode = task_mode::kMergeSplit;
    EXPECT_FALSE(RunCommandSession(session));
    EXPECT_TRUE(reporter.Events().empty());
    EXPECT_EQ(opener.OpenCount() + opener.FailedOpenCount(), 0);
}

TEST_F(SessionWorkerTest, UploadJobSessionRunsTheJobsFlowOnTheOpenPort) {
    AttachDevice();
    events.protocolProcess.Reset();  // the upload job holds the gate
    session.inputs.taskMode = task_mode::kUploadJob;
    bool portWasOpen = false;
    const UploadJobFlow flow = [&](CTBootProtocol& protocol) {
        portWasOpen = protocol.services().channel.IsOpen();
        return true;
    };

    EXPECT_TRUE(RunCommandSession(session, flow));
    EXPECT_TRUE(portWasOpen);
    EXPECT_EQ(reporter.Logs().front(), Msg(141));
    const std::vector<PortCall> calls = port->CallKinds();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(
        std::vector(calls.end() - 3, calls.end()),
        (std::vector<PortCall>{PortCall::PurgeOutput, PortCall::PurgeInput, PortCall::Close}));

    // Without the job's flow there is nothing to run.
    EXPECT_FALSE(RunCommandSession(session));
}

}  // namespace
}  // namespace vz
