#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vz::platform {

// Move-only owner of an open file; closes in its destructor. Offsets are 64-bit everywhere.
class File {
  public:
    enum class Mode {
        Read,          // existing file, read only; other readers and writers allowed
        CreateWrite,   // create or truncate, write only
        CreateUpdate,  // create or truncate, read and write
        Update,        // existing file, read and write
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // error receives the system's code when the open fails.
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

  private:
    explicit File(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

std::optional<std::uint64_t> FileSize(const std::string& path);

}  // namespace vz::platform
