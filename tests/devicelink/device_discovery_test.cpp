/*
 * Finds a serial device by its USB identifiers in a made-up device tree, then connects to it
 * through a scripted port. FindDevicePort does the plain lookup; ConnectDevice closes an open
 * port, reads the identifier list, waits for a device, opens its port with retries and sets it up.
 * The tests follow that path from step to step, comparing the reported lines and the calls the
 * port received. Helper threads plug in devices or set the stop and exit events while
 * ConnectDevice blocks the test's own thread.
 */
#include "devicelink/device_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "support/protocol_helpers.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

struct Listed {
    std::vector<std::string> pidList;
    std::string expectedTty;  // empty: nothing found
};

class FindDevicePortTest : public ::testing::TestWithParam<Listed> {};

TEST_P(FindDevicePortTest, FirstListedIdentifierOfAnAttachedDeviceWins) {
    DeviceTree tree;
    // The first two devices share a vendor and differ only in the product, so a match on the
    // vendor alone would pick the wrong one. The tree spells its identifiers in lower case and
    // most lists in upper case, so letter case must not matter.
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    tree.AddDevice("1-2", "1a2b", "00c2", "ttyACM1");
    tree.AddDevice("2-1", "3c4d", "0003", "ttyUSB0");

    const std::optional<FoundPort> found = FindDevicePort(GetParam().pidList, tree.root());
    if (GetParam().expectedTty.empty()) {
        EXPECT_FALSE(found.has_value());
    } else {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->portPath, tree.PortPath(GetParam().expectedTty));
    }
}

// An identifier without a device is skipped: with VID_9999 first and VID_3C4D second, the second
// decides and gives ttyUSB0. The last cases are near misses. PID_000 is only the beginning of 0001
// and must not match, nor may a vendor without a product or text around the identifier.
INSTANTIATE_TEST_SUITE_P(
    Lists, FindDevicePortTest,
    ::testing::Values(Listed{{"VID_1A2B&PID_0001"}, "ttyACM0"},
                      // List order beats the order of the device folders.
                      Listed{{"VID_3C4D&PID_0003", "VID_1A2B&PID_0001"}, "ttyUSB0"},
                      Listed{{"VID_1A2B&PID_00C2", "VID_1A2B&PID_0001"}, "ttyACM1"},
                      Listed{{"vid_1a2b&pid_00c2"}, "ttyACM1"},
                      Listed{{"VID_9999&PID_0001", "VID_3C4D&PID_0003"}, "ttyUSB0"},
                      Listed{{"VID_9999&PID_9999"}, ""},
                      // The whole line is the identifier.
                      Listed{{"Device=VID_1A2B&PID_0001"}, ""}, Listed{{"VID_1A2B&PID_0001=1"}, ""},
                      Listed{{"VID_1A2B&PID_000"}, ""}, Listed{{"VID_1A2B"}, ""}, Listed{{}, ""}));

TEST(FindDevicePort, EmptyDeviceTreeFindsNothing) {
    DeviceTree tree;
    EXPECT_FALSE(FindDevicePort({"VID_1A2B&PID_0001"}, tree.root()).has_value());
}

// Counts both texts of the blinking line. Tests use it to act after a certain number of blinks
// rather than after a guessed time.
int CountWaitingLines(const RecordingReporter& reporter) {
    int count = 0;
    for (const auto& event : reporter.Events()) {
        if (event.kind == RecordingReporter::Event::Kind::Log &&
            (event.text == Msg(msg::kNoDeviceWaiting) ||
             event.text == Msg(msg::kNoDeviceWaitingDots))) {
            ++count;
        }
    }
    return count;
}

class ConnectDeviceTest : public ::testing::Test {
  protected:
    ConnectDeviceTest() {
        tree.WritePidList({"VID_1A2B&PID_0001"});
        // A set protocolProcess is read as a request to stop, so without this the connect would
        // not wait for a device.
        events.protocolProcess.Reset();  // a session is running
    }

    Status Connect(const std::string& usbPortPath = {}) {
        // An empty usbPortPath leaves the session unbound, so any device on the identifier list
        // may be taken.
        return ConnectDevice(channel, settings, tree.programFolder(),
                             DeviceScope{tree.root(), usbPortPath}, events, reporter);
    }
    // Connect fails with fault.
    void ExpectFailure(Fault fault, const std::string& usbPortPath = {}) {
        const Status connected = Connect(usbPortPath);
        // A failed ASSERT leaves only this helper, not the calling test, whose later checks still
        // run.
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.fault(), fault);
    }

    DeviceTree tree;
    // Shared, so a test can still look at the port after the channel has closed it. The order of
    // these members matters: the opener is built from the port and the channel from the opener.
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener{port};
    CUartComm channel{opener};
    LineSettings settings;
    SessionEvents events;
    RecordingReporter reporter;
};

