// Test helper: takes the instance lock NAME in FOLDER, writes "held" (or "refused") into its
// current folder, waits for a file "crash" to appear there and then ends abnormally, leaving
// the lock to the system to clean up.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/instance_lock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    vz::platform::InstanceLock lock;
    const bool held =
        lock.Acquire(argv[1], argv[2]) == vz::platform::InstanceLock::Result::Acquired;
    std::ofstream(held ? "held" : "refused").put('\n');
    if (!held) return 1;
    // Bounded, so that a failed test never leaves the helper behind for long.
    for (int i = 0; i < 1200 && !std::filesystem::exists("crash"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::abort();
}
