/*
 * Supplies ASCII case folding, trimming, strict number reading, path splitting and the escaping of
 * text for display. The string forms and the comparisons rest on the single-character case
 * functions, which leave bytes above ASCII alone, so UTF-8 text passes through them undamaged.
 * Nothing here keeps state; the functions that return a view point into the caller's text, which
 * must outlive the result.
 */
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
    // A text of blanks alone ends here; otherwise substr would be called with npos and throw.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view TrimLeadingBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// Zero stands for both a real zero and unusable text, so a caller cannot tell them apart. A "0x"
// prefix is unusable too, since x is no digit. Beyond eight digits the high ones fall out:
// "123456789" gives 0x23456789.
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

namespace {

// The length of the well-formed UTF-8 sequence at the start of s (above ASCII), else 0.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // The caller must pass at least one byte, as this read is unchecked.
    const unsigned char lead = b(0);
    std::size_t length = 0;
    // C0 and C1 are no valid leads: they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // The bounds test inside continuation makes a sequence cut off by the end of the text return
    // 0, and it lets the checks below read b(1).
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(i)) return 0;
    }
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F) ||
        (lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) > 0x8F)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(text.substr(i));
            const auto second = n == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (n == 0) {
                out += Format("\\x%02X", c);
                // Only the bad byte is consumed, so scanning resumes at the next one: E2 82 41
                // comes out as \xE2\x82A.
                ++i;
            } else if (c == 0xC2 && second <= 0x9F) {
                out += Format("\\u%04X", second);
                i += 2;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        const bool lineEnd =
            c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((c < 0x20 && !lineEnd) || c == 0x7F) {
            out += Format("\\x%02X", c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

}  // namespace vz
