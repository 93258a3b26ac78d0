#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vz::fuzz {

// A scratch folder for one harness process: the code under test takes paths, so each input
// is written to a file first. Removed when the process ends normally.
class Scratch {
  public:
    explicit Scratch(std::string_view harness);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Writes the bytes to File(name) (folders created) and answers that path; empty when the
    // file could not be written.
    std::string Write(std::string_view name, const std::uint8_t* data, std::size_t size) const;
    std::string Write(std::string_view name, std::string_view text) const;
    // An empty folder File(name), emptied again at every call.
    std::string EmptyFolder(std::string_view name) const;

  private:
    std::string path_;
};

}  // namespace vz::fuzz
