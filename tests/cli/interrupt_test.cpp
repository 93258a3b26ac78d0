#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vz::platform {
namespace {

bool DefaultAction(int signo) {
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(InterruptWatch, CallsBackOnItsOwnThreadAndRestoresTheSignals) {
    ASSERT_TRUE(DefaultAction(SIGINT));
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    const auto self = std::this_thread::get_id();
    {
        InterruptWatch watch([&] {
            otherThread = std::this_thread::get_id() != self;
            ++calls;
        });
        ASSERT_TRUE(watch.Active());
        EXPECT_FALSE(InterruptWatch([] {}).Active());  // one at a time
        ::raise(SIGTERM);
        for (int i = 0; i < 200 && calls == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(otherThread);
    }
    EXPECT_TRUE(DefaultAction(SIGINT));
    EXPECT_TRUE(DefaultAction(SIGTERM));
}

}  // namespace
}  // namespace vz::platform
