#include "platform/windows_error.h"

#include <cerrno>
#include <string_view>

#include "platform/windows_text.h"

namespace vz::platform {

namespace {

struct Entry {
    DWORD code;
    int error;
};

// The rows of an errno value are in the order in which their codes' words describe it best.
constexpr Entry kTable[] = {
    {ERROR_SUCCESS, 0},
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    // Another program holds the file without sharing it. The C run-time has no words for this
    // value, so the system's own for the sharing violation describe it.
    {ERROR_SHARING_VIOLATION, ETXTBSY},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, ENOEXEC},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_BROKEN_PIPE, EPIPE},
    // A port whose device went away (a USB adapter pulled out).
    {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
    {ERROR_OPERATION_ABORTED, ECANCELED},
    {WAIT_TIMEOUT, ETIMEDOUT},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT},
};

std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return {};
    std::wstring_view words(text, length);
    while (!words.empty() &&
           (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ')) {
        words.remove_suffix(1);
    }
    std::string narrow = Narrow(std::wstring(words));
    ::LocalFree(text);
    return narrow;
}

}  // namespace

int ErrnoFromWindows(DWORD code) {
    for (const Entry& e : kTable) {
        if (e.code == code) return e.error;
    }
    return EIO;
}

std::string ErrnoText(int error) {
    std::string text = std::generic_category().message(error);
    if (!text.starts_with("Unknown error")) return text;
    for (const Entry& e : kTable) {
        if (e.error != error) continue;
        if (std::string words = SystemText(e.code); !words.empty()) return words;
    }
    return text;
}

}  // namespace vz::platform
