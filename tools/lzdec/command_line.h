#pragma once

#include <optional>
#include <string>

namespace vz::lzdec {

struct CommandLine {
    bool keep = false;
    std::string input;
    std::optional<std::string> output;
};

struct ParsedCommandLine {
    enum class Status { Ok, Usage, BadOption };
    Status status = Status::Ok;
    char option = 0;  // the offending letter for BadOption
    CommandLine line;
};

// Options "kt:o:" in the way GNU getopt reads them (clusters, attached or separate values,
// options after operands, "--" ends them); the input is always the last argument.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vz::lzdec
