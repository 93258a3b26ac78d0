#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/interrupt.h"

namespace vz::platform {

namespace {

// A hang-up (the terminal or the remote login went away) ends a session as Ctrl-C does.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kSignals);
constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';

// What the signal handler may touch: lock-free atomics only.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gInUse{false};

extern "C" void OnStopSignal(int signo) {
    const int savedErrno = errno;
    if (gInterrupts.fetch_add(1) > 0) {
        // The default action runs as soon as this handler returns.
        ::signal(signo, SIG_DFL);
        ::raise(signo);
    } else if (const int fd = gWakeFd.load(); fd >= 0) {
        const char c = kInterrupted;
        [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
    }
    errno = savedErrno;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct InterruptWatch::State {
    std::function<void()> onInterrupt;
    int readFd = -1;
    int writeFd = -1;
    struct sigaction previous[kSignalCount] {};
    bool installed[kSignalCount] = {};
    std::thread thread;
    bool active = false;

    void Run() {
        for (;;) {
            pollfd p{readFd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            char buffer[16];
            const ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == kQuit) return;
                if (buffer[i] == kInterrupted && onInterrupt) onInterrupt();
            }
        }
    }

    void Restore() {
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
            installed[i] = false;
        }
    }
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.onInterrupt = std::move(onInterrupt);
    if (gInUse.exchange(true)) return;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        gInUse = false;
        return;
    }
    s.readFd = fds[0];
    s.writeFd = fds[1];
    // The handler must never block on a full pipe.
    ::fcntl(s.writeFd, F_SETFL, ::fcntl(s.writeFd, F_GETFL) | O_NONBLOCK);
    gInterrupts = 0;
    gWakeFd = s.writeFd;

    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
        gWakeFd = -1;
        CloseFd(s.readFd);
        CloseFd(s.writeFd);
        gInUse = false;
        return;
    }

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls of other threads resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        s.installed[i] = ::sigaction(kSignals[i], &action, &s.previous[i]) == 0;
        ok = ok && s.installed[i];
    }
    s.active = ok;
    if (!ok) s.Restore();
}

InterruptWatch::~InterruptWatch() {
    State& s = *state_;
    if (s.readFd < 0) return;
    s.Restore();
    gWakeFd = -1;
    const char c = kQuit;
    // The pipe is nearly empty (the handler writes once), so this cannot block for long.
    while (::write(s.writeFd, &c, 1) < 0 && errno == EINTR) {
    }
    if (s.thread.joinable()) s.thread.join();
    CloseFd(s.readFd);
    CloseFd(s.writeFd);
    gInUse = false;
}

bool InterruptWatch::Active() const {
    return state_->active;
}

}  // namespace vz::platform
