#include "common/text.h"

namespace vz {

char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ToUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    }
    return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimView(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view TrimLeadingBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::uint32_t ParseHexStrict(std::string_view s) {
    std::uint32_t value = 0;
    for (char c : TrimView(s)) {
        c = ToUpperAscii(c);
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::uint32_t ParseDecStrict(std::string_view s) {
    std::uint32_t value = 0;
    for (char c : TrimView(s)) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::string FormatHex08(std::uint32_t value) {
    return Format("0X%08X", static_cast<unsigned>(value));
}

namespace {
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif
}  // namespace

std::string_view FileNameOf(std::string_view path) {
    const auto pos = path.find_last_of(kSeparators);
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

bool HasPathSeparator(std::string_view path) {
    return path.find_first_of(kSeparators) != std::string_view::npos;
}

}  // namespace vz
