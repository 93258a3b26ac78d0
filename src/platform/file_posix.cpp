/*
 * Provides file access, lock files, path queries and whole-record appends on POSIX calls. File
 * keeps a stdio stream in its handle, FileLock a bare descriptor, and both give it up on a move so
 * that one owner closes it. Opening an existing file or one for appending goes through a
 * descriptor that is checked to be a regular file before it is used. Errors travel as errno
 * values, so they are saved before a cleanup call can overwrite them.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file.h"

namespace vz::platform {

namespace {
std::FILE* AsFile(void* handle) {
    return static_cast<std::FILE*>(handle);
}

// O_EXCL never follows a link at the path, and a fresh inode leaves other hard links of an
// older file untouched. Only a regular file is removed to make room; the loop bounds a race
// with another process that keeps putting a file back.
int CreateNoFollow(const std::string& path, int* error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only EEXIST is worth another look at the path; success or any other error, such as a
        // missing folder, ends the loop at once.
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0 && error != nullptr) *error = errno;
            return fd;
        }
        struct stat st {};
        int refused = 0;
        if (::lstat(path.c_str(), &st) != 0) {
            // ENOENT means the file vanished between open and lstat. That is no refusal: the next
            // attempt can create it. The same goes for unlink below.
            if (errno != ENOENT) refused = errno;
        } else if (S_ISLNK(st.st_mode)) {
            refused = ELOOP;
        } else if (S_ISDIR(st.st_mode)) {
            refused = EISDIR;
        } else if (!S_ISREG(st.st_mode)) {
            refused = EEXIST;
        } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            refused = errno;
        }
        if (refused != 0) {
            if (error != nullptr) *error = refused;
            return -1;
        }
    }
    if (error != nullptr) *error = EEXIST;
    return -1;
}
}  // namespace

File::~File() {
    if (handle_ != nullptr) std::fclose(AsFile(handle_));
}

// The source is left with a null handle, so its destructor does not close the stream that now
// belongs here.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The stream held so far is closed first, or it would leak. A failure of that close is not
        // reported, so call Close beforehand where the result matters.
        if (handle_ != nullptr) std::fclose(AsFile(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = other.error_;
    }
    return *this;
}

namespace {
// 0 when fd is a regular file; else why it is refused (EISDIR, EINVAL or fstat's errno).
int RegularFileRefusal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // A folder can be opened read-only without an error, so it has to be caught here.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Only regular files are read: opening a FIFO would block until a writer comes, a folder or a
// device reads as nonsense. O_NONBLOCK keeps the open itself from waiting.
std::FILE* OpenExisting(const std::string& path, bool update, int* error) {
    const int fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return nullptr;
    }
    std::FILE* f = nullptr;
    int refused = RegularFileRefusal(fd);
    // O_NONBLOCK was wanted for the open alone; it is cleared so that the stream works on an
    // ordinary blocking descriptor.
    if (refused == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refused = errno;
    }
    if (refused == 0) f = ::fdopen(fd, update ? "r+b" : "rb");
    // Reached after a refusal as well as after a failed fdopen. The descriptor still belongs to
    // this function in both cases; once fdopen succeeds, the stream owns it and fclose closes it.
    if (f == nullptr) {
        if (refused == 0) refused = errno;
        ::close(fd);
        if (error != nullptr) *error = refused;
    }
    return f;
}

std::FILE* OpenReplacing(const std::string& path, int* error) {
    const int fd = CreateNoFollow(path, error);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        if (error != nullptr) *error = errno;
        ::close(fd);
    }
    return f;
}
}  // namespace

std::optional<File> File::Open(const std::string& path, Mode mode, int* error) {
    std::FILE* f = nullptr;
    switch (mode) {
        case Mode::Read:
        case Mode::Update:
            f = OpenExisting(path, mode == Mode::Update, error);
            break;
        case Mode::ReplaceNoFollow:
            f = OpenReplacing(path, error);
            break;
        case Mode::CreateWrite:
        case Mode::CreateUpdate:
            // Unlike ReplaceNoFollow, fopen follows a symbolic link and truncates the existing
            // file in place, so its other hard links see the new content too.
            f = std::fopen(path.c_str(), mode == Mode::CreateWrite ? "wb" : "w+b");
            if (f == nullptr && error != nullptr) *error = errno;
            break;
    }
    if (f == nullptr) return std::nullopt;
    return File(f);
}

std::size_t File::Read(void* buffer, std::size_t size) {
    if (handle_ == nullptr || size == 0) return 0;
    return std::fread(buffer, 1, size, AsFile(handle_));
}

bool File::Write(const void* buffer, std::size_t size) {
    if (handle_ == nullptr) return false;
    if (size == 0) return true;
    // Success may only mean that the bytes reached the stream's buffer. A full disk can show up as
    // late as Flush or Close, so a writer must check those too.
    if (std::fwrite(buffer, 1, size, AsFile(handle_)) == size) return true;
    error_ = errno;
    return false;
}

bool File::Seek(std::uint64_t offset) {
    // off_t is signed: an offset above INT64_MAX would turn negative in the cast below.
    if (handle_ == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(AsFile(handle_), static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> File::Size() {
    if (handle_ == nullptr) return std::nullopt;
    struct stat st {};
    // fstat sees only what has left the stream's buffer. Without the flush, 10 bytes just written
    // to a new file could still count as size 0.
    if (std::fflush(AsFile(handle_)) != 0 || ::fstat(::fileno(AsFile(handle_)), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::Flush() {
    if (handle_ == nullptr) return false;
    if (std::fflush(AsFile(handle_)) == 0) return true;
    error_ = errno;
    return false;
}

bool File::Close() {
    if (handle_ == nullptr) return false;
    // The handle is cleared before the result is known, since fclose ends the stream even when it
    // fails; the destructor must not close it again.
    const bool ok = std::fclose(AsFile(std::exchange(handle_, nullptr))) == 0;
    if (!ok) error_ = errno;
    return ok;
}

std::optional<FileLock> FileLock::Acquire(const std::string& lockPath, int* error) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return std::nullopt;
    }
    // flock blocks until the lock is free. A signal can interrupt the wait, which is no failure,
    // so it starts over.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (error != nullptr) *error = errno;
        ::close(fd);
        return std::nullopt;
    }
    // The descriptor is the handle: stored one above its value so that 0 is never null.
    return FileLock(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1));
}

void FileLock::Release() {
    if (handle_ == nullptr) return;
    // Closing the descriptor releases the lock.
    ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) - 1));
    handle_ = nullptr;
}

FileLock::~FileLock() {
    Release();
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go before the other one is taken over.
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as Missing.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both values must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    // An empty file gives 0, which is distinct from the nullopt for a missing path or a folder.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A regular file opened for appending, created when missing; -1 with errno set otherwise.
int OpenForAppend(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int refused = RegularFileRefusal(fd);
    if (refused == 0) return fd;
    ::close(fd);
    // Set after the close, which could change errno; callers read the reason from there.
    errno = refused;
    return -1;
}

}  // namespace

int AppendWhole(const std::string& path, const void* data, std::size_t size) {
    const int fd = OpenForAppend(path);
    if (fd < 0) return errno;
    struct stat st {};
    // The length before the write is the point a failed append is cut back to, so without it
    // nothing is written.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    // Example: a 40-byte record goes to a 100-byte file and only 15 bytes fit. The error is ENOSPC
    // and the file is cut back to 100. A failed fdatasync also takes the record back, although all
    // of it was written.
    int error = 0;
    if (written < 0) {
        error = errno;
    } else if (static_cast<std::size_t>(written) < size) {
        error = ENOSPC;
    } else if (::fdatasync(fd) != 0) {
        error = errno;
    }
    // A cut record would glue the next one onto its half: whatever went out is taken back.
    if (error != 0 && written > 0 && ::ftruncate(fd, st.st_size) != 0) error = errno;
    // A close error counts only when nothing failed earlier, so the first cause is not hidden.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

int AppendableError(const std::string& path) {
    // The open itself is the test, with the same flags and checks that AppendWhole uses; no data
    // is written.
    const int fd = OpenForAppend(path);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace vz::platform
