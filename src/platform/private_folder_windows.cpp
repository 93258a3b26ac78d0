/*
 * Recognises a process by its id together with its creation time, and makes folders under names
 * that nobody has taken yet. CurrentProcessStamp and StampOfProcess both read the time through
 * StartOf, and ProcessIsAlive compares a stored stamp with a fresh one from StampOfProcess. A
 * start time of 0 stands for unknown throughout, while nullopt means that no running process was
 * found.
 */
#include <cerrno>
#include <cstdio>

#include "platform/private_folder.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

// Joins the two 32-bit halves into one number: high 1 and low 2 give 4294967298.
std::uint64_t Ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Owns the handle from OpenProcess for one scope. h is null when the open failed; copying is off
// so that the handle is closed once.
struct ProcessHandle {
    HANDLE h;
    explicit ProcessHandle(std::uint64_t pid)
        : h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {}
    ~ProcessHandle() {
        if (h != nullptr) ::CloseHandle(h);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
};

// The creation time of a running process; 0 when it has ended or cannot be looked at.
std::optional<std::uint64_t> StartOf(HANDLE process) {
    DWORD code = 0;
    // An ended process can still be opened while somebody holds a handle to it, so the exit code
    // has to tell whether it runs.
    if (!::GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    // Still running but with unreadable times: 0 makes callers go by the id alone.
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return Ticks(created);
}

int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        default:
            return EIO;
    }
}

}  // namespace

ProcessStamp CurrentProcessStamp() {
    const std::uint64_t pid = ::GetCurrentProcessId();
    const std::optional<std::uint64_t> start = StartOf(::GetCurrentProcess());
    return {pid, start.value_or(0)};
}

std::optional<ProcessStamp> StampOfProcess(std::uint64_t pid) {
    ProcessHandle process(pid);
    if (process.h == nullptr) {
        // Denied: it runs, under another user.
        if (::GetLastError() == ERROR_ACCESS_DENIED) return ProcessStamp{pid, 0};
        return std::nullopt;
    }
    const std::optional<std::uint64_t> start = StartOf(process.h);
    if (!start) return std::nullopt;
    return ProcessStamp{pid, *start};
}

bool ProcessIsAlive(const ProcessStamp& stamp) {
    const std::optional<ProcessStamp> now = StampOfProcess(stamp.pid);
    if (!now) return false;
    // An unknown start time on either side leaves only the id to go by; with both known, a reused
    // id shows up as a different time.
    return stamp.started == 0 || now->started == 0 || now->started == stamp.started;
}

std::optional<std::string> CreatePrivateFolder(const std::string& parent, const std::string& prefix,
                                               int* error) {
    // CreateDirectory fails on an existing name, so a name that another process took first
    // is never shared; the next try draws another. The folder inherits the parent's access,
    // which below the user's own folders is the user's.
    LARGE_INTEGER counter{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::QueryPerformanceCounter(&counter);
        char unique[32];
        // The low 32 bits of the counter as eight hex digits, then the attempt as two: counter
        // 0x1A2B3C4D5 on attempt 3 gives a2b3c4d503.
        std::snprintf(unique, sizeof unique, "%08llx%02x",
                      static_cast<unsigned long long>(counter.QuadPart) & 0xFFFFFFFFull,
                      static_cast<unsigned>(attempt));
        const std::string path = parent + "/" + prefix + unique;
        if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) return path;
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            if (error != nullptr) *error = ErrnoOf(code);
            return std::nullopt;
        }
    }
    if (error != nullptr) *error = EEXIST;
    return std::nullopt;
}

}  // namespace vz::platform
