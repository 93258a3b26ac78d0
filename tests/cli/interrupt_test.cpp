/*
 * Raises SIGINT, SIGTERM and SIGHUP in the test process while an InterruptWatch lives, and checks
 * that its callback runs once on another thread. The default action must be in place before each
 * watch and again after it. Each signal gets a watch of its own.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vz::platform {
namespace {

bool DefaultAction(int signo) {
    // With a null new action, sigaction only reports the current one.
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(InterruptWatch, CallsBackOnItsOwnThreadAndRestoresTheSignals) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        ASSERT_TRUE(DefaultAction(signo));
        std::atomic<int> calls{0};
        std::atomic<bool> otherThread{false};
        const auto self = std::this_thread::get_id();
        {
            InterruptWatch watch([&] {
                otherThread = std::this_thread::get_id() != self;
                ++calls;
            });
            // Stops here if the watch is inactive, as raise would then end the test process.
            ASSERT_TRUE(watch.Active());
            EXPECT_FALSE(InterruptWatch([] {}).Active());  // one at a time
            ::raise(signo);
            // A generous bound: the callback's thread may be slow to run on a busy machine.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (calls == 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(otherThread);
        }
        EXPECT_TRUE(DefaultAction(signo));
    }
}

}  // namespace
}  // namespace vz::platform
