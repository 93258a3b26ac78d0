#include "platform/legacy_text.h"

#include <cstddef>
#include <mutex>

#include "platform/codepage.h"

namespace vz {
namespace {

constexpr std::string_view kDefaultCodePage = "GBK";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::mutex& CodePageMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& CodePageName() {
    static std::string name(kDefaultCodePage);
    return name;
}

bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at s[pos], or 0 when it is not one: overlong
// forms, surrogates and values above U+10FFFF are refused.
std::size_t ValidSequenceLength(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - pos < n) return 0;
    unsigned char second = byte(pos + 1);
    if (second < lo || second > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return n;
}

// UTF-8 with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t n = ValidSequenceLength(s, pos);
        if (n == 0) {
            out.append(kReplacementChar);
            ++pos;
        } else {
            out.append(s.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace

bool SetLegacyCodePage(std::string_view name) {
    if (!platform::IsKnownCodePage(name)) return false;
    std::lock_guard lock(CodePageMutex());
    CodePageName() = std::string(name);
    return true;
}

std::string LegacyCodePage() {
    std::lock_guard lock(CodePageMutex());
    return CodePageName();
}

std::string EncodeLegacy(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    if (auto bytes = platform::Utf8ToCodePage(utf8, LegacyCodePage(), '?')) return *bytes;
    // The code page was checked when it was set, so this only happens if the platform loses
    // it; ASCII still comes through.
    std::string out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        std::size_t n = ValidSequenceLength(utf8, pos);
        out.push_back(n == 1 ? utf8[pos] : '?');
        pos += n == 0 ? 1 : n;
    }
    return out;
}

std::string DecodeLegacy(std::string_view legacy) {
    if (IsAscii(legacy)) return std::string(legacy);
    if (auto text = platform::CodePageToUtf8(legacy, LegacyCodePage())) return *text;
    std::string out;
    for (char c : legacy) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c);
        } else {
            out.append(kReplacementChar);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t n = ValidSequenceLength(s, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string DecodeTextFile(std::string_view bytes) {
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        // The mark says UTF-8, so stray bytes are damage, not another code page.
        return RepairUtf8(bytes.substr(kUtf8Bom.size()));
    }
    if (IsValidUtf8(bytes)) return std::string(bytes);
    if (auto text = platform::CodePageToUtf8(bytes, kDefaultCodePage)) return *text;
    return RepairUtf8(bytes);
}

}  // namespace vz
