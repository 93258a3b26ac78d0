#include "platform/command_line.h"

namespace vz::platform {

std::string QuoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled, plus one to escape the quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote must not be escaped by trailing backslashes.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is read by other rules (no backslash escapes), so it is always quoted plainly;
    // a path cannot hold a quote.
    std::string line = "\"" + program + "\"";
    for (const std::string& a : args) line += " " + QuoteWindowsArgument(a);
    return line;
}

}  // namespace vz::platform
