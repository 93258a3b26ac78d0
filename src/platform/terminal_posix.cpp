/*
 * Answers questions about the standard streams straight from the descriptors and keeps no state
 * between calls.
 */
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace vz::platform {

bool IsTerminal(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return ::isatty(STDIN_FILENO) == 1;
        case Stream::Output:
            return ::isatty(STDOUT_FILENO) == 1;
        case Stream::Error:
            return ::isatty(STDERR_FILENO) == 1;
    }
    return false;
}

int TerminalColumns() {
    struct winsize ws {};
    // A terminal may report 0 columns when its size was never set; that counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

bool SetInputEcho(bool enabled) {
    struct termios t {};
    // Starting from the current settings leaves the other flags alone.
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return false;
    if (enabled) {
        t.c_lflag |= ECHO;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
    }
    // TCSAFLUSH discards unread input, so keys typed before the switch are lost.
    return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
}

}  // namespace vz::platform
