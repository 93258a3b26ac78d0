#include "platform/windows_text.h"
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/host_info.h"
#include "platform/windows_handle.h"

// windows.h names the wide function CreateSymbolicLink; ours is the interface's.
#undef CreateSymbolicLink

namespace vz::platform {
namespace {

namespace fs = std::filesystem;

std::string Env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    return n == 0 || n >= 32768 ? std::string() : Narrow(std::wstring_view(buffer, n));
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool IsProgramName(const std::wstring& path) {
    const std::wstring name = Lower(path);
    for (const wchar_t* ending : {L".exe", L".bat", L".cmd", L".com"}) {
        const std::wstring e(ending);
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return false;
}

int CALLBACK AddFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
    auto* families = reinterpret_cast<std::set<std::string>*>(data);
    // Vertical variants ("@SimSun") are the same family turned.
    if (font->lfFaceName[0] != L'@') families->insert(Narrow(font->lfFaceName));
    return 1;
}

}  // namespace

// The roaming and the local application data folders take the XDG folders' places.
std::string UserConfigHome() {
    return Env(L"APPDATA");
}

std::string UserDataHome() {
    return Env(L"LOCALAPPDATA");
}

bool IsWritableFolder(const std::string& path) {
    // Access rights on Windows are lists, not bits: trying is the only sure answer.
    const std::wstring probe = Widen(path) + L"\\.vz-write-probe";
    const WindowsHandle h(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr));
    return h.Valid();
}

bool CreateSymbolicLink(const std::string& target, const std::string& link) {
    const std::wstring wideTarget = Widen(target);
    const DWORD attributes = ::GetFileAttributesW(wideTarget.c_str());
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    const std::wstring wideLink = Widen(link);
    if (::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags) == 0) return false;
    // wine reports success without making the link.
    const DWORD made = ::GetFileAttributesW(wideLink.c_str());
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FileAccess AccessOf(const std::string& path) {
    FileAccess access;
    const std::wstring wide = Widen(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) return access;
    access.exists = true;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const WindowsHandle h(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    access.readWrite = h.Valid();
    access.executable = folder || IsProgramName(wide);
    // No owner bits on Windows: the nearest picture of the attributes.
    const bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    access.mode = (readOnly ? 0444u : 0666u) | (access.executable ? 0111u : 0u);
    return access;
}

UserIdentity CurrentUser() {
    UserIdentity user;
    wchar_t name[257] = {};
    DWORD size = 257;
    if (::GetUserNameW(name, &size) != 0) user.name = Narrow(name);
    return user;
}

// Windows has no process folder: the system's list, whatever the root. Which process holds a
// file open is not something Windows tells an ordinary program; the exclusive open of a port
// reports it instead.
std::vector<ProcessInfo> ListProcesses(const std::string&) {
    std::vector<ProcessInfo> processes;
    const WindowsHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more != 0;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        processes.push_back({static_cast<int>(entry.th32ProcessID), Narrow(entry.szExeFile)});
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return processes;
}

ProcessScan ProcessesHolding(const std::string&, const std::string&) {
    return {};
}

std::string FindExecutable(const std::string& name, const std::vector<std::string>& extraFolders) {
    std::vector<std::string> folders;
    const std::string path = Env(L"PATH");
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(';', start), path.size());
        if (end > start) folders.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
    for (const std::string& folder : folders) {
        for (const std::string& candidate : {name, name + ".exe"}) {
            std::error_code ec;
            if (fs::is_regular_file(fs::path(Widen(folder)) / fs::path(Widen(candidate)), ec)) {
                return folder;
            }
        }
    }
    return {};
}

HostRequirements Requirements() {
    // The COM port driver gives access; the pack tool is our own.
    return {.deviceAccessByUdev = false, .systemJffs2Packer = "", .executableSuffix = ".exe"};
}

std::vector<std::string> ChineseFontFamilies() {
    std::set<std::string> families;
    const HDC dc = ::GetDC(nullptr);
    if (dc == nullptr) return {};
    LOGFONTW wanted{};
    wanted.lfCharSet = GB2312_CHARSET;
    ::EnumFontFamiliesExW(dc, &wanted, AddFamily, reinterpret_cast<LPARAM>(&families), 0);
    ::ReleaseDC(nullptr, dc);
    return {families.begin(), families.end()};
}

}  // namespace vz::platform
