/*
 * Asks the system for the executable's path and the wide command line, and passes both through
 * Narrow, so neither depends on argv unless the command line cannot be split.
 */
#include <string>

#include "platform/program_path.h"
#include "platform/windows_text.h"
// After windows.h.
#include <shellapi.h>

namespace vz::platform {

std::string ExecutableFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A truncated result returns the full buffer size, so only a smaller n is a complete path.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        // Truncated: long paths go beyond MAX_PATH.
        if (buffer.size() >= 32768) return {};
        // Doubling from 260 ends at 33280, the last size tried.
        buffer.resize(buffer.size() * 2);
    }
    const auto slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return Narrow(std::wstring_view(buffer).substr(0, slash));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                        : std::vector<std::string>();
    }
    std::vector<std::string> args;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

}  // namespace vz::platform
