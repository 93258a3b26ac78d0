/*
 * Reads one path through a Win32 handle and fills a HostEntry with values in POSIX form. Times are
 * moved to the 1970 epoch, and the mode is a constant picked by kind. A link's target is read
 * afterwards by path, once the handle is closed. A failure at any of these steps returns nothing,
 * with the reason in error.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "platform/host_entry.h"

namespace vz::jffs2 {

namespace {

constexpr std::uint32_t kFolderMode = 0040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kLinkMode = 0120777;
// FILETIME counts 100 ns steps from 1601; this many seconds lie between 1601 and 1970.
constexpr std::int64_t kEpochDifference = 11644473600;

std::int64_t UnixSeconds(const FILETIME& time) {
    // The division comes before the subtraction, so a time before 1970 rounds down: half a second
    // before the epoch gives 11644473599 - 11644473600 = -1.
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - kEpochDifference;
}

std::string Reason(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

bool ReadLink(const std::string& path, std::string* target, std::string* error) {
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(PathFromUtf8(path), ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    *target = PathToUtf8(link);
    for (char& c : *target) {
        if (c == '\\') c = '/';
    }
    return true;
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
std::optional<HostEntry> ReadHostEntry(const std::string& path, std::string* error) {
    // The entry itself: a reparse point (link, junction) is opened, not what it names.
    const HANDLE handle = ::CreateFileW(
        PathFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = Reason(::GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(handle, &info) != 0;
    // Saved before CloseHandle, which may replace the last error. The value counts only when the
    // read failed.
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (!read) {
        *error = Reason(code);
        return std::nullopt;
    }
    HostEntry entry;
    entry.mtime = UnixSeconds(info.ftLastWriteTime);
    entry.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    entry.device = info.dwVolumeSerialNumber;
    entry.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    entry.links = info.nNumberOfLinks;
    // Tested before the directory bit, because a junction or a link to a folder carries both
    // attributes and would otherwise be taken for a folder.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        entry.kind = HostEntry::Kind::Link;
        entry.mode = kLinkMode;
        if (!ReadLink(path, &entry.linkTarget, error)) return std::nullopt;
        // The size becomes the target's length in UTF-8 bytes, matching what lstat reports for a
        // link.
        entry.size = entry.linkTarget.size();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        entry.kind = HostEntry::Kind::Folder;
        entry.mode = kFolderMode;
    } else {
        entry.kind = HostEntry::Kind::File;
        entry.mode = kFileMode;
    }
    return entry;
}

}  // namespace vz::jffs2
