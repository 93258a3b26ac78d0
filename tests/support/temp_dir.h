#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz::test {

// A fresh folder below the system's temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);
// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);
// Runs a command line through the shell (test code only) and returns its standard output.
std::string RunCapture(const std::string& command, int* status = nullptr);

}  // namespace vz::test
