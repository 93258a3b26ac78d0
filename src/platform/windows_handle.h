#pragma once

// The one owner of a Windows kernel handle. Included by the *_windows.cpp files only.

#include <windows.h>

#include <utility>

namespace vz::platform {

// Closes its handle in its destructor; moves, never copies. The system's calls answer no
// handle with either null or INVALID_HANDLE_VALUE, so both count as none.
class WindowsHandle {
  public:
    WindowsHandle() = default;
    explicit WindowsHandle(HANDLE handle) : handle_(handle) {}
    ~WindowsHandle() { Reset(); }
    WindowsHandle(WindowsHandle&& other) noexcept : handle_(other.Release()) {}
    WindowsHandle& operator=(WindowsHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    WindowsHandle(const WindowsHandle&) = delete;
    WindowsHandle& operator=(const WindowsHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return Valid(); }

    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (Valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    // Closes now; false when the system reports a failure. The handle is gone either way, so
    // it is never closed twice.
    bool Close() {
        if (!Valid()) return true;
        return ::CloseHandle(Release()) != 0;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace vz::platform
