/*
 * Runs the UART channel on a scripted port: tests open it, fill a TransferContext with bytes,
 * steps and limits, and let RunSteps carry the steps out in order and write the results back into
 * the context. A send goes out in one of two variants that differ in logging and pausing; a
 * receive checks the queue, waits within its budget and then reads. The reply mode decides how
 * that read ends. The script supplies replies and failures, and the port's record of calls shows
 * what the channel did.
 */
#include "devicelink/uart_comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "catalogue/message_catalogue.h"
#include "platform/file.h"
#include "support/recording_reporter.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using test::PortCall;
using test::RecordingReporter;
using test::ScriptedPort;
using test::ScriptedPortOpener;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class UartCommTest : public ::testing::Test {
  protected:
    // The members are built in the order port_, opener_, comm_, as each later one needs the one
    // before it.
    UartCommTest() : opener_(port_), comm_(opener_) {}

    // As discovery does: the port's name first, then the open.
    void OpenPort() {
        comm_.SetPortName("/dev/ttyACM0");
        ASSERT_TRUE(comm_.Open(comm_.PortName()));
    }

    // stepTimeMs is both the pause after a BootRom send and the waiting budget of a receive. The
    // buffer is zero-filled to its capacity.
    TransferContext Context(Bytes send, std::vector<StepKind> steps, int stepTimeMs,
                            std::size_t capacity = 0) {
        TransferContext c;
        c.sendBuffer = std::move(send);
        c.steps = std::move(steps);
        c.stepTimeMs = stepTimeMs;
        c.receiveCapacity = capacity;
        c.receiveBuffer.assign(capacity, 0);
        return c;
    }

    std::shared_ptr<ScriptedPort> port_ = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener_;
    CUartComm comm_;
    RecordingReporter reporter_;
};

TEST_F(UartCommTest, OpenAndCloseFollowThePort) {
    opener_.FailOpens(1);
    EXPECT_FALSE(comm_.Open("/dev/ttyACM0"));
    EXPECT_FALSE(comm_.IsOpen());
    OpenPort();
    EXPECT_TRUE(comm_.IsOpen());
    // The port whose close failed is still held, and no second one is opened beside it.
    port_->Fail(PortCall::Close, 1);
    EXPECT_FALSE(comm_.Close());
    EXPECT_TRUE(comm_.IsOpen());
    EXPECT_FALSE(comm_.Open("/dev/ttyACM1"));
    EXPECT_TRUE(comm_.Close());
    EXPECT_FALSE(comm_.IsOpen());
    // With nothing held, Close succeeds without calling the port, so the port sees two closes: the
    // failed one and the successful one.
    EXPECT_TRUE(comm_.Close());
    EXPECT_EQ(opener_.OpenCount(), 1);
    EXPECT_EQ(port_->CountCalls(PortCall::Close), 2u);
}

// Counts the stream calls it passes on; alive while the channel holds it.
class CountingStream final : public platform::ByteStream {
  public:
    // Kept outside the stream so that the counts and the flag can still be read after the channel
    // has destroyed it.
    struct Seen {
        std::map<PortCall, std::size_t> calls;
        bool alive = false;
    };
    CountingStream(platform::ByteStream& port, Seen& seen) : port_(port), seen_(seen) {
        seen_.alive = true;
    }
    ~CountingStream() override { seen_.alive = false; }

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        ++seen_.calls[PortCall::Write];
        return port_.Write(data, size);
    }
    bool Queued(std::size_t& count) override {
        ++seen_.calls[PortCall::Queued];
        return port_.Queued(count);
    }
    bool WaitReadable(int timeoutMs) override {
        ++seen_.calls[PortCall::WaitReadable];
        return port_.WaitReadable(timeoutMs);
    }
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override {
        ++seen_.calls[PortCall::ReadUpTo];
        return port_.ReadUpTo(buffer, capacity);
    }
    int LastError() const override { return port_.LastError(); }

  private:
    platform::ByteStream& port_;
    Seen& seen_;
};

