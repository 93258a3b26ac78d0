/*
 * Holds the lock by keeping a named mutex object open, without ever owning the mutex: whoever
 * creates the name first has the lock, and Release gives it up by closing the handle.
 */
#include "platform/instance_lock.h"
#include "platform/windows_text.h"

namespace vz::platform {

InstanceLock::~InstanceLock() {
    Release();
}

void InstanceLock::Release() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& /*folder*/, const std::string& name) {
    Release();
    // The session's own namespace keeps users of one machine apart; a backslash would name
    // another namespace.
    std::wstring object = L"Local\\" + Widen(name);
    // Starts just past the six characters of the prefix, which keeps its own backslash: the name
    // a\b becomes Local\a_b.
    for (std::size_t i = 6; i < object.size(); ++i) {
        if (object[i] == L'\\') object[i] = L'_';
    }
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, object.c_str());
    if (mutex == nullptr) {
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Result::HeldElsewhere : Result::Failed;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return Result::HeldElsewhere;
    }
    handle_ = mutex;
    return Result::Acquired;
}

}  // namespace vz::platform
