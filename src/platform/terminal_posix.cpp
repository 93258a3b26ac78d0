#include <sys/ioctl.h>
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
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace vz::platform
