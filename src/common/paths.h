#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vz {

// Paths are UTF-8 text inside the program. A std::filesystem::path made straight from a
// std::string takes the bytes in the system's narrow code page on Windows, so every path
// built from our text goes through these two.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// Copies the regular file from over to, replacing a file or link that has the name (the link
// itself, never what it points at). Not every C++ library replaces with copy_file's
// overwrite_existing, so the old entry is removed first. Copying a file onto itself fails.
bool ReplaceWithCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec);

}  // namespace vz
