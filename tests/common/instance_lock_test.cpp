// The single-instance lock: held while its process lives, gone as soon as that process ends,
// even when it ends by a crash (a lock left behind would refuse every later start).
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/program_path.h"
#include "support/temp_dir.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;
using Result = InstanceLock::Result;

// True when either file appeared within a generous bound.
bool WaitForEither(const std::string& a, const std::string& b) {
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(a) || fs::exists(b)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(InstanceLock, OneHolderPerNameUntilReleased) {
    test::TempDir dir;
    InstanceLock first, second, other;
    EXPECT_EQ(first.Acquire(dir.path(), "vz-lock"), Result::Acquired);
    EXPECT_EQ(second.Acquire(dir.path(), "vz-lock"), Result::HeldElsewhere);
    EXPECT_EQ(other.Acquire(dir.path(), "vz-lock-other"), Result::Acquired);
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path(), "vz-lock"), Result::Acquired);
}

TEST(InstanceLock, ACrashedHolderLeavesNothingBehind) {
    test::TempDir dir;
    fs::create_directories(dir.File("work"));
    const std::string name =
        "vz-lock-crash-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ProcessResult holder;
    std::thread run([&] {
        holder = RunProcess(ExecutableFolder() + "/" VZ_INSTANCE_HOLDER, {dir.path(), name},
                            dir.File("work"));
    });
    const bool started = WaitForEither(dir.File("work/held"), dir.File("work/refused"));
    if (!started || !fs::exists(dir.File("work/held"))) {
        test::WriteFile(dir.File("work/crash"), "");
        run.join();
        FAIL() << "the helper did not take the lock";
    }

    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(dir.path(), name), Result::HeldElsewhere);
    test::WriteFile(dir.File("work/crash"), "");
    run.join();
    ASSERT_FALSE(holder.startError) << holder.startError.message();
    EXPECT_FALSE(holder.exited && holder.exitCode == 0);
    EXPECT_EQ(lock.Acquire(dir.path(), name), Result::Acquired);
}

}  // namespace
}  // namespace vz::platform
