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

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        default:
            return FALSE;
    }
    // A second interrupt goes on to the default handler, which ends the process.
    if (gInterrupts.fetch_add(1) > 0) return FALSE;
    if (const HANDLE wake = gWake.load()) ::SetEvent(wake);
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
    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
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
}

bool InterruptWatch::Active() const {
    return state_->active;
}

}  // namespace vz::platform
