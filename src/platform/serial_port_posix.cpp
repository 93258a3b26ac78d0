#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/serial_port.h"

namespace vz::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadInterval{500};
constexpr milliseconds kReadTotal{1000};
constexpr milliseconds kWriteConstant{2000};

struct BaudEntry {
    std::uint32_t rate;
    speed_t speed;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

// Rates without a B constant (43000, 56000, ...) go through the kernel's termios2 with
// BOTHER. glibc's termios.h cannot be included together with the kernel's, so the layout is
// declared here; it is the generic one, which these architectures use.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
constexpr bool kHaveTermios2 = true;
struct KernelTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kOtherBaud = 0010000;  // BOTHER

// A UART meets a rate within a few per cent; the kernel may report the one it reached.
bool RateClose(std::uint32_t actual, std::uint32_t wanted) {
    const std::uint64_t diff = actual > wanted ? actual - wanted : wanted - actual;
    return diff * 100 <= std::uint64_t{wanted} * 3;
}

// Sets rate on top of the settings just applied; 0, or the error.
int SetOtherRate(int fd, std::uint32_t rate) {
    KernelTermios2 t{};
    if (ioctl(fd, kGetTermios2, &t) != 0) return errno;
    // No input bits: the input runs at the output rate.
    t.c_cflag &= ~(CBAUD | CIBAUD);
    t.c_cflag |= kOtherBaud;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, kSetTermios2, &t) != 0) return errno;
    KernelTermios2 result{};
    if (ioctl(fd, kGetTermios2, &result) != 0) return errno;
    return RateClose(result.c_ospeed, rate) ? 0 : EINVAL;
}
#else
constexpr bool kHaveTermios2 = false;
int SetOtherRate(int, std::uint32_t) {
    return EINVAL;
}
#endif