TEST_F(UartCommTest, ADecoratorCarriesEveryByteCallWhileThePortIsOpen) {
    CountingStream::Seen seen;
    std::string decoratedPath;
    // The factory gets the opened port's stream and its path, and hands over a wrapper that the
    // channel keeps until a close succeeds. seen is declared before comm so that it outlives the
    // wrapper.
    CUartComm comm{opener_, [&](platform::ByteStream& port, const std::string& path) {
                       decoratedPath = path;
                       return std::make_unique<CountingStream>(port, seen);
                   }};
    ASSERT_TRUE(comm.Open("/dev/ttyACM0"));
    EXPECT_TRUE(seen.alive);
    EXPECT_EQ(decoratedPath, "/dev/ttyACM0");
    ASSERT_TRUE(comm.Configure(LineSettings{}));

    // Both reply modes: the default one reads through the channel, the fast one through the
    // reply reader.
    for (const bool fast : {false, true}) {
        port_->ExpectWrite({'q'}).ReplyText("OKAY");
        TransferContext t;
        t.sendBuffer = {'q'};
        t.steps = {StepKind::Send, StepKind::Receive};
        t.stepTimeMs = 200;
        t.receiveCapacity = 23;
        t.textReply = true;
        EXPECT_TRUE(comm.RunSteps(t, SendVariant::Command, reporter_, {}, ReplyMode{fast, 20}));
    }
    comm.PurgeForSessionEnd();
    for (const PortCall call :
         {PortCall::Write, PortCall::Queued, PortCall::WaitReadable, PortCall::ReadUpTo}) {
        SCOPED_TRACE(test::PortCallName(call));
        EXPECT_GT(seen.calls[call], 0u);
        // A byte call that went around the wrapper would raise the port's count above the
        // wrapper's. The check for more than zero keeps an unused call from passing as 0 == 0.
        EXPECT_EQ(seen.calls[call], port_->CountCalls(call));
    }

    port_->Fail(PortCall::Close, 1);
    // The wrapper lives as long as the port is held, so a failed close must leave it alive.
    EXPECT_FALSE(comm.Close());
    EXPECT_TRUE(seen.alive);
    EXPECT_TRUE(comm.Close());
    EXPECT_FALSE(seen.alive);
}

TEST_F(UartCommTest, ConfigureRunsThreeStepsAndStopsAtAFailure) {
    // The two purges count as one step: when PurgeOutput fails, PurgeInput still runs, and
    // Configure reports the failure all the same. A failure in the settings or the timeouts ends
    // it at that call.
    struct Case {
        PortCall failing;
        std::vector<PortCall> calls;
    };
    const std::vector<Case> cases = {
        {PortCall::ApplyLineSettings, {PortCall::ApplyLineSettings}},
        {PortCall::ApplyTimeouts, {PortCall::ApplyLineSettings, PortCall::ApplyTimeouts}},
        {PortCall::PurgeOutput,
         {PortCall::ApplyLineSettings, PortCall::ApplyTimeouts, PortCall::PurgeOutput,
          PortCall::PurgeInput}},
        {PortCall::PurgeInput,
         {PortCall::ApplyLineSettings, PortCall::ApplyTimeouts, PortCall::PurgeOutput,
          PortCall::PurgeInput}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::PortCallName(c.failing));
        auto port = std::make_shared<ScriptedPort>();
        CUartComm comm{ScriptedPortOpener(port)};
        ASSERT_TRUE(comm.Open("p"));
        port->Fail(c.failing, 1);
        EXPECT_FALSE(comm.Configure(LineSettings{}));
        // Read before the second Configure, which would add its own calls; that one succeeds
        // because the failure was set for one call.
        auto calls = port->CallKinds();
        calls.erase(calls.begin());  // Open
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(comm.Configure(LineSettings{}));
    }
}

