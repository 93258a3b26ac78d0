#pragma once

#include <string>
#include <vector>

namespace vz::platform {

// One argument quoted so that a Windows program's start-up code (CommandLineToArgvW and the C
// run-time) reads it back unchanged: bare when it holds no blank or quote, else in double
// quotes with backslashes doubled where they precede a quote.
std::string QuoteWindowsArgument(const std::string& argument);

// The program and its arguments as one Windows command line.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace vz::platform
