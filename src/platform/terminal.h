#pragma once

namespace vz::platform {

enum class Stream { Input, Output, Error };

bool IsTerminal(Stream stream);
// Columns of the terminal on the error stream; 80 when unknown.
int TerminalColumns();
// Turns the echo of typed characters on the input terminal off or back on (Enter still moves
// to the next line); false when the input is not a terminal or the change failed.
bool SetInputEcho(bool enabled);

}  // namespace vz::platform
