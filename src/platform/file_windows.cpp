/*
 * Implements file access on Win32 calls, along two separate paths. A File owns one handle from
 * Open until Close, a move or the destructor; a null handle marks it as closed or moved from, and
 * Read, Write, Seek and Size then refuse to work. Appending bypasses that class: a raw handle is
 * opened, written, flushed and closed within one call, and a record that failed is cut off again.
 * Paths are widened before they reach the system, and Windows error codes are turned into
 * errno-style ones for the caller.
 */
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/file.h"
#include "platform/windows_error.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace vz::platform {

namespace {
HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

// File keeps its handle as the system-neutral pointer; each close goes through the owner.
void CloseOwned(void* handle) {
    if (handle != nullptr) WindowsHandle{AsHandle(handle)}.Close();
}

// Chunks for ReadFile and WriteFile, whose counts are 32 bits.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

File::~File() {
    CloseOwned(handle_);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_) {}

// Without the self test, assigning a File to itself would close the handle and then keep the dead
// value.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        CloseOwned(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = other.error_;
    }
    return *this;
}

std::optional<File> File::Open(const std::string& path, Mode mode, int* error) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case Mode::Read:
            break;
        // CREATE_ALWAYS empties a file that already exists. Update keeps the content instead, and
        // fails when the file is missing.
        case Mode::CreateWrite:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case Mode::CreateUpdate:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case Mode::Update:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = OPEN_EXISTING;
            break;
    }
    // Others may read, write and rename while we hold the file, as on POSIX.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring wide = Widen(path);
    const bool existing = mode == Mode::Read || mode == Mode::Update;
    if (existing) {
        // Only regular files are read: a folder or a device reads as nonsense.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        // A failed lookup falls through, so that CreateFileW below reports the actual reason, such
        // as a missing file.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (error != nullptr) *error = EISDIR;
            return std::nullopt;
        }
    }
    WindowsHandle h(::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        if (error != nullptr) *error = LastErrno();
        return std::nullopt;
    }
    // The type can be asked only of an open handle, so this test follows the open. A name such as
    // NUL opens without error but is no disk file.
    if (existing && ::GetFileType(h.Get()) != FILE_TYPE_DISK) {
        if (error != nullptr) *error = EINVAL;
        return std::nullopt;
    }
    return File(h.Release());
}

std::size_t File::Read(void* buffer, std::size_t size) {
    if (handle_ == nullptr) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        // A request of 2.5 GiB goes out as 1, 1 and 0.5 GiB. The minimum is taken in size_t,
        // before the cast, so no high bits are lost.
        const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
        // Success with zero bytes means the end of the file. The caller sees only a count below
        // size, whether the end or an error stopped the loop.
        if (::ReadFile(AsHandle(handle_), bytes + done, want, &got, nullptr) == 0 || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

bool File::Write(const void* buffer, std::size_t size) {
    if (handle_ == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    // A partial write is continued from where it stopped. On failure the bytes already written
    // stay in the file; only AppendWhole takes them back.
    while (done < size) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
        if (::WriteFile(AsHandle(handle_), bytes + done, want, &put, nullptr) == 0 || put == 0) {
            error_ = put == 0 && ::GetLastError() == ERROR_SUCCESS ? ENOSPC : LastErrno();
            return false;
        }
        done += put;
    }
    return true;
}

bool File::Seek(std::uint64_t offset) {
    // The system takes a signed 64-bit position, so a larger offset would turn negative in the
    // cast. Positions beyond the end of the file are not refused here.
    if (handle_ == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::uint64_t> File::Size() {
    if (handle_ == nullptr) return std::nullopt;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(AsHandle(handle_), &size) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Writes go straight to the system, so there is nothing of ours to flush; the system's cache
// stays, as with fflush on POSIX.
bool File::Flush() {
    return handle_ != nullptr;
}

bool File::Close() {
    if (handle_ == nullptr) return false;
    // The member is cleared before the close, so even after a failure the destructor does not
    // close the same handle again. A second Close returns false.
    if (WindowsHandle{AsHandle(std::exchange(handle_, nullptr))}.Close()) return true;
    error_ = LastErrno();
    return false;
}

PathKind KindOfPath(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // Only these two codes prove absence. Any other failure, such as denied access, says
        // nothing about whether the path exists, so it is reported as Other.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                            : PathKind::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
    return PathKind::Regular;
}

namespace {
// The volume and file index of an existing file or folder, links followed.
std::optional<std::tuple<DWORD, DWORD, DWORD>> FileIdentity(const std::string& path) {
    // Zero access asks for metadata only, so the content need not be readable.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    const WindowsHandle h(::CreateFileW(
        Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h.Get(), &info) == 0) return std::nullopt;
    return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}
}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    const auto ia = FileIdentity(a);
    // The first test matters: two paths that cannot be opened both yield nullopt, which would
    // otherwise compare equal.
    return ia && ia == FileIdentity(b);
}

std::string ErrorText(int error) {
    return ErrnoText(error);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

// A regular file opened for writing at its end, created when missing; INVALID_HANDLE_VALUE with
// the errno-style code in error otherwise.
HANDLE OpenForAppend(const std::string& path, int& error) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
        return INVALID_HANDLE_VALUE;
    }
    // Write access, not append-only data access: an undone write needs SetEndOfFile.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrnoFromWindows(::GetLastError());
        return h;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        error = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

// Returns 0 only when the whole record was written and flushed to the device; otherwise an
// errno-style code. The data goes out in a single WriteFile call, hence the limit of one chunk.
int AppendWhole(const std::string& path, const void* data, std::size_t size) {
    int error = 0;
    const HANDLE h = OpenForAppend(path, error);
    if (h == INVALID_HANDLE_VALUE) return error;
    LARGE_INTEGER before{};
    const LARGE_INTEGER zero{};
    // Moving to the end also stores the old length in before, which the rollback needs. The size
    // test comes first, so an oversized record leaves existing content untouched.
    if (size > kMaxChunk || ::SetFilePointerEx(h, zero, &before, FILE_END) == 0) {
        error = size > kMaxChunk ? EFBIG : ErrnoFromWindows(::GetLastError());
        ::CloseHandle(h);
        return error;
    }
    DWORD put = 0;
    if (::WriteFile(h, data, static_cast<DWORD>(size), &put, nullptr) == 0) {
        error = ErrnoFromWindows(::GetLastError());
    } else if (put < size) {
        // WriteFile can succeed with fewer bytes than asked. No Windows error code exists for that
        // case, so it is treated as a full disk.
        error = ENOSPC;
    } else if (::FlushFileBuffers(h) == 0) {
        error = ErrnoFromWindows(::GetLastError());
    }
    // A cut record would glue the next one onto its half: whatever went out is taken back.
    if (error != 0 && put > 0 &&
        (::SetFilePointerEx(h, before, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(h) == 0)) {
        // With an old length of 100 and 25 of 40 bytes written, the file is cut back to 100. A
        // failed flush takes back a complete record too. If the cut itself fails, its error
        // replaces the first one.
        error = ErrnoFromWindows(::GetLastError());
    }
    ::CloseHandle(h);
    return error;
}

// Tries the same open as AppendWhole, so both refuse the same paths. A missing file is created by
// this check and stays behind, empty.
int AppendableError(const std::string& path) {
    int error = 0;
    const HANDLE h = OpenForAppend(path, error);
    if (h == INVALID_HANDLE_VALUE) return error;
    ::CloseHandle(h);
    return 0;
}

}  // namespace vz::platform
