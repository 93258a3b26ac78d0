/*
 * Turns the argument array into a command line or a status in one pass that stops at the first bad
 * option.
 */
#include "command_line.h"

#include <string_view>

namespace vz::lzdec {

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    if (argc < 3) {
        parsed.status = ParsedCommandLine::Status::Usage;
        return parsed;
    }
    parsed.line.input = argv[argc - 1];

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        // Operands and a lone "-" are passed over without ending the scan, so options after them
        // still count.
        if (arg.size() < 2 || arg[0] != '-') continue;
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char letter = arg[j];
            if (letter == 'k') {
                parsed.line.keep = true;
                continue;
            }
            if (letter != 'o' && letter != 't') {
                parsed.status = ParsedCommandLine::Status::BadOption;
                parsed.option = letter;
                return parsed;
            }
            std::string value;
            // The rest of a cluster is the value: "-kofile" sets keep and the output "file". With
            // nothing left, the next argument is used up, even one starting with "-".
            if (j + 1 < arg.size()) {
                value = arg.substr(j + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                parsed.status = ParsedCommandLine::Status::BadOption;
                parsed.option = letter;
                return parsed;
            }
            // The value of -t is consumed but dropped.
            if (letter == 'o') parsed.line.output = std::move(value);
            break;
        }
    }
    return parsed;
}

}  // namespace vz::lzdec
