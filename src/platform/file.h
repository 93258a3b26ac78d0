#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace vz::platform {

// Move-only owner of an open file; closes in its destructor. Offsets are 64-bit everywhere.
class File {
  public:
    enum class Mode {
        Read,          // existing file, read only; other readers and writers allowed
        CreateWrite,   // create or truncate, write only
        CreateUpdate,  // create or truncate, read and write
        Update,        // existing file, read and write
        // Create, or replace an existing file by a new one, write only. A symbolic link at
        // the path is refused (ELOOP), never followed, and a file replaced this way keeps the
        // data of its other hard links: a writer into a folder it does not own uses this.
        ReplaceNoFollow,
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // error receives the system's code when the open fails. Read and Update open regular
    // files only (EISDIR for a folder, EINVAL for a FIFO, device or socket) and never wait.
    static std::optional<File> Open(const std::string& path, Mode mode, int* error = nullptr);

    bool IsOpen() const { return handle_ != nullptr; }
    // Reads up to size bytes, retrying short reads; returns what arrived (less at end of file
    // or on error).
    std::size_t Read(void* buffer, std::size_t size);
    // True only when every byte was written.
    bool Write(const void* buffer, std::size_t size);
    bool Seek(std::uint64_t offset);
    std::optional<std::uint64_t> Size();
    bool Flush();
    // Flushes and closes; false when that failed (data may be lost).
    bool Close();
    // The system's code of the last failed write, flush or close (0 when none failed).
    int LastError() const { return error_; }

  private:
    explicit File(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
    int error_ = 0;
};

// An exclusive lock on a lock file, held while the object lives, so that processes that
// read, change and replace a file one after the other never lose each other's change. The lock
// file is created when missing and left in place; a symbolic link there is refused. The lock
// goes with the process, however it ends.
class FileLock {
  public:
    // Waits until no other holder has the lock. nullopt when the lock file cannot be opened or
    // locked; error receives the system's code.
    static std::optional<FileLock> Acquire(const std::string& lockPath, int* error = nullptr);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    explicit FileLock(void* handle) : handle_(handle) {}
    void Release();
    void* handle_ = nullptr;
};

// Exactly length bytes at offset. The range is checked against the file's real size before
// anything is allocated, so a length that a file merely claims never decides an allocation.
// Fault::BadInput when the range is not inside the file, Fault::FileAccess when the size, the
// seek or the read fails or the memory cannot be had; the text is the system's description,
// for a log: callers that speak to the user post their own line.
Result<Bytes> ReadFileRange(File& file, std::uint64_t offset, std::uint64_t length);

// Size of a regular file; nullopt for anything else.
std::optional<std::uint64_t> FileSize(const std::string& path);

// What a path names, links followed. Missing only when nothing is there (ENOENT); a path that
// cannot be examined counts as Other.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind KindOfPath(const std::string& path);

// True when both paths name the same existing file, also through a hard or symbolic link;
// false when either is missing or cannot be examined. Writers use it to refuse an output that
// is one of their inputs.
bool SameFile(const std::string& a, const std::string& b);

// Appends data to the regular file at path (created when missing) in one write, and flushes it
// to the disk. A write that fails or is short is undone: the file is cut back to the length it
// had. 0, or the system's code of the failure (ENOSPC for a write that stopped short).
int AppendWhole(const std::string& path, const void* data, std::size_t size);
// Whether AppendWhole could append to path: 0, or the system's code (ENOENT for a missing
// folder, EISDIR, EINVAL for anything but a regular file). Creates the file when it is missing;
// never waits (a FIFO is refused, not opened for writing).
int AppendableError(const std::string& path);

// The system's description of an error code. The codes are errno values everywhere: on
// Windows the system's own codes are mapped to them.
std::string ErrorText(int error);

}  // namespace vz::platform
