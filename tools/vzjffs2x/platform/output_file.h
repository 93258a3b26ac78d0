#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vz::jffs2 {

// A regular file created new for writing. Creation fails when anything, a symbolic link
// included, already has the name: nothing is ever written through a link.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Created readable and writable by the owner only, until SetPermissions.
    static std::optional<OutputFile> CreateNew(const std::string& path, std::string* error);

    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    bool Resize(std::uint64_t size);
    // Exactly these rwx bits, whatever the umask.
    bool SetPermissions(std::uint32_t permissions);
    bool Close();
    std::string LastError() const;

  private:
    explicit OutputFile(std::intptr_t fd) : fd_(fd) {}
    // A descriptor on POSIX, a handle on Windows; -1 when closed.
    std::intptr_t fd_ = -1;
    int error_ = 0;
};

// Creates the symbolic link path -> target (never replacing anything); false with the reason
// in error when the system refuses.
bool MakeSymbolicLink(const std::string& target, const std::string& path, std::string* error);

}  // namespace vz::jffs2
