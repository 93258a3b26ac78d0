#pragma once

#include <string>

#include "support/temp_dir.h"

namespace vz::test {

// What one run of vezodeviru-cli gave: exit status, standard output and standard error.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the built tool with --program-folder programFolder and args; standard error is caught in
// errFile. input, when given, is piped to standard input; prefix goes before the tool's path
// (an env or setpriv command).
inline CliRun RunCli(const std::string& programFolder, const std::string& args,
                     const std::string& errFile, const std::string* input = nullptr,
                     const std::string& prefix = {}) {
    std::string command = prefix + std::string(VZ_CLI_PATH) + " --program-folder " + programFolder +
                          " " + args + " 2>" + errFile;
    if (input != nullptr) command = "printf '%s' " + ShellQuote(*input) + " | " + command;
    int status = -1;
    std::string out = RunCapture(command, &status);
    return {status, std::move(out), ReadText(errFile)};
}

}  // namespace vz::test
