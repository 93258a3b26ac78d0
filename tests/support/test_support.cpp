/*
 * Gives the tests their shared helpers: recorded events filtered by kind, scratch folders that
 * delete themselves, whole-file reads and writes, repeatable bytes and shell commands. Folder
 * creation and process pipes differ between Windows and POSIX and are picked at compile time. A
 * folder, write or pipe that fails throws std::runtime_error, whereas reading a file that cannot
 * be opened gives an empty result.
 */
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz::test {

std::vector<std::string> RecordingReporter::Texts(Event::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& e : Events()) {
        if (e.kind == kind) out.push_back(e.text);
    }
    return out;
}

std::vector<int> RecordingReporter::ProgressValues() const {
    std::vector<int> out;
    for (const auto& e : Events()) {
        if (e.kind == Event::Kind::Progress) out.push_back(e.value);
    }
    return out;
}

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when the folder is new.
    // Parallel test programs must not meet on one name, whatever random_device gives.
    std::random_device seed;
    // XOR mixes three sources, so if random_device repeats itself the clock and a stack address
    // can still tell two programs apart.
    std::mt19937_64 rng(
        seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&seed));
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               ("vztest-" + std::to_string(rng() % 1000000007));
        std::error_code ec;
        // An existing folder gives false here without an error, so a taken name simply leads to
        // the next attempt.
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "vztest-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs this writable
    // string, which then holds the real path.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
#endif
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, because a failed open leaves the stream failed and write then
    // does nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    // The cast keeps the low 8 bits of a draw.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string RunCapture(const std::string& command, int* status) {
    std::string out;
#ifdef _WIN32
    // Through cmd.exe: only plain command lines work there.
    FILE* pipe = ::_popen(command.c_str(), "rb");
#else
    FILE* pipe = ::popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
#ifdef _WIN32
    const int rc = ::_pclose(pipe);
    if (status != nullptr) *status = rc;
#else
    const int rc = ::pclose(pipe);
    // A normal exit with code 3 gives 3; a shell ended by a signal gives -1.
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    return out;
}

}  // namespace vz::test