TEST_F(UartCommTest, OutOfRangeStopBitsBecomeOneAndParityPassesThrough) {
    OpenPort();
    // Stop bits 5 is out of range and reaches the port as 0, one stop bit; parity 7 and the data
    // bits go through unchanged. Stop bits 1 in the next call is valid and kept.
    ASSERT_TRUE(comm_.ApplyLineSettings({7, 7, 5, 9600}));
    ASSERT_TRUE(comm_.ApplyLineSettings({8, 2, 1, 115200}));
    const auto applied = port_->AppliedSettings();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].dataBits, 7);
    EXPECT_EQ(applied[0].parity, 7);  // the port keeps its own parity for unknown values
    EXPECT_EQ(applied[0].stopBits, 0);
    EXPECT_EQ(applied[0].baudRate, 9600u);
    EXPECT_EQ(applied[1].stopBits, 1);
}

TEST_F(UartCommTest, SessionEndPurgesTransmitThenReceive) {
    OpenPort();
    comm_.PurgeForSessionEnd();
    const auto calls = port_->CallKinds();
    EXPECT_EQ(calls,
              (std::vector<PortCall>{PortCall::Open, PortCall::PurgeOutput, PortCall::PurgeInput}));
}

TEST_F(UartCommTest, BootRomSendPausesAndReceiveTakesTheReply) {
    OpenPort();
    port_->ExpectWrite({0x5A}).Reply({0xA5});
    auto c = Context({0x5A}, {StepKind::Send, StepKind::Receive}, 300, 1);
    c.receiveAttempted = false;
    const auto start = Clock::now();
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::BootRom, reporter_));
    // The scripted reply is there at once, so the 300 ms come from the pause after the send.
    EXPECT_GE(MsSince(start), 300);
    EXPECT_TRUE(c.lastStepOk);
    EXPECT_EQ(c.writtenCount, 1u);
    EXPECT_TRUE(c.receiveAttempted);
    EXPECT_EQ(c.receivedCount, 1u);
    EXPECT_EQ(c.receiveBuffer, Bytes{0xA5});
    EXPECT_TRUE(reporter_.Logs().empty());
}

// A failed write names the port and the system's reason in words, after the catalogue's line.
std::string WriteFailed(const char* port, int error) {
    // The temporary from ErrorText lives until the whole return expression is done, so its c_str
    // stays valid for MsgF.
    return Msg(msg::kPortWriteError) + " " +
           MsgF(msg::kPortErrorReason, port, platform::ErrorText(error).c_str());
}

