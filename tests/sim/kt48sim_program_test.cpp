/*
 * Runs the simulator as a separate process through shell commands and judges it from outside: by
 * exit status, printed output, the files in its flash directory and the tty it shows below the
 * device root. Each test works in fresh temporary directories. A run in the foreground needs its
 * own thread while the test plays the host through a RawClient; a run in the background has the
 * shell print its pid, so that the test can stop it with a signal.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/bytes.h"
#include "formats/checksum.h"
#include "raw_client.h"
#include "support/temp_dir.h"

namespace vz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes OnePartitionTable() {
    Bytes t(4096, 0);
    StoreLE32(t.data() + 24, 1);
    std::copy_n("imagefs", 7, t.data() + 32);
    StoreLE32(t.data() + 32 + 36, 0x1000);
    // The checksum covers the one 40-byte entry that starts at 32, so it is stored after the
    // entry's name and size are in place.
    StoreLE32(t.data() + 28, Xor32(ByteSpan(t).subspan(32, 40)));
    return t;
}

std::string Program() {
    return KT48SIM_PATH;
}

TEST(Kt48simProgram, ServesASessionPrintsItAndSavesTheFlashAfterReboot) {
    TempDir root, flash;
    WriteFile(root.File("table.bin"), OnePartitionTable());
    // The timeout bounds the run: a simulator that does not end by itself makes the status nonzero
    // instead of blocking join() below.
    std::string command = "timeout 20 " + Program() + " --device-root " + root.path() +
                          "/dev-root --start-in tboot --no-crc --packet-size 0x10" +
                          " --partition-table " + root.File("table.bin") + " --flash-dir " +
                          flash.path() + " --getvar plat=KT48X --fault lower-case --once";
    std::string output;
    int status = -1;
    // RunCapture returns when the command has ended, so it must not run on the thread that plays
    // the host. It fills output and status there; read them only after join().
    std::thread program([&] { output = RunCapture(command, &status); });

    RawClient client;
    std::string port = WaitForPort(root.path() + "/dev-root", "1-1", 5000);
    ASSERT_FALSE(port.empty());
    ASSERT_TRUE(client.Open(port));
    client.Command("getvar plat");
    // The lower-case fault changes the value too: KT48X was set on the command line.
    EXPECT_EQ(client.ReadText(), "okay kt48x");
    client.Command("compat_write imagefs 00000000 4");
    EXPECT_EQ(client.ReadText(), "data00000004");
    client.Write(Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(client.ReadText(), "okay");
    client.Command("reboot");
    client.Close();
    program.join();

    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("VEZODEVIRU_DEVICE_ROOT=" + root.path() + "/dev-root"),
              std::string::npos);
    EXPECT_NE(output.find("TBoot: compat_write imagefs 00000000 4"), std::string::npos);
    EXPECT_NE(output.find("TBoot: reboot"), std::string::npos);
    // The file holds just the four written bytes, although the partition is 0x1000 long.
    EXPECT_EQ(ReadFile(flash.File("imagefs.bin")), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(ReadFile(flash.File("partition.bin")), OnePartitionTable());
}

TEST(Kt48simProgram, StopsOnSigtermAndRefusesAnUnknownFault) {
    TempDir root;
    // The program's own output goes to a file, so the captured text is the pid from echo and
    // nothing else.
    std::string pidText = RunCapture(Program() + " --device-root " + root.path() + " > " +
                                     root.File("out.txt") + " 2>&1 & echo $!");
    pid_t pid = static_cast<pid_t>(std::stol(pidText));
    EXPECT_FALSE(WaitForPort(root.path(), "1-1", 5000).empty());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto until = std::chrono::steady_clock::now() + 5s;
    // Signal 0 delivers nothing and only tells whether the pid still exists. The process is the
    // shell's child, not the test's, so waitpid could not wait for it.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_NE(ReadText(root.File("out.txt")).find("stopped"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(root.path()) / "sys/bus/usb/devices/1-1"));

    int status = 0;
    std::string out =
        RunCapture(Program() + " --device-root " + root.path() + " --fault shouting 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("cannot read the fault 'shouting'"), std::string::npos);
}

// Runs the simulator on flash until its port is up, then stops it as a kill would; false when
// the port never came.
bool RunUntilPortThenTerminate(const std::string& deviceRoot, const std::string& flash,
                               const std::string& out) {
    const std::string pidText =
        RunCapture(Program() + " --device-root " + deviceRoot + " --flash-dir " + flash + " > " +
                   out + " 2>&1 & echo $!");
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // The signal goes out whether or not the port came, so that a failed start leaves no simulator
    // running on this flash.
    const bool up = !WaitForPort(deviceRoot, "1-1", 5000).empty();
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The caller looks at the flash next, or starts another run on it, so the process should be
    // gone first.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    return up;
}

TEST(Kt48simProgram, AFlashWithoutATableStaysWithoutOneAcrossAKillAndARestart) {
    TempDir root, flash;
    ASSERT_TRUE(RunUntilPortThenTerminate(root.File("a"), flash.path(), root.File("a.txt")))
        << ReadText(root.File("a.txt"));
    EXPECT_FALSE(fs::exists(flash.File("partition.bin")));

    // An empty partition.bin, as earlier versions left behind, is no table either.
    WriteFile(flash.File("partition.bin"), Bytes{});
    // A new device root, but the same flash: the directory is all that links the two runs.
    ASSERT_TRUE(RunUntilPortThenTerminate(root.File("b"), flash.path(), root.File("b.txt")))
        << ReadText(root.File("b.txt"));
    EXPECT_EQ(fs::file_size(flash.File("partition.bin")), 0u);
}

}  // namespace
}  // namespace vz::test
