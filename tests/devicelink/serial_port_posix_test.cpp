/*
 * Runs the POSIX serial port against a pseudo-terminal: the test plays the device on the master
 * side, the port under test opens the slave, and a second slave descriptor watches the line
 * settings. Bytes move from the test itself or from a helper thread while the calls are timed. The
 * bounds pin a read to a half-second gap and a one-second total, and a stalled write to two
 * seconds or a little more. The last tests check that a port in use refuses a second opener.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/serial_port.h"
#include "support/temp_dir.h"

namespace vz::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pseudo-terminal whose slave plays the device's port. The test keeps its own slave
// descriptor (opened before the port sets the exclusive flag) to look at the line settings.
class SerialPortPtyTest : public ::testing::Test {
  protected:
    // The slave can't be opened until grantpt and unlockpt have run. ptsname returns a static
    // buffer, so the path is copied at once. O_NOCTTY keeps the terminal from becoming the test
    // process's controlling terminal.
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slavePath_ = ptsname(master_);
        observer_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(observer_, 0);
    }
    // Runs even when an ASSERT ended SetUp early, hence the checks on the descriptors. The port
    // goes first, while the master is normally still open.
    void TearDown() override {
        port_.reset();
        if (observer_ >= 0) ::close(observer_);
        CloseMaster();
    }

    // Marks the master as closed, so a test may hang up itself and TearDown won't close a reused
    // descriptor number.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Opens the slave as the port, in raw mode.
    void OpenPort() {
        int error = -1;
        port_ = OpenSerialPort(slavePath_, &error);
        ASSERT_NE(port_, nullptr) << error;
        EXPECT_EQ(error, 0);
        ASSERT_TRUE(port_->ApplyLineSettings({}));
        ASSERT_TRUE(port_->ApplyTimeouts());
    }

    void DeviceSends(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Collects output until size bytes have come, the read fails, or five seconds are up. The 100
    // ms poll makes the loop look at the deadline again, and a read asks for no more than is still
    // wanted. The result can be short, which the caller finds by comparing.
    std::string DeviceReceives(std::size_t size) {
        std::string out;
        const auto deadline = Clock::now() + 5s;
        while (out.size() < size && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, size - out.size()));
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    termios ObservedSettings() {
        termios t{};
        EXPECT_EQ(tcgetattr(observer_, &t), 0);
        return t;
    }

    // The rate in bits per second as the kernel holds it (termios2), whatever its encoding.
    std::uint32_t ObservedRate() {
        // Must match the kernel's layout: the request number built by _IOR contains the size of
        // this struct, here 16 + 1 + 19 + 8 = 44 bytes, and another size would make a different
        // request.
        struct {
            tcflag_t iflag, oflag, cflag, lflag;
            cc_t line;
            cc_t cc[19];
            speed_t ispeed, ospeed;
        } t{};
        EXPECT_EQ(ioctl(observer_, _IOR('T', 0x2A, decltype(t)), &t), 0);
        return t.ospeed;
    }

    // Bytes cross the pty in the background, so the count is polled every 5 ms until it reaches
    // expected or two seconds pass. A larger count is returned as it is, and a failing query ends
    // the loop.
    std::size_t QueuedAfterSettling(std::size_t expected) {
        std::size_t count = 0;
        const auto deadline = Clock::now() + 2s;
        while (port_->Queued(count) && count < expected && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return count;
    }

    int master_ = -1;
    int observer_ = -1;
    std::string slavePath_;
    std::unique_ptr<SerialPort> port_;
};

// A pty forces 8 data bits and clears PARENB on every change, so the parity kind (PARODD,
// CMSPAR), the stop bits and the speed are what can be seen on it.
TEST_F(SerialPortPtyTest, LineSettingsReachTheTerminal) {
    // Settings are data bits, parity, stop bits and rate. Even parity (2) looks like none (0)
    // here, since both leave PARODD and CMSPAR clear; 1 shows PARODD, 4 shows CMSPAR and 3 shows
    // both.
    struct Case {
        LineSettings settings;
        tcflag_t parityKind;  // of PARODD | CMSPAR
        bool twoStopBits;
    };
    const Case cases[] = {
        {{8, 0, 0, 115200}, 0, false},
        {{7, 1, 2, 9600}, PARODD, true},
        {{6, 2, 0, 57600}, 0, false},
        {{5, 3, 2, 921600}, PARODD | CMSPAR, true},
        {{8, 4, 0, 4000000}, CMSPAR, false},
        // Rates without a B constant, as the environment pane offers them.
        {{8, 0, 0, 43000}, 0, false},
        {{8, 0, 0, 56000}, 0, false},
        {{8, 0, 0, 12345}, 0, false},
        // One and a half stop bits go out as two, the nearest termios has.
        {{8, 0, 1, 115200}, 0, true},
    };
    OpenPort();
    // The rows share one open port, so a change must also clear what the row before it set: row 3
    // has to drop the PARODD and CSTOPB of row 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.baudRate);
        ASSERT_TRUE(port_->ApplyLineSettings(c.settings));
        const termios t = ObservedSettings();
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityKind);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(ObservedRate(), c.settings.baudRate);
        // Raw mode: line buffering, echo, signal characters, flow control characters and newline
        // translation would hold back or alter binary data. CLOCAL makes the line ignore the
        // modem's carrier signal.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    }

    // An unknown parity value keeps the parity the terminal has.
    ASSERT_TRUE(port_->ApplyLineSettings({8, 3, 0, 115200}));
    ASSERT_TRUE(port_->ApplyLineSettings({8, 7, 0, 115200}));
    EXPECT_EQ(ObservedSettings().c_cflag & (PARODD | CMSPAR), tcflag_t{PARODD | CMSPAR});
}

TEST_F(SerialPortPtyTest, SettingsTermiosCannotDoAreRefusedAndChangeNothing) {
    const LineSettings refused[] = {
        {9, 0, 0, 115200},
        {4, 0, 0, 115200},
        {8, 0, 0, 0},
    };
    OpenPort();
    // Two stop bits and 9600 differ from the refused rows, so a half-applied change would show in
    // c_cflag or the speed.
    ASSERT_TRUE(port_->ApplyLineSettings({7, 2, 2, 9600}));
    const termios before = ObservedSettings();
    for (const auto& settings : refused) {
        SCOPED_TRACE(int{settings.dataBits} * 1000 + settings.baudRate);
        EXPECT_FALSE(port_->ApplyLineSettings(settings));
        EXPECT_EQ(port_->LastError(), EINVAL);
        const termios after = ObservedSettings();
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    }
}

TEST_F(SerialPortPtyTest, OpenFailuresCarryTheSystemError) {
    test::TempDir dir;
    test::WriteFile(dir.File("plain"), "x");
    int error = 0;
    EXPECT_EQ(OpenSerialPort(dir.File("missing"), &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // An ordinary file can be opened but isn't a terminal, so the terminal calls fail with ENOTTY.
    EXPECT_EQ(OpenSerialPort(dir.File("plain"), &error), nullptr);
    EXPECT_EQ(error, ENOTTY);
}

TEST_F(SerialPortPtyTest, ReadReturnsWhenTheCapacityArrived) {
    OpenPort();
    DeviceSends("OKAY1234");
    ASSERT_TRUE(port_->WaitReadable(1000));
    std::uint8_t buffer[4];
    const auto start = Clock::now();
    EXPECT_EQ(port_->ReadUpTo(buffer, 4), 4u);
    EXPECT_LT(MsSince(start), 450);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "OKAY");
    EXPECT_EQ(QueuedAfterSettling(4), 4u);
}

TEST_F(SerialPortPtyTest, ReadEndsAfterAGapOfMoreThanHalfASecond) {
    OpenPort();
    DeviceSends("a");
    ASSERT_TRUE(port_->WaitReadable(1000));
    std::thread late([&] {
        std::this_thread::sleep_for(700ms);
        DeviceSends("b");
    });
    std::uint8_t buffer[8];
    const auto start = Clock::now();
    const std::size_t got = port_->ReadUpTo(buffer, sizeof buffer);
    // Taken before the join, which would add the thread's remaining sleep. The read should end
    // near 500 ms, while 'b' is sent at 700.
    const long long elapsed = MsSince(start);
    late.join();
    EXPECT_EQ(got, 1u);
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 900);
    RecordProperty("gap_read_ms", static_cast<int>(elapsed));
    EXPECT_EQ(port_->ReadUpTo(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'b');
}

TEST_F(SerialPortPtyTest, ReadEndsOneSecondAfterItBegan) {
    OpenPort();
    // Bytes 200 ms apart leave no gap long enough to end the read, so the total does. Sent at
    // about 0, 200, 400, 600, 800 and 1000 ms, five or six fit into the second; the bound of four
    // allows for slow scheduling.
    std::thread trickle([&] {
        for (int i = 0; i < 7; ++i) {
            DeviceSends("x");
            std::this_thread::sleep_for(200ms);
        }
    });
    std::uint8_t buffer[16];
    const auto start = Clock::now();
    const std::size_t got = port_->ReadUpTo(buffer, sizeof buffer);
    const long long elapsed = MsSince(start);
    trickle.join();
    EXPECT_GE(got, 4u);
    EXPECT_LE(got, 6u);
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 1500);
    RecordProperty("total_read_ms", static_cast<int>(elapsed));
}

TEST_F(SerialPortPtyTest, NothingArrivingEndsReadAndWaitOnTime) {
    OpenPort();
    std::uint8_t buffer[4];
    auto start = Clock::now();
    EXPECT_EQ(port_->ReadUpTo(buffer, sizeof buffer), 0u);
    // The gap rule doesn't apply before the first byte, so an empty read takes the full second.
    EXPECT_GE(MsSince(start), 950);
    EXPECT_LT(MsSince(start), 1500);
    start = Clock::now();
    EXPECT_FALSE(port_->WaitReadable(200));
    EXPECT_GE(MsSince(start), 195);
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        DeviceSends("z");
    });
    EXPECT_TRUE(port_->WaitReadable(5000));
    later.join();
}

TEST_F(SerialPortPtyTest, QueuedCountsAndPurgeDropsInput) {
    OpenPort();
    std::size_t count = 99;
    ASSERT_TRUE(port_->Queued(count));
    EXPECT_EQ(count, 0u);
    DeviceSends("hello");
    EXPECT_EQ(QueuedAfterSettling(5), 5u);
    EXPECT_TRUE(port_->PurgeOutput());
    EXPECT_EQ(QueuedAfterSettling(5), 5u);
    EXPECT_TRUE(port_->PurgeInput());
    ASSERT_TRUE(port_->Queued(count));
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortPtyTest, WritesReachTheDevice) {
    OpenPort();
    // One mebibyte is far more than a pty buffers, so the write can finish only if the device
    // thread reads at the same time.
    const auto data = test::RandomBytes(1u << 20, 3);
    std::string received;
    std::thread device([&] { received = DeviceReceives(data.size()); });
    EXPECT_EQ(port_->Write(data.data(), data.size()), data.size());
    device.join();
    EXPECT_EQ(received, std::string(data.begin(), data.end()));
}

TEST_F(SerialPortPtyTest, WriteGivesUpWhenNobodyReads) {
    OpenPort();
    // The observer writes in the same direction as the port, so it can use up the room the port
    // needs. Non-blocking mode makes a full buffer show as EAGAIN instead of stopping the test.
    const int flags = fcntl(observer_, F_GETFL);
    ASSERT_EQ(fcntl(observer_, F_SETFL, flags | O_NONBLOCK), 0);
    // The pty moves bytes to the master's side in the background, so fill until a round
    // finds no room at all.
    const char block[256] = {};
    std::size_t filled = 0;
    // A later round that adds nothing means the pause freed no room either. The 64 MiB limit fails
    // the test if the terminal keeps taking data.
    for (std::size_t round = 0;; ++round) {
        ASSERT_LT(filled, 64u << 20);
        std::size_t added = 0;
        for (ssize_t n; (n = ::write(observer_, block, sizeof block)) > 0;) added += n;
        ASSERT_EQ(errno, EAGAIN);
        filled += added;
        if (added == 0 && round > 0) break;
        std::this_thread::sleep_for(50ms);
    }

    const std::uint8_t data[16] = {};
    const auto start = Clock::now();
    EXPECT_EQ(port_->Write(data, sizeof data), 0u);
    const long long elapsed = MsSince(start);
    EXPECT_EQ(port_->LastError(), ETIMEDOUT);
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 3500);
    RecordProperty("write_timeout_ms", static_cast<int>(elapsed));
}

TEST_F(SerialPortPtyTest, HangUpEndsWaitsAtOnce) {
    OpenPort();
    ::close(observer_);
    observer_ = -1;
    CloseMaster();
    std::uint8_t buffer[4];
    const auto start = Clock::now();
    // Together the three calls must take under 500 ms, though the wait alone was given two
    // seconds.
    EXPECT_FALSE(port_->WaitReadable(2000));
    EXPECT_EQ(port_->ReadUpTo(buffer, sizeof buffer), 0u);
    EXPECT_EQ(port_->Write(buffer, sizeof buffer), 0u);
    EXPECT_LT(MsSince(start), 500);
    EXPECT_TRUE(port_->Close());
    EXPECT_TRUE(port_->Close());
}

// Exit codes of the child that tries the port as an unprivileged user.
constexpr int kChildBusy = 10;
constexpr int kChildOpened = 11;
constexpr int kChildOther = 12;
constexpr int kChildNoSwitch = 77;

// Tries the port in a child process, so the test itself keeps its root rights. The outcome comes
// back as the exit code; -1 means that the fork failed or the child didn't exit normally.
int OpenAsNobody(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kChildNoSwitch);
        int error = 0;
        auto port = OpenSerialPort(path, &error);
        // _exit skips the exit handlers and the buffered output copied from the parent.
        _exit(port ? kChildOpened : error == kPortInUse ? kChildBusy : kChildOther);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SerialPortPtyTest, SecondOpenerIsRefusedUntilTheClose) {
    OpenPort();
    if (geteuid() != 0) {
        int error = 0;
        EXPECT_EQ(OpenSerialPort(slavePath_, &error), nullptr);
        EXPECT_EQ(error, kPortInUse);
        ASSERT_TRUE(port_->Close());
        port_.reset();
        EXPECT_NE(OpenSerialPort(slavePath_, &error), nullptr);
        return;
    }
    // Gives the unprivileged child access to the device file, so that a refusal comes from the
    // port being in use and not from file permissions.
    ASSERT_EQ(chmod(slavePath_.c_str(), 0666), 0);
    const int busy = OpenAsNobody(slavePath_);
    if (busy == kChildNoSwitch) GTEST_SKIP() << "cannot switch to an unprivileged user";
    EXPECT_EQ(busy, kChildBusy);
    ASSERT_TRUE(port_->Close());
    port_.reset();
    EXPECT_EQ(OpenAsNobody(slavePath_), kChildOpened);
}

// Root passes TIOCEXCL; the lock still refuses the second opener, and the refused open
// leaves the first opener's transfer alone (nothing flushed, nothing changed).
TEST_F(SerialPortPtyTest, SecondOpenerAsRootIsRefusedWithoutDisturbingTheTransfer) {
    OpenPort();
    // Sent before the refused open, so a flush by that open would lose these bytes.
    DeviceSends("OKAY");
    int error = 0;
    EXPECT_EQ(OpenSerialPort(slavePath_, &error), nullptr);
    EXPECT_EQ(error, kPortInUse);

    std::uint8_t buffer[4] = {};
    EXPECT_EQ(port_->ReadUpTo(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "OKAY");
    ASSERT_TRUE(port_->Close());
    port_.reset();
    EXPECT_NE(OpenSerialPort(slavePath_, &error), nullptr) << error;
}

}  // namespace
}  // namespace vz::platform