TEST_F(UartCommTest, FailedOrShortWritesFailTheSendStep) {
    struct Case {
        SendVariant variant;
        std::size_t accepted;
        std::vector<std::string> logs;
    };
    // Taking 2 of 3 bytes fails like taking none. A BootRom send logs just the error line, while a
    // Command send also logs its start, the byte count and the port's reason.
    const std::vector<Case> cases = {
        {SendVariant::BootRom, 0, {Msg(msg::kPortWriteError)}},
        {SendVariant::BootRom, 2, {Msg(msg::kPortWriteError)}},
        {SendVariant::Command,
         0,
         {Msg(msg::kPortWriteStarting), MsgF(msg::kPortBytesWritten, 0), WriteFailed("p", 32)}},
        {SendVariant::Command,
         2,
         {Msg(msg::kPortWriteStarting), MsgF(msg::kPortBytesWritten, 2), WriteFailed("p", 32)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        auto port = std::make_shared<ScriptedPort>();
        CUartComm comm{ScriptedPortOpener(port)};
        RecordingReporter reporter;
        comm.SetPortName("p");
        ASSERT_TRUE(comm.Open(comm.PortName()));
        port->ExpectWrite({1, 2, 3}, c.accepted, 32);
        auto context = Context({1, 2, 3}, {StepKind::Send, StepKind::Receive}, 10, 4);
        // Set to true beforehand, so the false values below show that RunSteps clears them.
        context.sendDone = true;
        context.receiveAttempted = true;
        EXPECT_FALSE(comm.RunSteps(context, c.variant, reporter));
        EXPECT_FALSE(context.lastStepOk);
        EXPECT_FALSE(context.receiveAttempted);  // the receive step was never reached
        if (c.variant == SendVariant::Command) {
            EXPECT_FALSE(context.sendDone);
        }
        EXPECT_EQ(reporter.Logs(), c.logs);
    }
}

TEST_F(UartCommTest, CommandSendOfOneChunkIsLogged) {
    OpenPort();
    const Bytes command = {'r', 'e', 'b', 'o', 'o', 't'};
    port_->ExpectWrite(command);
    auto c = Context(command, {StepKind::Send}, 1000);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_TRUE(c.sendDone);
    EXPECT_EQ(c.writtenCount, 6u);
    // A send that fits one chunk logs its start and the bytes written; the 5 MiB send in the next
    // test succeeds without a line.
    EXPECT_EQ(reporter_.Logs(), (std::vector<std::string>{Msg(msg::kPortWriteStarting),
                                                          MsgF(msg::kPortBytesWritten, 6)}));
}

TEST_F(UartCommTest, CommandSendSplitsIntoTwoMebibyteChunksSilently) {
    OpenPort();
    const Bytes data = test::RandomBytes(5u << 20, 7);
    port_->ExpectAnyWrite(2u << 20).ExpectAnyWrite(2u << 20).ExpectAnyWrite(1u << 20);
    auto c = Context(data, {StepKind::Send}, 1000);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_TRUE(c.sendDone);
    // writtenCount holds the last chunk, 1 MiB or 1048576 bytes, not the 5 MiB total; sendDone is
    // what tells that everything went out.
    EXPECT_EQ(c.writtenCount, 1u << 20);
    EXPECT_TRUE(reporter_.Logs().empty());
    Bytes joined;
    for (const auto& w : port_->Writes()) joined.insert(joined.end(), w.begin(), w.end());
    EXPECT_EQ(joined, data);
}

TEST_F(UartCommTest, CommandSendStopsAtTheFailingChunk) {
    OpenPort();
    port_->ExpectAnyWrite(2u << 20).ExpectAnyWrite(2u << 20, 0, 5);
    // Three chunks would be needed: 2 MiB, 2 MiB and 1 byte. The second is refused with error 5,
    // so the third isn't tried, and the log has the error line without the start and count lines
    // of a one-chunk send.
    auto c = Context(Bytes((4u << 20) + 1, 0), {StepKind::Send}, 1000);
    EXPECT_FALSE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_FALSE(c.sendDone);
    EXPECT_EQ(port_->Writes().size(), 2u);
    EXPECT_EQ(reporter_.Logs(), std::vector<std::string>{WriteFailed("/dev/ttyACM0", 5)});
}

TEST_F(UartCommTest, EmptyCommandSendWritesNothing) {
    OpenPort();
    auto c = Context({}, {StepKind::Send}, 1000);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_EQ(port_->CountCalls(PortCall::Write), 0u);
    EXPECT_TRUE(reporter_.Logs().empty());
}

TEST_F(UartCommTest, ReceiveWithoutBudgetTakesOnlyWhatIsQueued) {
    // The wait is one less than the budget, as the next test shows with 3001 and 3000, so budgets
    // 0 and 1 both leave no time to wait.
    for (const int budget : {0, 1}) {
        SCOPED_TRACE(budget);
        auto port = std::make_shared<ScriptedPort>();
        CUartComm comm{ScriptedPortOpener(port)};
        ASSERT_TRUE(comm.Open("p"));
        auto c = Context({}, {StepKind::Receive}, budget, 1);
        // Due after 20 ms, so the first receive finds an empty queue and fails. The test then
        // waits for the byte itself, and the second receive takes it.
        port->Feed({'x'}, 20);
        EXPECT_FALSE(comm.RunSteps(c, SendVariant::Command, reporter_));
        EXPECT_TRUE(c.receiveAttempted);
        EXPECT_EQ(port->CountCalls(PortCall::WaitReadable), 0u);
        EXPECT_EQ(port->CountCalls(PortCall::ReadUpTo), 0u);
        ASSERT_TRUE(port->WaitReadable(1000));
        EXPECT_TRUE(comm.RunSteps(c, SendVariant::Command, reporter_));
        EXPECT_EQ(c.receivedCount, 1u);
    }
}

TEST_F(UartCommTest, ReceiveWaitsWithinTheBudget) {
    OpenPort();
    port_->Feed({'O', 'K'}, 100);
    auto c = Context({}, {StepKind::Receive}, 3001, 8);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_EQ(c.receivedCount, 2u);
    const auto calls = port_->Calls();
    const auto wait = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.call == PortCall::WaitReadable;
    });
    ASSERT_NE(wait, calls.end());
    EXPECT_EQ(wait->argument, 3000u);

    // Nothing comes: the step gives up once the budget is spent, without reading.
    auto silent = Context({}, {StepKind::Receive}, 200, 8);
    const auto start = Clock::now();
    EXPECT_FALSE(comm_.RunSteps(silent, SendVariant::BootRom, reporter_));
    EXPECT_GE(MsSince(start), 195);
    // The one read is from the receive above; the silent step makes none.
    EXPECT_EQ(port_->CountCalls(PortCall::ReadUpTo), 1u);
}

