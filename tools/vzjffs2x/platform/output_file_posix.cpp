/*
 * Implements OutputFile on a POSIX descriptor, and symbolic link creation beside it. The object
 * owns the descriptor from CreateNew until Close, a move or the destructor takes it away. A failed
 * operation returns false and keeps its errno in error_ for LastError, which still works after
 * Close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/output_file.h"

namespace vz::jffs2 {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

// The source is left with -1, so just one object closes the descriptor.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(static_cast<int>(fd_));
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

std::optional<OutputFile> OutputFile::CreateNew(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    return OutputFile(fd);
}

bool MakeSymbolicLink(const std::string& target, const std::string& path, std::string* error) {
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

bool OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: 4096
        // bytes with 1000 taken leaves 3096 at offset + 1000. A call interrupted by a signal is
        // repeated.
        const ssize_t n = ::pwrite(static_cast<int>(fd_), bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so it is reported as a full disk instead of looping
            // forever.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool OutputFile::Resize(std::uint64_t size) {
    if (::ftruncate(static_cast<int>(fd_), static_cast<off_t>(size)) == 0) return true;
    error_ = errno;
    return false;
}

bool OutputFile::SetPermissions(std::uint32_t permissions) {
    if (::fchmod(static_cast<int>(fd_), static_cast<mode_t>(permissions & 0777)) == 0) return true;
    error_ = errno;
    return false;
}

bool OutputFile::Close() {
    if (fd_ < 0) return true;
    // fd_ is cleared before the result is known, so even a failed close is not repeated by the
    // destructor on a number that may have been reused.
    const int result = ::close(static_cast<int>(std::exchange(fd_, -1)));
    if (result != 0) error_ = errno;
    return result == 0;
}

std::string OutputFile::LastError() const {
    return std::strerror(error_);
}

}  // namespace vz::jffs2
