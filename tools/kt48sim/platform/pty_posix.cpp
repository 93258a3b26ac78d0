/*
 * Gives the simulator its POSIX plumbing: a pipe that can interrupt a blocked thread, the master
 * side of a pseudo terminal, symlinks that name its slave side, temporary folders and stop
 * signals. The waits on the terminal poll its descriptor together with the pipe, so one wake-up
 * ends a read wait or a stalled write from another thread. All descriptors are non-blocking, so
 * blocking happens only in poll. Failures come back as return values, with a text where the caller
 * passes an error string.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/pty.h"

namespace vz::sim::platform {

namespace {

// Reads errno, so it has to run before any cleanup call such as close, which may overwrite the
// value.
std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Waker::Waker() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
}

Waker::~Waker() {
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
}

// The byte stays in the pipe until Reset, so a wake-up sent before the other thread starts to wait
// is not lost, and later waits end at once too.
void Waker::Wake() {
    if (writeFd_ < 0) return;
    const char byte = 1;
    // A full pipe already wakes every waiter.
    [[maybe_unused]] ssize_t n = ::write(writeFd_, &byte, 1);
}

void Waker::Reset() {
    if (readFd_ < 0) return;
    char buffer[64];
    while (::read(readFd_, buffer, sizeof buffer) > 0) {
    }
}

bool Waker::Wait(int timeoutMs) const {
    struct pollfd fd = {readFd_, POLLIN, 0};
    for (;;) {
        // Without a pipe the descriptor count is 0, which turns poll into a plain sleep that ends
        // in false.
        int n = ::poll(&fd, readFd_ >= 0 ? 1 : 0, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

std::unique_ptr<PtyMaster> PtyMaster::Open(std::string& error) {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("posix_openpt");
        return nullptr;
    }
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        error = ErrnoText("grantpt/unlockpt");
        ::close(fd);
        return nullptr;
    }
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0) {
        error = ErrnoText("ptsname");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PtyMaster>(new PtyMaster(fd, name));
}

PtyMaster::~PtyMaster() {
    if (fd_ >= 0) ::close(fd_);
}

PtyMaster::WaitResult PtyMaster::WaitReadable(int timeoutMs, const Waker& waker) {
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int budget = timeoutMs;
        if (timeoutMs >= 0) {
            struct timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            // The time left is worked out again after each interruption, so signals cannot stretch
            // the wait: 100 ms interrupted after 30 ms goes on with 70. The nanosecond part may be
            // negative, as in 1000 + (-800) = 200 ms.
            long elapsed =
                (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (elapsed >= timeoutMs) return WaitResult::Timeout;
            budget = timeoutMs - static_cast<int>(elapsed);
        }
        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {waker.Fd(), POLLIN, 0}};
        int n = ::poll(fds, waker.Fd() >= 0 ? 2 : 1, budget);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (n == 0) return WaitResult::Timeout;
        // The wake-up is tested first so that a stop wins over pending input. POLLIN comes before
        // POLLHUP because both can be set together, and bytes the host wrote before closing must
        // still be read.
        if (fds[1].revents & POLLIN) return WaitResult::Woken;
        if (fds[0].revents & POLLIN) return WaitResult::Readable;
        if (fds[0].revents & POLLHUP) return WaitResult::HostClosed;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return WaitResult::Failed;
    }
}

// Returns 0 for end of file, for an error and for no data yet alike, so call it after WaitReadable
// has reported Readable.
std::size_t PtyMaster::Read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

// Carries on after partial writes until all bytes are out. stallMs limits each wait for room, not
// the whole transfer, and a pending wake-up ends a stalled write with false, possibly with part of
// the bytes sent.
bool PtyMaster::Write(ByteSpan bytes, const Waker& waker, int stallMs) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        struct pollfd fds[2] = {{fd_, POLLOUT, 0}, {waker.Fd(), POLLIN, 0}};
        int r = ::poll(fds, waker.Fd() >= 0 ? 2 : 1, stallMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (fds[1].revents & POLLIN) return false;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
}

bool ExclusiveOpenBypassed() {
    return ::geteuid() == 0;
}

// Builds the new link beside the old one and renames it into place, which is atomic, so a reader
// finds the old target or the new one but never a missing link.
bool ReplaceSymlink(const std::string& target, const std::string& link, std::string& error) {
    std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = ErrnoText("symlink");
        return false;
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        error = ErrnoText("rename");
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool ClaimSymlink(const std::string& target, const std::string& link, bool& taken,
                  std::string& error) {
    taken = false;
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    // errno is looked at before the error text is built; taken tells a name in use, where another
    // can be tried, from a real failure.
    taken = errno == EEXIST;
    error = ErrnoText("symlink");
    return false;
}

std::string MakeTempFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and ends up holding the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// Threads inherit the mask of the thread that creates them, so this belongs before the first
// thread starts. sigtimedwait also needs the signals blocked, or their default action would end
// the process.
void BlockStopSignals() {
    sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitStopSignal(int timeoutMs) {
    sigset_t set = StopSignals();
    struct timespec timeout {};
    timeout.tv_sec = timeoutMs / 1000;
    // The remainder goes into nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000;
    return ::sigtimedwait(&set, nullptr, &timeout) > 0;
}

}  // namespace vz::sim::platform