TEST_F(UartCommTest, ReplyLongerThanCapacityLeavesTheRestQueued) {
    OpenPort();
    port_->ExpectWrite({'q'}).ReplyText("OKAY1234");
    auto c = Context({'q'}, {StepKind::Send, StepKind::Receive}, 500, 4);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_EQ(c.receivedCount, 4u);
    EXPECT_EQ(c.receiveBuffer, (Bytes{'O', 'K', 'A', 'Y'}));
    // Of the 8 bytes sent, 4 fill the buffer; the rest stay for a later read and still show in the
    // channel's own count.
    EXPECT_EQ(port_->PendingInput(), 4u);
    EXPECT_EQ(comm_.Queued(), 4u);
}

TEST_F(UartCommTest, SplitReplyIsJoinedOnlyWithinTheGapRule) {
    OpenPort();
    // The default read joins parts less than about half a second apart: 300 ms gives "OKAY", while
    // 700 ms ends the read at "FA" and leaves "IL" behind.
    port_->ExpectWrite({1}).ReplyText("OK").ReplyText("AY", 300);
    port_->ExpectWrite({2}).ReplyText("FA").ReplyText("IL", 700);
    auto c = Context({1}, {StepKind::Send, StepKind::Receive}, 1000, 16);
    EXPECT_TRUE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_EQ(c.receivedCount, 4u);

    auto cut = Context({2}, {StepKind::Send, StepKind::Receive}, 1000, 16);
    EXPECT_TRUE(comm_.RunSteps(cut, SendVariant::Command, reporter_));
    EXPECT_EQ(cut.receivedCount, 2u);
    // The buffer was filled with 16 zeros and two were overwritten, so the text ends after "FA".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.receiveBuffer.data())), "FA");
}

TEST_F(UartCommTest, FailingQueueQueryFailsTheReceive) {
    OpenPort();
    port_->Feed({'x'});
    // A byte is waiting, but with the queue query failing the step must fail before it reads.
    port_->Fail(PortCall::Queued);
    auto c = Context({}, {StepKind::Receive}, 100, 4);
    EXPECT_FALSE(comm_.RunSteps(c, SendVariant::Command, reporter_));
    EXPECT_EQ(port_->CountCalls(PortCall::ReadUpTo), 0u);
}

// The receive step of a command in both reply modes: what one read takes as the reply.
struct ReplyCase {
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<std::string, int>> pieces;  // bytes and delay after the one before
    bool text;                                        // text replies may end at their NUL
    std::size_t capacity;
    // Passed in both modes, but the default keeps its own gap: pieces 100 ms apart are joined
    // there although this is 20.
    int gapMs;                 // the fast mode's gap
    std::size_t defaultCount;  // what the default mode reads; 0: the step fails
    std::size_t fastCount;
};

