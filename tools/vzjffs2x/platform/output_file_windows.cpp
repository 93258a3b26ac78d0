/*
 * Implements OutputFile on a Win32 handle kept as an integer, and symbolic link creation beside
 * it. Paths arrive as UTF-8 and are widened for the wide-character calls. A failed operation
 * stores its Win32 code in error_, and LastError turns that into text, also after the handle is
 * closed.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/output_file.h"

namespace vz::jffs2 {
namespace {

HANDLE AsHandle(std::intptr_t fd) {
    return reinterpret_cast<HANDLE>(fd);
}

// The first call asks for the length, the second fills the string. The length is passed
// explicitly, so no terminating zero is counted. A failed conversion gives an empty string.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              n);
    }
    return wide;
}

std::string Reason(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

}  // namespace

OutputFile::~OutputFile() {
    // INVALID_HANDLE_VALUE is -1 as an integer, so that one value means closed. The test is not
    // for a negative number, since a handle is not a signed descriptor.
    if (fd_ != -1) ::CloseHandle(AsHandle(fd_));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ != -1) ::CloseHandle(AsHandle(fd_));
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

// Other processes may open the file for reading while it is written, but not for writing. error
// may be null.
std::optional<OutputFile> OutputFile::CreateNew(const std::string& path, std::string* error) {
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from
    // being followed.
    const HANDLE h =
        ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = Reason(::GetLastError());
        return std::nullopt;
    }
    return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

bool OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // The position travels with each call, split into two 32-bit halves: offset 0x100000010
        // gives Offset 0x10 and OffsetHigh 1. The handle is not opened for overlapped use, so the
        // call still waits for the write.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a 32-bit length, and a plain cast of 4 GiB would become 0. Pieces of at
        // most 1 GiB avoid this; 2.5 GiB goes out in three rounds.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(AsHandle(fd_), bytes, want, &put, &at) == 0 || put == 0) {
            error_ = static_cast<int>(put == 0 ? ::GetLastError() : ERROR_DISK_FULL);
            return false;
        }
        bytes += put;
        size -= put;
        offset += put;
    }
    return true;
}

bool OutputFile::Resize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    // The end of file is set by value, so the file pointer plays no part.
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(AsHandle(fd_), FileEndOfFileInfo, &end, sizeof end) != 0) {
        return true;
    }
    error_ = static_cast<int>(::GetLastError());
    return false;
}

// Windows files carry no rwx bits; a file without any write bit becomes read-only.
bool OutputFile::SetPermissions(std::uint32_t permissions) {
    // The current values are read first because the later call sets times and attributes together;
    // only the read-only bit is changed.
    FILE_BASIC_INFO info{};
    if (::GetFileInformationByHandleEx(AsHandle(fd_), FileBasicInfo, &info, sizeof info) == 0) {
        error_ = static_cast<int>(::GetLastError());
        return false;
    }
    // 0444 makes the file read-only, while 0644 or 0200 leaves the attributes alone.
    if ((permissions & 0222) == 0) {
        info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
        if (::SetFileInformationByHandle(AsHandle(fd_), FileBasicInfo, &info, sizeof info) == 0) {
            error_ = static_cast<int>(::GetLastError());
            return false;
        }
    }
    return true;
}

bool OutputFile::Close() {
    if (fd_ == -1) return true;
    // fd_ is cleared before the result is known, so the destructor does not close the handle
    // again. A second Close returns true.
    if (::CloseHandle(AsHandle(std::exchange(fd_, -1))) != 0) return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

std::string OutputFile::LastError() const {
    return Reason(static_cast<DWORD>(error_));
}

bool MakeSymbolicLink(const std::string& target, const std::string& path, std::string* error) {
    // Links inside the image use '/'; Windows wants its own separator in the stored target.
    std::string windowsTarget = target;
    // A target of ../lib/a is stored as ..\lib\a.
    for (char& c : windowsTarget) {
        if (c == '/') c = '\\';
    }
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(Widen(path).c_str(), Widen(windowsTarget).c_str(), kUnprivileged) !=
        0) {
        return true;
    }
    if (error) *error = Reason(::GetLastError());
    return false;
}

}  // namespace vz::jffs2
