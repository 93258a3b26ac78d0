/*
 * Talks to a tty through plain POSIX calls on one descriptor, and finds the path to open. Command
 * and ReadText put NUL-terminated text on top of Write and Read. Read, ReadText and WaitForPort
 * fix a deadline at the start, so bytes that trickle in do not extend the wait.
 */
#include "raw_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vz::test {

namespace fs = std::filesystem;

RawClient::~RawClient() {
    Close();
}

bool RawClient::Open(const std::string& path) {
    Close();
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal. O_CLOEXEC keeps
    // programs the test starts from inheriting the descriptor and so holding the port open after
    // Close.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool RawClient::SetExclusive() {
    return ::ioctl(fd_, TIOCEXCL) == 0;
}

void RawClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawClient::Write(ByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the loop goes on behind them.
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::Command(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return Write(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Bytes RawClient::Read(std::size_t n, int timeoutMs) {
    Bytes out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t buffer[65536];
        // Never asks for more than is missing, so later bytes stay in the tty for the next call.
        std::size_t want = std::min(sizeof buffer, n - out.size());
        ssize_t got = ::read(fd_, buffer, want);
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

std::string RawClient::ReadText(int timeoutMs) {
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return text;
        // Reading byte by byte leaves everything after the NUL unread, such as raw packet data.
        Bytes b = Read(1, static_cast<int>(left.count()));
        if (b.empty() || b[0] == 0) return text;
        text.push_back(static_cast<char>(b[0]));
    }
}

bool RawClient::SeesHangUp(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    // poll reports these two even though only POLLIN was asked for.
    if (p.revents & (POLLHUP | POLLERR)) return true;
    std::uint8_t b;
    // Readable without a hang-up means data or end of file, and only a read tells which. Data
    // costs one byte.
    return ::read(fd_, &b, 1) <= 0;
}

std::string WaitForPort(const std::string& root, const std::string& deviceName, int timeoutMs,
                        const std::string& notThis) {
    fs::path ttys =
        fs::path(root) / "sys/bus/usb/devices" / deviceName / (deviceName + ":1.0") / "tty";
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // The directory is missing until the device appears; with an error code that gives an
        // empty loop, not an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(ttys, ec)) {
            std::string port = (fs::path(root) / "dev" / entry.path().filename()).string();
            // The sysfs entry alone is not enough: the port must exist below dev as well.
            if (port != notThis && fs::exists(port, ec)) return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return {};
}

}  // namespace vz::test
