#pragma once

#include <functional>
#include <memory>

namespace vz::platform {

// Turns Ctrl-C (SIGINT), a polite termination request (SIGTERM) and a hang-up (SIGHUP; on
// Windows the console's close, log-off and shutdown events) into a callback that runs on a
// thread of its own while the object lives, so that the caller may take locks and log there.
// Windows ends the process once its handler returns from a close, log-off or shutdown event,
// so that handler waits (a few seconds at most) until the object is destroyed: the owner keeps
// it alive until the stop has finished its work. A second interrupt while the first is still being
// handled ends the process the default way: a user who presses Ctrl-C twice is never left waiting.
// One instance at a time.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // False when the signals could not be taken over (another instance is active, or the
    // system refused); the callback is then never called.
    bool Active() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vz::platform