TEST_F(ConnectDeviceTest, AttachedDeviceIsOpenedConfiguredAndPurgedWithoutWaitingLine) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    settings.baudRate = 921600;

    ASSERT_TRUE(Connect());
    // Compares the whole log, so a single waiting line would fail the test.
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{Msg(msg::kConnecting),
                                        Msg(msg::kDevicePortFound) + tree.PortPath("ttyACM0"),
                                        Msg(msg::kPortOpened)}));
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_EQ(channel.PortName(), tree.PortPath("ttyACM0"));
    EXPECT_EQ(opener.OpenedPaths(), std::vector<std::string>{tree.PortPath("ttyACM0")});
    // Exactly one set-up pass is expected: settings, timeouts, then a purge of each direction,
    // with no step repeated.
    ASSERT_EQ(port->AppliedSettings().size(), 1u);
    EXPECT_EQ(port->AppliedSettings()[0].baudRate, 921600u);
    EXPECT_EQ(port->CountCalls(PortCall::ApplyTimeouts), 1u);
    EXPECT_EQ(port->CountCalls(PortCall::PurgeInput), 1u);
    EXPECT_EQ(port->CountCalls(PortCall::PurgeOutput), 1u);
}

struct Binding {
    std::string usbPortPath;  // empty: unbound
    std::string expectedTty;  // empty: refused with the devices listed
};

class BindingTest : public ConnectDeviceTest, public ::testing::WithParamInterface<Binding> {};

// Two known devices and one unknown: an unbound session cannot tell which is meant and
// refuses before it opens anything; a bound one takes only the device at its port path.
TEST_P(BindingTest, PortPathChoosesTheDeviceAndUnboundRefusesTwo) {
    tree.AddDevice("1-1.1", "1a2b", "0001", "ttyACM0");
    tree.AddDevice("1-1.2", "1a2b", "0001", "ttyACM1");
    tree.AddDevice("1-1.3", "3c4d", "0003", "ttyUSB0");
    const Status connected = Connect(GetParam().usbPortPath);
    if (GetParam().expectedTty.empty()) {
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.fault(), Fault::BadInput);
        // The refusal has to come before any open, because opening a port could already disturb a
        // device that was not meant.
        EXPECT_TRUE(opener.OpenedPaths().empty());
        // Only the two devices on the identifier list are named. The third, at 1-1.3, has another
        // identifier and cannot be meant.
        const std::string names =
            "1-1.1 (" + tree.PortPath("ttyACM0") + "), 1-1.2 (" + tree.PortPath("ttyACM1") + ")";
        EXPECT_EQ(reporter.Logs(),
                  (std::vector<std::string>{Msg(msg::kConnecting),
                                            MsgF(msg::kSeveralDevices, names.c_str())}));
    } else {
        ASSERT_TRUE(connected);
        EXPECT_EQ(opener.OpenedPaths(),
                  std::vector<std::string>{tree.PortPath(GetParam().expectedTty)});
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, BindingTest,
                         ::testing::Values(Binding{"", ""}, Binding{"1-1.1", "ttyACM0"},
                                           Binding{"1-1.2", "ttyACM1"}));

TEST_F(ConnectDeviceTest, BoundSessionWaitsForItsPortAndIgnoresOthers) {
    // This device is on the identifier list and would be opened by an unbound session, but it sits
    // at another port path than the one asked for.
    tree.AddDevice("1-1.1", "1a2b", "0001", "ttyACM0");
    std::thread plug([this] {
        // Gives Connect time to find its port path empty and start waiting before the device
        // appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tree.AddDevice("1-1.4", "1a2b", "0001", "ttyACM5");
    });
    const Status connected = Connect("1-1.4");
    // Joined before the ASSERT, since a failed one returns from the test, and destroying a thread
    // that is still joinable ends the whole process. The other tests with helper threads keep the
    // same order.
    plug.join();
    ASSERT_TRUE(connected);
    EXPECT_EQ(opener.OpenedPaths(), std::vector<std::string>{tree.PortPath("ttyACM5")});
}

