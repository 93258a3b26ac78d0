/*
 * Reads one path with lstat and turns the answer into a HostEntry. A symbolic link takes a second
 * call, which fetches its target using the length lstat gave. A failure of either call returns
 * nothing and puts the reason in error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host_entry.h"

namespace vz::jffs2 {

namespace {

bool ReadLink(const std::string& path, std::size_t size, std::string* target, std::string* error) {
    // One byte more than lstat says: a link that grew in between shows as a short read.
    std::vector<char> buffer(size + 1);
    // readlink adds no terminating zero, so n alone gives the length. With size 5 the buffer holds
    // 6 bytes; a target grown to 9 fills all 6 and is refused rather than cut short.
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) > size) {
        *error = n < 0 ? std::strerror(errno) : "the link changed while it was read";
        return false;
    }
    target->assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::optional<HostEntry> ReadHostEntry(const std::string& path, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    HostEntry entry;
    entry.mode = static_cast<std::uint32_t>(st.st_mode);
    entry.mtime = static_cast<std::int64_t>(st.st_mtime);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.device = static_cast<std::uint64_t>(st.st_dev);
    entry.inode = static_cast<std::uint64_t>(st.st_ino);
    entry.links = static_cast<std::uint32_t>(st.st_nlink);
    if (S_ISDIR(st.st_mode)) {
        entry.kind = HostEntry::Kind::Folder;
    } else if (S_ISREG(st.st_mode)) {
        entry.kind = HostEntry::Kind::File;
    } else if (S_ISLNK(st.st_mode)) {
        entry.kind = HostEntry::Kind::Link;
        if (!ReadLink(path, entry.size, &entry.linkTarget, error)) return std::nullopt;
    }
    // Sockets, devices and fifos match no branch and leave with Kind::Other.
    return entry;
}

}  // namespace vz::jffs2
