#include <atomic>
#include <system_error>
#include <thread>

#include "platform/interrupt.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace vz::platform {

namespace {

// What the console's handler thread may touch.
std::atomic<HANDLE> gWake{nullptr};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gInUse{false};

// The system ends the process about five seconds after a close, log-off or shutdown event
// whatever the handler does; waiting a little less leaves the stop the most time it can have.
constexpr DWORD kEndingWaitMs = 4500;

// Set while no watch is active, reset while one is: a handler that must keep the process alive
// until the stop is done waits for it. It lives as long as the process, so a handler still
// waiting on it after the watch is gone never waits on a closed handle.
HANDLE StoppedEvent() {
    static const HANDLE stopped = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return stopped;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    bool ending = false;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ending = true;
            break;
        default:
            return FALSE;
    }
    if (gInterrupts.fetch_add(1) == 0) {
        if (const HANDLE wake = gWake.load()) ::SetEvent(wake);
    } else if (!ending) {
        // A second Ctrl-C goes on to the default handler, which ends the process.
        return FALSE;
    }
    // The process ends when this returns: first let the stop finish (records whole, partial
    // files removed, the port released).
    if (ending && StoppedEvent() != nullptr) ::WaitForSingleObject(StoppedEvent(), kEndingWaitMs);
    return TRUE;
}

}  // namespace

struct InterruptWatch::State {
    std::function<void()> onInterrupt;
    WindowsHandle wake;
    std::atomic<bool> quit{false};
    std::thread thread;
    bool installed = false;
    bool active = false;

    void Run() {
        for (;;) {
            if (::WaitForSingleObject(wake.Get(), INFINITE) != WAIT_OBJECT_0) return;
            if (quit) return;
            if (onInterrupt) onInterrupt();
        }
    }
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.onInterrupt = std::move(onInterrupt);
    if (gInUse.exchange(true)) return;

    s.wake.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!s.wake) {
        gInUse = false;
        return;
    }
    gInterrupts = 0;
    gWake = s.wake.Get();
    if (StoppedEvent() != nullptr) ::ResetEvent(StoppedEvent());
    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
        if (StoppedEvent() != nullptr) ::SetEvent(StoppedEvent());
        gWake = nullptr;
        s.wake.Reset();
        gInUse = false;
        return;
    }
    s.installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    s.active = s.installed;
}

InterruptWatch::~InterruptWatch() {
    State& s = *state_;
    if (!s.wake) return;
    if (s.installed) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    gWake = nullptr;
    s.quit = true;
    ::SetEvent(s.wake.Get());
    if (s.thread.joinable()) s.thread.join();
    s.wake.Reset();
    gInUse = false;
    if (StoppedEvent() != nullptr) ::SetEvent(StoppedEvent());
}

bool InterruptWatch::Active() const {
    return state_->active;
}

}  // namespace vz::platform
