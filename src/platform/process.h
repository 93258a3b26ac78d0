#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace vz::platform {

struct ProcessResult {
    // Set when the program could not be started; nothing ran then.
    std::error_code startError;
    // True when the program ended by itself; false when a signal ended it (exitCode unused).
    bool exited = false;
    int exitCode = 0;
};

// Starts program directly (no shell, so no argument is ever parsed as a command) with args as
// its arguments after argv[0], in workingFolder, with standard input, output and error on the
// null device, and waits for it to end without time-out. A relative program path is taken from
// the caller's current folder. A workingFolder that is not an existing folder fails with
// std::errc::not_a_directory.
// How the shipped tools the jobs start are named: "<name>.sh" shell scripts on POSIX, native
// "<name>.exe" programs on Windows (same arguments and exit codes).
std::string ToolFileName(const std::string& name);

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingFolder);

}  // namespace vz::platform