// GoogleTest calls this when it prints a parameter, instead of dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveStepModes : public ::testing::TestWithParam<ReplyCase> {};

// Runs one case twice, on a fresh port for each mode, since the two modes may leave different
// amounts unread.
TEST_P(ReceiveStepModes, EndTheReplyByTheirRule) {
    const ReplyCase& c = GetParam();
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        auto port = std::make_shared<ScriptedPort>();
        CUartComm comm{ScriptedPortOpener(port)};
        ASSERT_TRUE(comm.Open("p"));
        port->ExpectWrite({'q'});
        for (const auto& [bytes, delay] : c.pieces)
            port->Reply(Bytes(bytes.begin(), bytes.end()), delay);
        TransferContext t;
        t.sendBuffer = {'q'};
        t.steps = {StepKind::Send, StepKind::Receive};
        t.stepTimeMs = 200;
        t.receiveCapacity = c.capacity;
        t.receiveBuffer.assign(c.capacity, 0);
        t.textReply = c.text;
        RecordingReporter reporter;
        const std::size_t expected = fast ? c.fastCount : c.defaultCount;
        EXPECT_EQ(comm.RunSteps(t, SendVariant::Command, reporter, {}, ReplyMode{fast, c.gapMs}),
                  expected > 0);
        EXPECT_TRUE(t.receiveAttempted);
        if (expected > 0) {
            EXPECT_EQ(t.receivedCount, expected);
        }
        // What the read left is still there for the next one.
        std::size_t sent = 0;
        // Input not yet due counts as pending too: in the fast mode SplitBy100Ms reads 2 of 5
        // bytes, and the 3 due at 100 ms are still counted.
        for (const auto& piece : c.pieces) sent += piece.first.size();
        EXPECT_EQ(port->PendingInput(), sent - expected);
        port->DiscardScript();
    }
}

using namespace std::string_literals;

// The s suffix keeps the NUL and what follows it: "OKAY\0"s has 5 bytes, while a plain literal
// would be cut to 4. With a 20 ms gap the fast mode joins pieces 10 ms apart (5 bytes) but stops
// after the first when they're 100 ms apart (2 bytes). A NUL ends a fast text reply once the bytes
// at hand are taken, so "OKAY\0xy" gives 7. The 30-byte reply is cut at the capacity of 23 in both
// modes, leaving 7 queued.
INSTANTIATE_TEST_SUITE_P(
    UartComm, ReceiveStepModes,
    ::testing::Values(
        ReplyCase{"OnePiece", {{"OKAY\0"s, 0}}, true, 23, 20, 5, 5},
        ReplyCase{"NulWithBytesBehindIt", {{"OKAY\0xy"s, 0}}, true, 23, 20, 7, 7},
        // The fast mode ends at the NUL without waiting for its gap; the default joins.
        ReplyCase{"NulThenMoreWithinTheGap", {{"OKAY\0"s, 0}, {"zz", 60}}, true, 23, 200, 7, 5},
        // Binary replies carry NUL bytes anywhere: only the gap or the capacity ends them.
        ReplyCase{"BinaryDoesNotEndAtNul", {{"\0\0\0\0"s, 0}, {"\0\0"s, 60}}, false, 8, 200, 6, 6},
        ReplyCase{"SplitBy10Ms", {{"OK", 0}, {"AY\0"s, 10}}, true, 23, 20, 5, 5},
        ReplyCase{"SplitBy100Ms", {{"OK", 0}, {"AY\0"s, 100}}, true, 23, 20, 5, 2},
        ReplyCase{"LongerThanTheCapacity", {{std::string(30, 'D'), 0}}, true, 23, 20, 23, 23},
        ReplyCase{"NoReply", {}, true, 23, 20, 0, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vz
