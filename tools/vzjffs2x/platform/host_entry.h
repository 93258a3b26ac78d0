#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vz::jffs2 {

// What the packer needs of one entry of the folder it packs, read without following a link.
struct HostEntry {
    enum class Kind { Folder, File, Link, Other };
    Kind kind = Kind::Other;
    // POSIX type and permission bits. Where the system keeps none (Windows) folders are 0755,
    // files 0644 and links 0777, as a device build would make them.
    std::uint32_t mode = 0;
    std::int64_t mtime = 0;  // seconds since 1970
    std::uint64_t size = 0;
    // Two names of one file (hard links) share device and inode number.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t links = 1;
    std::string linkTarget;  // UTF-8, '/' separated; links only
};

// The entry at path (UTF-8); nothing with the reason in *error when the system refuses.
std::optional<HostEntry> ReadHostEntry(const std::string& path, std::string* error);

}  // namespace vz::jffs2
