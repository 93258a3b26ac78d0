#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

// Text inside the program is UTF-8 in std::string; 8-bit legacy fields are converted at the
// edges (platform/legacy_text.h). Letter-case rules here are ASCII-only on purpose: partition
// names, file-name tests and protocol words are ASCII.
namespace vz {

char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);
std::string_view TrimView(std::string_view s);  // blanks, tabs, CR and LF on both ends
// Without the leading blanks, tabs, line ends, form and vertical feeds.
std::string_view TrimLeadingBlanks(std::string_view s);

// Trims, upper-cases and reads hexadecimal digits; any other character makes the value 0.
std::uint32_t ParseHexStrict(std::string_view s);
// Same rule for decimal digits.
std::uint32_t ParseDecStrict(std::string_view s);
// "0X%08X"
std::string FormatHex08(std::uint32_t value);

// Text after the last path separator ('/' here, also '\\' on Windows).
std::string_view FileNameOf(std::string_view path);
bool HasPathSeparator(std::string_view path);

// Text for a terminal or the log pane: control characters (C0 but line feed and tab, a
// carriage return unless a line feed follows, DEL, and C1) and bytes that are not UTF-8 shown
// as \xHH (C1 as \u0080 to \u009F), so that text from a device or a file can neither retitle
// nor clear the operator's terminal nor hide what came before it on the line.
std::string EscapeControlCharacters(std::string_view text);

// printf-style formatting of catalogue texts; arguments are plain C values or C strings.
template <typename... Args>
std::string Format(const std::string& fmt, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return fmt;
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        int n = std::snprintf(nullptr, 0, fmt.c_str(), std::forward<Args>(args)...);
        if (n <= 0) return {};
        std::string out(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(out.data(), out.size(), fmt.c_str(), std::forward<Args>(args)...);
#pragma GCC diagnostic pop
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
}

}  // namespace vz