TEST_F(ConnectDeviceTest, PortHeldByAnotherProgramIsLeftAloneAtOnce) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    // An opener that reports the port as in use and returns none. Other open failures are retried;
    // this one ends the connect with its own line.
    CUartComm busy{[](const std::string&, int* error) -> std::unique_ptr<platform::SerialPort> {
        *error = platform::kPortInUse;
        return nullptr;
    }};
    EXPECT_FALSE(
        ConnectDevice(busy, settings, tree.programFolder(), tree.scope(), events, reporter));
    EXPECT_EQ(reporter.Logs().back(), MsgF(msg::kPortBusy, tree.PortPath("ttyACM0").c_str()));
}

TEST_F(ConnectDeviceTest, PortOpenFromEarlierPhaseIsClosedFirst) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    auto first = std::make_shared<ScriptedPort>();
    // Hands out its ports in order: first goes to the open below, port to the one ConnectDevice
    // makes after closing the earlier port.
    ScriptedPortOpener twoPorts({first, port});
    CUartComm twoPortChannel{twoPorts};
    ASSERT_TRUE(twoPortChannel.Open("earlier"));

    ASSERT_TRUE(ConnectDevice(twoPortChannel, settings, tree.programFolder(), tree.scope(), events,
                              reporter));
    EXPECT_TRUE(first->IsClosed());
    EXPECT_FALSE(port->IsClosed());
}

TEST_F(ConnectDeviceTest, PortThatCannotBeClosedEndsWithoutLine) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    ASSERT_TRUE(channel.Open("earlier"));
    // Makes the next close fail. Closing comes before the search, so the log ends after the
    // connecting line although a device is attached.
    port->Fail(PortCall::Close, 1);

    ExpectFailure(Fault::Device);
    EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kConnecting)});
}

// Without ids nothing can ever be found: the lines say where the ids go.
TEST_F(ConnectDeviceTest, MissingOrEmptyPidListEndsSayingWhereIdsGo) {
    // A device is attached, so nothing but the lack of identifiers can make these connects fail.
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    tree.WritePidList({});
    ExpectFailure(Fault::BadInput);
    // Now the file itself is missing, which must be reported just like an empty list.
    fs::remove(tree.CommEnvPath());
    ExpectFailure(Fault::BadInput);
    const std::string path = tree.CommEnvPath();
    const std::vector<std::string> once{Msg(msg::kConnecting),
                                        MsgF(msg::kDoctorPidListEmpty, path.c_str()),
                                        MsgF(msg::kDoctorHowToAddIds, path.c_str())};
    // The reporter keeps the lines of both connects, so the same three lines are expected twice in
    // a row.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(reporter.Logs(), twice);
    EXPECT_EQ(opener.OpenCount(), 0);
}

TEST_F(ConnectDeviceTest, ExitEventBeforeWaitingEndsWithoutLine) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    // An application exit ends silently, while a stop request from the user adds a closing line.
    events.appExit.Set();
    ExpectFailure(Fault::Stopped);
    EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kConnecting)});
}

TEST_F(ConnectDeviceTest, WaitingLineBlinksOnOneReplacedLineUntilStopRequest) {
    std::thread stopper([this] {
        // Sets the stop request after the third waiting line, whichever text that line has.
        EXPECT_TRUE(WaitUntil([this] { return CountWaitingLines(reporter) >= 3; }));
        events.protocolProcess.Set();
    });
    const Status connected = Connect();
    stopper.join();

    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.fault(), Fault::Stopped);
    const auto logged = reporter.Events();
    // One connecting line, three waiting lines and the closing line. The stop must therefore take
    // effect before a fourth blink.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0].text, Msg(msg::kConnecting));
    EXPECT_EQ(logged[1].text, Msg(msg::kNoDeviceWaitingDots));
    EXPECT_EQ(logged[2].text, Msg(msg::kNoDeviceWaiting));
    EXPECT_EQ(logged[3].text, Msg(msg::kNoDeviceWaitingDots));
    // Replace mode makes each blink overwrite the one before. The closing line uses New and so
    // leaves the last blink standing.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(logged[i].value, static_cast<int>(LineMode::Replace)) << i;
    }
    EXPECT_EQ(logged[4].text, Msg(msg::kUserQuit));
    EXPECT_EQ(logged[4].value, static_cast<int>(LineMode::New));
}

