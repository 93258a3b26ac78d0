#include <string>

#include "platform/program_path.h"
#include "platform/windows_text.h"

namespace vz::platform {

std::string ExecutableFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        // Truncated: long paths go beyond MAX_PATH.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
    const auto slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return Narrow(std::wstring_view(buffer).substr(0, slash));
}

}  // namespace vz::platform
