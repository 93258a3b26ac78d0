/*
 * Holds the lock as an exclusive flock on an open descriptor: Acquire drops any earlier lock,
 * opens the file and locks it without waiting, and Release closes it again.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"

namespace vz::platform {

InstanceLock::~InstanceLock() {
    Release();
}

void InstanceLock::Release() {
    // Closing the descriptor releases the flock; the file stays for the next start.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder, const std::string& name) {
    Release();
    const std::string path = folder + "/" + name + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, so the reason flock gave is kept first.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

}  // namespace vz::platform
