/*
 * Exercises a fake serial port that follows a script: a test loads expected writes, timed replies,
 * plain input and forced failures, then makes the port calls and compares what comes back.
 * Expected writes are used up in the order they were added, and a reply's delay counts from the
 * write it belongs to. The reading tests measure time to pin down when a read ends: at its
 * capacity, after about half a second of silence, or about one second after it began.
 */
#include "support/scripted_port.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vz::test {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::size_t WriteBytes(ScriptedPort& port, const Bytes& bytes) {
    return port.Write(bytes.data(), bytes.size());
}

TEST(ScriptedPortTest, RepliesBecomeReadableAfterTheirWrite) {
    ScriptedPort port;
    // A reply belongs to the expected write just before it in the chain, so nothing is readable
    // until 0x5A has been written.
    port.ExpectWrite({0x5A}).Reply({0xA5}).ExpectWriteText("go").NoReply();
    std::size_t queued = 1;
    ASSERT_TRUE(port.Queued(queued));
    EXPECT_EQ(queued, 0u);
    EXPECT_FALSE(port.WaitReadable(1));

    EXPECT_EQ(WriteBytes(port, {0x5A}), 1u);
    ASSERT_TRUE(port.WaitReadable(0));
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(port.ReadUpTo(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(WriteBytes(port, {'g', 'o'}), 2u);
    port.VerifyConsumed();
    EXPECT_EQ(port.PendingInput(), 0u);
}

TEST(ScriptedPortTest, ShortAndFailedWritesSetTheError) {
    ScriptedPort port;
    // The trailing arguments are the accepted count and the error: 2 of 3 bytes with error 11,
    // then 0 of 4 with error 32. The bare form takes the 1000-byte write whole.
    port.ExpectWrite({1, 2, 3}, 2, 11).ExpectAnyWrite(4, 0, 32).ExpectAnyWrite();
    EXPECT_EQ(WriteBytes(port, {1, 2, 3}), 2u);
    EXPECT_EQ(port.LastError(), 11);
    EXPECT_EQ(WriteBytes(port, {9, 9, 9, 9}), 0u);
    EXPECT_EQ(port.LastError(), 32);
    EXPECT_EQ(WriteBytes(port, Bytes(1000, 7)), 1000u);
    ASSERT_EQ(port.Writes().size(), 3u);
    EXPECT_EQ(port.Writes()[2], Bytes(1000, 7));
}

TEST(ScriptedPortTest, WrongOrUnexpectedWritesFailTheTest) {
    // The port lives inside the block because its destructor reports expected writes that were not
    // made, which is how the third case fails. The macro accepts exactly one failure, so a
    // mismatched write must also use up its expectation.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPort port;
            port.ExpectWrite({1});
            WriteBytes(port, {2});
        },
        "expected write");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPort port;
            WriteBytes(port, {2});
        },
        "unexpected write");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPort port;
            port.ExpectAnyWrite();
        },
        "never happened");
}

TEST(ScriptedPortTest, ConfiguredFailuresCountDown) {
    ScriptedPort port;
    // Close fails once and then succeeds; without a count, Queued keeps failing.
    port.Fail(PortCall::Close, 1, 4);
    port.Fail(PortCall::Queued);
    EXPECT_FALSE(port.Close());
    EXPECT_EQ(port.LastError(), 4);
    EXPECT_TRUE(port.Close());
    std::size_t count = 0;
    EXPECT_FALSE(port.Queued(count));
    EXPECT_FALSE(port.Queued(count));
    EXPECT_EQ(port.CountCalls(PortCall::Close), 2u);
}

TEST(ScriptedPortTest, ReadReturnsAtCapacityAndKeepsTheRest) {
    ScriptedPort port;
    port.Feed({1, 2, 3, 4, 5});
    std::uint8_t buffer[3] = {};
    const auto start = Clock::now();
    EXPECT_EQ(port.ReadUpTo(buffer, 3), 3u);
    EXPECT_LT(MsSince(start), 400);
    EXPECT_EQ(port.PendingInput(), 2u);
}

TEST(ScriptedPortTest, SplitReplyFollowsTheReadRules) {
    ScriptedPort port;
    // 300 ms apart: one read gets both parts.
    port.ExpectWrite({1}).Reply({'a'}).Reply({'b'}, 300);
    // 700 ms apart: the gap ends the read after the first part.
    port.ExpectWrite({2}).Reply({'c'}).Reply({'d'}, 700);
    std::uint8_t buffer[8] = {};
    WriteBytes(port, {1});
    auto start = Clock::now();
    // 'b' comes at 300 ms and the read then waits out another half second, ending near 800 ms; 750
    // leaves some slack.
    EXPECT_EQ(port.ReadUpTo(buffer, 8), 2u);
    EXPECT_GE(MsSince(start), 750);  // waits for the total after the last byte's gap rule
    WriteBytes(port, {2});
    start = Clock::now();
    EXPECT_EQ(port.ReadUpTo(buffer, 8), 1u);
    EXPECT_GE(MsSince(start), 450);
    EXPECT_LT(MsSince(start), 900);
    EXPECT_TRUE(port.WaitReadable(1000));
    EXPECT_EQ(port.ReadUpTo(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'd');
}

TEST(ScriptedPortTest, ReadEndsAtTheTotalTimeOut) {
    ScriptedPort port;
    // These delays count from the Feed call, not from the previous byte. The 300 ms spacing stays
    // under the gap limit, so the total ends the read before the byte due at 1200 ms.
    for (int i = 0; i < 6; ++i) port.Feed({static_cast<std::uint8_t>(i)}, 300 * i);
    std::uint8_t buffer[8] = {};
    const auto start = Clock::now();
    EXPECT_EQ(port.ReadUpTo(buffer, 8), 4u);  // bytes at 0, 300, 600 and 900 ms
    EXPECT_GE(MsSince(start), 950);
    EXPECT_LT(MsSince(start), 1500);
}

TEST(ScriptedPortTest, FeedingFromAnotherThreadWakesAWaiter) {
    ScriptedPort port;
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port.Feed({7});
    });
    const auto start = Clock::now();
    EXPECT_TRUE(port.WaitReadable(2000));
    EXPECT_LT(MsSince(start), 1000);
    feeder.join();
}

TEST(ScriptedPortTest, OpenerHandsOutSequenceAndFails) {
    auto first = std::make_shared<ScriptedPort>();
    auto second = std::make_shared<ScriptedPort>();
    ScriptedPortOpener opener({first, second});
    // The forced failure uses up no port: "a" gets error 13, "b" and "c" get the two ports, and
    // "d" finds the sequence empty.
    opener.FailOpens(1, 13);
    auto open = opener.opener();
    int error = 0;
    EXPECT_EQ(open("a", &error), nullptr);
    EXPECT_EQ(error, 13);
    auto p1 = open("b", &error);
    auto p2 = open("c", &error);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(open("d", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(p1->Close());
    EXPECT_TRUE(first->IsClosed());
    EXPECT_FALSE(second->IsClosed());
    EXPECT_EQ(opener.OpenCount(), 2);
    EXPECT_EQ(opener.FailedOpenCount(), 2);
    EXPECT_EQ(opener.OpenedPaths(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace vz::test
