#pragma once

#include <string>

namespace vz::platform {

// A per-user lock that names one running program. The system drops it when its holder ends,
// however it ends, so a crash never blocks the next start: a named mutex on Windows, an flock
// on a file in `folder` elsewhere (Windows ignores the folder).
class InstanceLock {
  public:
    enum class Result {
        Acquired,       // this process holds it now
        HeldElsewhere,  // another process holds it
        Failed,         // it could not be made at all
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // name (UTF-8) must be the same for every instance; a second call releases the first lock.
    Result Acquire(const std::string& folder, const std::string& name);
    void Release();

  private:
    void* handle_ = nullptr;  // HANDLE of the mutex
    int fd_ = -1;             // the locked file
};

}  // namespace vz::platform
