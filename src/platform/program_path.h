#pragma once

#include <string>
#include <vector>

namespace vz::platform {

// Folder of the running executable, without trailing separator; empty when unknown.
std::string ExecutableFolder();

// The program's arguments after its name, as UTF-8. On Windows argv holds them in the system's
// code page, so they are taken from the wide command line instead.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace vz::platform