TEST_F(ConnectDeviceTest, ExitEventWhileWaitingEndsWithoutLine) {
    std::thread closer([this] {
        EXPECT_TRUE(WaitUntil([this] { return CountWaitingLines(reporter) >= 1; }));
        events.appExit.Set();
    });
    const Status connected = Connect();
    closer.join();

    EXPECT_FALSE(connected);
    const std::vector<std::string> logs = reporter.Logs();
    // The text with dots comes first, so this is the first blink, with nothing added after the
    // exit.
    EXPECT_EQ(logs.back(), Msg(msg::kNoDeviceWaitingDots));
}

TEST_F(ConnectDeviceTest, DevicePluggedInWhileWaitingIsFound) {
    std::thread plugger([this] {
        EXPECT_TRUE(WaitUntil([this] { return CountWaitingLines(reporter) >= 1; }));
        tree.AddDevice("3-2", "1a2b", "0001", "ttyACM4");
    });
    const Status connected = Connect();
    plugger.join();

    ASSERT_TRUE(connected);
    const std::vector<std::string> logs = reporter.Logs();
    // Connecting, at least one waiting line, found and opened. The number of blinks varies with
    // timing, so the last two lines are counted from the end.
    ASSERT_GE(logs.size(), 4u);
    EXPECT_EQ(logs[logs.size() - 2], Msg(msg::kDevicePortFound) + tree.PortPath("ttyACM4"));
    EXPECT_EQ(logs.back(), Msg(msg::kPortOpened));
}

TEST_F(ConnectDeviceTest, PortThatStaysUnopenableForFiveSecondsGives119) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    // Far more failures than the connect will try, so the port never opens.
    opener.FailOpens(100000);

    EXPECT_FALSE(Connect());
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{Msg(msg::kConnecting),
                                        Msg(msg::kDevicePortFound) + tree.PortPath("ttyACM0"),
                                        Msg(msg::kPortOpenFailed)}));
    // One first try and 500 retries. Spread over five seconds, that is about one every 10 ms. The
    // check is exact, so a change to the number of tries has to be made here too.
    EXPECT_EQ(opener.FailedOpenCount(), 501);
    EXPECT_FALSE(channel.IsOpen());
}

TEST_F(ConnectDeviceTest, PortThatOpensAfterSomeFailuresIsUsed) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    opener.FailOpens(5);

    ASSERT_TRUE(Connect());
    // The sixth try succeeded, and no further one was made.
    EXPECT_EQ(opener.FailedOpenCount(), 5);
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kPortOpened));
}

TEST_F(ConnectDeviceTest, StopRequestWhileRetryingTheOpenGives114) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    opener.FailOpens(100000);
    std::thread stopper([this] {
        // Waits for three failed opens, so the stop arrives in the middle of the retries and not
        // during the search for a device.
        EXPECT_TRUE(WaitUntil([this] { return opener.FailedOpenCount() >= 3; }));
        events.protocolProcess.Set();
    });
    const Status connected = Connect();
    stopper.join();

    EXPECT_FALSE(connected);
    EXPECT_EQ(reporter.Logs().back(), Msg(msg::kUserQuit));
    // Fewer tries than the full 501 show that the stop ended the retries, not their limit.
    EXPECT_LT(opener.FailedOpenCount(), 501);
}

// The parameter is the set-up call that fails, so the same checks run once for each step.
class ConfigureFailureTest : public ConnectDeviceTest,
                             public ::testing::WithParamInterface<PortCall> {};

TEST_P(ConfigureFailureTest, RejectedSetupClosesThePortAndGives331) {
    tree.AddDevice("1-1", "1a2b", "0001", "ttyACM0");
    port->Fail(GetParam(), 1);

    ExpectFailure(Fault::Device);
    // The port did open, so that line comes before the failure line, and the log is the same
    // whichever step failed.
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{Msg(msg::kConnecting),
                                        Msg(msg::kDevicePortFound) + tree.PortPath("ttyACM0"),
                                        Msg(msg::kPortOpened), Msg(msg::kPortSetupFailed)}));
    // A half-configured port must not stay open, or a later phase could use it with wrong
    // settings.
    EXPECT_TRUE(port->IsClosed());
    EXPECT_FALSE(channel.IsOpen());
}

// Names each case after its failing call instead of a number; the names must be unique and made of
// characters that the test framework accepts.
INSTANTIATE_TEST_SUITE_P(Steps, ConfigureFailureTest,
                         ::testing::Values(PortCall::ApplyLineSettings, PortCall::ApplyTimeouts,
                                           PortCall::PurgeOutput, PortCall::PurgeInput),
                         [](const auto& p) { return std::string(PortCallName(p.param)); });

}  // namespace
}  // namespace vz
