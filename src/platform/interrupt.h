#pragma once

#include <functional>
#include <memory>

namespace vz::platform {

// Turns Ctrl-C (SIGINT) and a polite termination request (SIGTERM) into a callback that runs
// on a thread of its own while the object lives, so that the caller may take locks and log
// there. A second interrupt while the first is still being handled ends the process the
// default way: a user who presses Ctrl-C twice is never left waiting. One instance at a time.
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
