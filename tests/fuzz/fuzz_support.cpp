/*
 * Gives a fuzz harness its own folder under the system's temporary directory. The constructor
 * makes the root with a random suffix, Write and EmptyFolder turn relative names into paths below
 * it, and the destructor deletes the whole tree.
 */
#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace vz::fuzz {
namespace fs = std::filesystem;

Scratch::Scratch(std::string_view harness) {
    std::random_device random;
    path_ = (fs::temp_directory_path() /
             ("vzfuzz-" + std::string(harness) + "-" + std::to_string(random())))
                .string();
    fs::create_directories(path_);
}

Scratch::~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string Scratch::Write(std::string_view name, const std::uint8_t* data,
                           std::size_t size) const {
    const std::string path = File(name);
    std::error_code ec;
    // A name may carry folders, as "program/config/Accounts.ini" does; an ofstream does not create
    // them, so the parent has to exist before the open.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out ? path : std::string();
}

std::string Scratch::Write(std::string_view name, std::string_view text) const {
    return Write(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string Scratch::EmptyFolder(std::string_view name) const {
    const std::string path = File(name);
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    return path;
}

}  // namespace vz::fuzz
