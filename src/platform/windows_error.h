#pragma once

// Windows error codes as the errno values (std::errc) that every caller reads, on every
// system. Included by the *_windows.cpp files only.

#include <windows.h>

#include <string>
#include <system_error>

namespace vz::platform {

// The errno value for a Windows error code; EIO for a code without a counterpart.
int ErrnoFromWindows(DWORD code);
// The same for the calling thread's last error.
inline int LastErrno() {
    return ErrnoFromWindows(::GetLastError());
}
inline std::error_code ErrorCodeFromWindows(DWORD code) {
    return {ErrnoFromWindows(code), std::generic_category()};
}
// The description of an errno value: the C run-time's, or, for a value that it does not
// describe (it knows only the classic ones), the system's words for the code it came from.
std::string ErrnoText(int error);

}  // namespace vz::platform
