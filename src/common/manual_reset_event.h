#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vz {

// An event that stays signalled until reset, as the session gate and the exit signal need.
class ManualResetEvent {
  public:
    explicit ManualResetEvent(bool signalled) : signalled_(signalled) {}

    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    // The zero-time wait of the loops.
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    // True when signalled within the time.
    bool Wait(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return signalled_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool signalled_;
};

}  // namespace vz
