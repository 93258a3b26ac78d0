/*
 * Runs a program hidden with CreateProcessW and waits for its end. RunProcess makes the program
 * path full, builds one command line from path and arguments and, for a batch file, lets
 * RunThroughInterpreter put the command interpreter in the program's place. Launch then starts the
 * child, and RunProcess waits on the process handle it gets back. Failures up to the start are
 * reported in startError; a failure after it leaves exited false instead.
 */
#include <cwctype>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/windows_error.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsBatchFile(const std::wstring& path) {
    const auto dot = path.find_last_of(L'.');
    // The dot must belong to the last part of the path: in C:\a.bat\tool a separator follows it,
    // so this is no batch file.
    if (dot == std::wstring::npos || path.find_first_of(L"\\/", dot) != std::wstring::npos) {
        return false;
    }
    std::wstring extension = path.substr(dot);
    // File names ignore case on Windows, so RUN.BAT has to match too.
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
    return extension == L".bat" || extension == L".cmd";
}

}  // namespace

std::string ToolFileName(const std::string& name) {
    return name + ".exe";
}

namespace {

// Relative to our current folder, not to the working folder the child gets.
std::error_code FullPath(const std::string& program, std::wstring& path) {
    const std::wstring relative = Widen(program);
    const DWORD needed = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
    path.assign(needed, L'\0');
    const DWORD got =
        needed == 0 ? 0 : ::GetFullPathNameW(relative.c_str(), needed, path.data(), nullptr);
    // The first call counts the closing null and a successful second one does not: for C:\a needed
    // is 5 and got is 4. A result of needed or more means the path no longer fitted the buffer.
    if (got == 0 || got >= needed) return ErrorCodeFromWindows(::GetLastError());
    path.resize(got);
    return {};
}

// Only the command interpreter runs a batch file, and it reads its own metacharacters inside
// any quoting: such arguments are refused rather than run as commands.
std::error_code RunThroughInterpreter(const std::vector<std::string>& args,
                                      std::wstring& application, std::wstring& commandLine) {
    for (const std::string& a : args) {
        // One such character is enough: an argument like a&b or 50% fails the whole start before
        // anything runs.
        if (a.find_first_of("&|<>^%!()\"\r\n") != std::string::npos) {
            return std::make_error_code(std::errc::invalid_argument);
        }
    }
    wchar_t comspec[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    // 0 means unset or empty; a value too long for the buffer yields the size it would need, which
    // is MAX_PATH or more.
    if (n == 0 || n >= MAX_PATH) return std::make_error_code(std::errc::no_such_file_or_directory);
    application = comspec;
    // With /s the interpreter strips just the outermost pair of quotes, so the quotes around the
    // batch file's path and its arguments survive. /d skips its AutoRun commands.
    commandLine = L"\"" + application + L"\" /d /s /c \"" + commandLine + L"\"";
    return {};
}

// Starts the child hidden, its input and output on NUL.
std::error_code Launch(const std::wstring& application, std::wstring& commandLine,
                       const std::wstring& folder, PROCESS_INFORMATION& info) {
    // TRUE makes the NUL handles inheritable; without it the child could not use them as its
    // standard streams.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    WindowsHandle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
    WindowsHandle out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
    if (!in || !out) return ErrorCodeFromWindows(::GetLastError());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = out.Get();
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &info) == 0) {
        return ErrorCodeFromWindows(::GetLastError());
    }
    return {};
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingFolder) {
    ProcessResult result;
    const std::wstring folder = Widen(workingFolder);
    if (!IsFolder(folder)) {
        result.startError = std::make_error_code(std::errc::not_a_directory);
        return result;
    }
    std::wstring path;
    if ((result.startError = FullPath(program, path))) return result;

    std::wstring application = path;
    std::wstring commandLine = Widen(WindowsCommandLine(Narrow(path), args));
    // This wraps the line built above, so it has to come after it.
    if (IsBatchFile(path)) {
        if ((result.startError = RunThroughInterpreter(args, application, commandLine))) {
            return result;
        }
    }
    PROCESS_INFORMATION info{};
    if ((result.startError = Launch(application, commandLine, folder, info))) return result;
    WindowsHandle process(info.hProcess);
    WindowsHandle thread(info.hThread);
    DWORD code = 0;
    if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
        ::GetExitCodeProcess(process.Get(), &code) == 0) {
        return result;
    }
    result.exited = true;
    // Exit codes are unsigned here: 0xFFFFFFFF comes out as -1.
    result.exitCode = static_cast<int>(code);
    return result;
}

}  // namespace vz::platform