bool SpeedOf(std::uint32_t rate, speed_t& speed) {
    for (const auto& entry : kBaudRates) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Milliseconds left until deadline, rounded up so that a wait never ends early and spins.
int RemainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

std::optional<tcflag_t> CharacterSize(std::uint8_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

// An unknown parity keeps the port's own.
tcflag_t ParityBits(std::uint8_t parity, tcflag_t current) {
    switch (parity) {
        case 0:
            return 0;
        case 1:
            return PARENB | PARODD;
        case 2:
            return PARENB;
        case 3:
            return PARENB | PARODD | CMSPAR;
        case 4:
            return PARENB | CMSPAR;
        default:
            return current & kParityBits;
    }
}

// The character size, parity and stop bits of settings; false for a size termios lacks.
bool SetFraming(termios& wanted, const termios& current, const LineSettings& settings) {
    const std::optional<tcflag_t> size = CharacterSize(settings.dataBits);
    if (!size) return false;
    wanted.c_cflag = (wanted.c_cflag & ~CSIZE) | *size;
    wanted.c_cflag = (wanted.c_cflag & ~kParityBits) | ParityBits(settings.parity, current.c_cflag);
    // termios has no one and a half stop bits. Two are the nearest that a receiver expecting
    // one and a half accepts (and what a UART sends with 5 data bits).
    if (settings.stopBits == 1 || settings.stopBits == 2) {
        wanted.c_cflag |= CSTOPB;
    } else {
        wanted.c_cflag &= ~CSTOPB;
    }
    return true;
}

class PosixSerialPort final : public SerialPort {
  public:
    explicit PosixSerialPort(int fd) : fd_(fd) {}
    ~PosixSerialPort() override {
        if (fd_ >= 0) ReleaseAndClose();
    }
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool ApplyLineSettings(const LineSettings& settings) override {
        termios current{};
        if (tcgetattr(fd_, &current) != 0) return Fail(errno);
        termios wanted = current;
        // Binary transfers need raw mode; flow control and the other fields stay as they are.
        cfmakeraw(&wanted);
        wanted.c_cflag |= CLOCAL | CREAD;
        // With O_NONBLOCK this makes an empty read fail with EAGAIN; 0 then means a hang-up.
        wanted.c_cc[VMIN] = 1;
        wanted.c_cc[VTIME] = 0;

        if (!SetFraming(wanted, current, settings)) return Fail(EINVAL);

        speed_t speed{};
        const bool standardRate = SpeedOf(settings.baudRate, speed);
        // The other rates are set below; this one stands in until then.
        if (!standardRate) speed = B38400;
        if (settings.baudRate == 0 || cfsetspeed(&wanted, speed) != 0) return Fail(EINVAL);
        if (!standardRate && !kHaveTermios2) return Fail(EINVAL);

        if (tcsetattr(fd_, TCSANOW, &wanted) != 0) {
            const int error = errno;
            tcsetattr(fd_, TCSANOW, &current);
            return Fail(error);
        }
        if (!standardRate) {
            if (const int error = SetOtherRate(fd_, settings.baudRate); error != 0) {
                tcsetattr(fd_, TCSANOW, &current);
                return Fail(error);
            }
        }
        // tcsetattr succeeds when any part of the request took effect, so check what did.
        if (!TookEffect(wanted, standardRate, speed)) {
            tcsetattr(fd_, TCSANOW, &current);
            return Fail(EINVAL);
        }
        return true;
    }

    // The read and write rules are built into ReadUpTo and Write; there is nothing to arm.
    bool ApplyTimeouts() override { return fd_ >= 0 || Fail(EBADF); }

    bool PurgeOutput() override { return tcflush(fd_, TCOFLUSH) == 0 || Fail(errno); }
    bool PurgeInput() override { return tcflush(fd_, TCIFLUSH) == 0 || Fail(errno); }

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        const auto deadline = Clock::now() + kWriteConstant + milliseconds(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                Fail(errno);
                break;
            }
            const int wait = RemainingMs(deadline);
            if (wait == 0) {
                Fail(ETIMEDOUT);
                break;
            }
            pollfd p{fd_, POLLOUT, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) {
                Fail(errno);
                break;
            }
            // A hang-up or error shows on the next write.
        }
        return done;
    }

    bool Queued(std::size_t& count) override {
        int queued = 0;
        if (ioctl(fd_, FIONREAD, &queued) != 0) {
            count = 0;
            return Fail(errno);
        }
        count = static_cast<std::size_t>(std::max(queued, 0));
        return true;
    }

    bool WaitReadable(int timeoutMs) override {
        const auto deadline = Clock::now() + milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, RemainingMs(deadline));
            if (r == 0) return false;
            if (r < 0) {
                if (errno == EINTR) continue;
                return Fail(errno);
            }
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return (p.revents & POLLIN) != 0;
            // After a hang-up poll reports readable for good; only queued bytes count.
            std::size_t queued = 0;
            if (Queued(queued) && queued > 0) return true;
            return Fail(EIO);
        }
    }

    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override {
        const auto start = Clock::now();
        const auto total = start + kReadTotal;
        Clock::time_point lastByte{};
        std::size_t got = 0;
        while (got < capacity) {
            const ssize_t n = ::read(fd_, buffer + got, capacity - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                lastByte = Clock::now();
                continue;
            }
            if (n == 0) break;  // the other side hung up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                Fail(errno);
                break;
            }
            const auto deadline = got > 0 ? std::min(total, lastByte + kReadInterval) : total;
            const int wait = RemainingMs(deadline);
            if (wait == 0) break;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) continue;
                Fail(errno);
                break;
            }
            if ((p.revents & POLLIN) == 0) break;  // hang-up or error with nothing to read
        }
        return got;
    }

    int LastError() const override { return lastError_; }

    bool Close() override {
        if (fd_ < 0) return true;
        return ReleaseAndClose();
    }

  private:
    // Whether the settings just applied hold: the framing, and the rate when it is a standard one.
    bool TookEffect(const termios& wanted, bool standardRate, speed_t speed) {
        termios result{};
        // A pseudo-terminal has no line framing and always reports 8 bits without parity.
        const tcflag_t kChecked =
            IsPseudoTerminal() ? (PARODD | CMSPAR | CSTOPB) : (CSIZE | kParityBits | CSTOPB);
        const tcflag_t kCheckedNow = standardRate ? kChecked : (kChecked & ~CBAUD);
        return tcgetattr(fd_, &result) == 0 &&
               (result.c_cflag & kCheckedNow) == (wanted.c_cflag & kCheckedNow) &&
               (!standardRate || cfgetospeed(&result) == speed);
    }

    bool IsPseudoTerminal() const {
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
        const unsigned int m = major(st.st_rdev);
        return m >= 136 && m <= 143;  // Unix98 pty slaves
    }

    bool Fail(int error) {
        lastError_ = error;
        return false;
    }

    bool ReleaseAndClose() {
        // A pseudo-terminal keeps the exclusive flag after the close; give it back first.
        ioctl(fd_, TIOCNXCL);
        const int result = ::close(fd_);
        // The descriptor is gone even when close reports an error (EINTR included), so it
        // is never closed twice and never retried.
        fd_ = -1;
        if (result != 0 && errno != EINTR) return Fail(errno);
        return true;
    }

    int fd_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& path, int* errorCode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // EBUSY: an unprivileged open of a port that another program made exclusive.
        if (errorCode) *errorCode = errno == EBUSY ? kPortInUse : errno;
        return nullptr;
    }
    // TIOCEXCL does not hold against root, the advisory lock does, as long as every program
    // takes it. The lock comes before anything touches the line (no flush, no settings), so
    // a transfer that another program runs on the port goes on undisturbed.
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errorCode) *errorCode = errno == EWOULDBLOCK ? kPortInUse : errno;
        ::close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        if (errorCode) *errorCode = errno;
        ::close(fd);
        return nullptr;
    }
    if (errorCode) *errorCode = 0;
    return std::make_unique<PosixSerialPort>(fd);
}

}  // namespace vz::platform
