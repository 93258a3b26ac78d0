#include <io.h>

#include "platform/terminal.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

HANDLE HandleOf(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case Stream::Output:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case Stream::Error:
            return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// Our texts are UTF-8; the console shows them as such only with its output code page set so.
// Done once, before the first question about the terminal, which every front end asks.
bool ConsoleUtf8() {
    static const bool done = ::SetConsoleOutputCP(CP_UTF8) != 0 && ::SetConsoleCP(CP_UTF8) != 0;
    return done;
}

}  // namespace

bool IsTerminal(Stream stream) {
    ConsoleUtf8();
    DWORD mode = 0;
    return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(Stream::Error), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

bool SetInputEcho(bool enabled) {
    const HANDLE input = HandleOf(Stream::Input);
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode) == 0) return false;
    const bool wasOff = (mode & ENABLE_ECHO_INPUT) == 0;
    if (enabled) {
        mode |= ENABLE_ECHO_INPUT;
    } else {
        mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    }
    if (::SetConsoleMode(input, mode) == 0) return false;
    // The console has no echo of the line end alone (POSIX's ECHONL): the Enter that ended the
    // hidden input is shown here, so that the next text starts on a line of its own.
    if (enabled && wasOff) {
        DWORD written = 0;
        ::WriteConsoleW(HandleOf(Stream::Error), L"\r\n", 2, &written, nullptr);
    }
    return true;
}

}  // namespace vz::platform
