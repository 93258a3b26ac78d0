#pragma once

namespace vz::platform {

enum class Stream { Input, Output, Error };

bool IsTerminal(Stream stream);
// Columns of the terminal on the error stream; 80 when unknown.
int TerminalColumns();

}  // namespace vz::platform
