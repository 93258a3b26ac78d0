/*
 * Converts text between UTF-8 and a named code page through the Windows API, passing through
 * UTF-16 in both directions. CodePageNumber first turns the name into a number, and a 0 from it
 * ends either conversion with nullopt. Encoding widens the whole input and gives it to EncodeOne
 * one character at a time; decoding calls the system for one byte sequence at a time and narrows
 * the collected result. These small steps confine a failure to the character that caused it.
 */
#include <cctype>
#include <string>

#include "platform/codepage.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values other than EOF, which bytes from 0x80 up can be
    // where char is signed, hence the cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The names the configuration uses (iconv's), mapped to Windows code page numbers; "CPnnn"
// and "WINDOWS-nnn" give nnn. 0 when the name is unknown or the system lacks the code page.
UINT CodePageNumber(std::string_view name) {
    struct Entry {
        const char* name;
        UINT number;
    };
    static constexpr Entry kNames[] = {
        {"GBK", 936},           {"GB2312", 936},       {"EUC-CN", 936},     {"BIG5", 950},
        {"SHIFT_JIS", 932},     {"SJIS", 932},         {"EUC-KR", 949},     {"UTF-8", CP_UTF8},
        {"UTF8", CP_UTF8},      {"ASCII", 20127},      {"US-ASCII", 20127}, {"ISO-8859-1", 28591},
        {"LATIN1", 28591},      {"ISO-8859-2", 28592}, {"KOI8-R", 20866},   {"ISO-8859-5", 28595},
        {"ISO-8859-15", 28605},
    };
    const std::string upper = Upper(name);
    UINT number = 0;
    for (const auto& e : kNames) {
        if (upper == e.name) number = e.number;
    }
    for (const char* prefix : {"CP", "WINDOWS-"}) {
        const std::string p(prefix);
        // Tried only when the table gave nothing. CP1252 leaves the digits 1252 and so that code
        // page; a bare CP has nothing after the prefix and stays 0.
        if (number == 0 && upper.size() > p.size() && upper.compare(0, p.size(), p) == 0) {
            const std::string digits = upper.substr(p.size());
            // Five digits at most keep stoul from throwing on a huge number and still admit 65001,
            // the value of CP_UTF8.
            if (digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos) {
                number = static_cast<UINT>(std::stoul(digits));
            }
        }
    }
    if (number == 0 || (number != CP_UTF8 && ::IsValidCodePage(number) == 0)) return 0;
    return number;
}

// One UTF-16 character (one or two units) into the code page; false when it has no mapping.
bool EncodeOne(UINT cp, std::wstring_view ch, std::string& out) {
    char buffer[16];
    BOOL usedDefault = FALSE;
    const bool utf8 = cp == CP_UTF8;
    // The system refuses a used-default pointer for UTF-8, so only other code pages get one. For
    // them WC_NO_BEST_FIT_CHARS rules out look-alike substitutes, and usedDefault tells that a
    // character had no mapping.
    const int n = ::WideCharToMultiByte(cp, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, ch.data(),
                                        static_cast<int>(ch.size()), buffer, sizeof buffer, nullptr,
                                        utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, std::string_view codePage,
                                          char replacement) {
    const UINT cp = CodePageNumber(codePage);
    if (cp == 0) return std::nullopt;
    // Invalid UTF-8 bytes become U+FFFD here, one each, and then the replacement.
    const std::wstring wide = Widen(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < wide.size();) {
        std::size_t units = 1;
        // A surrogate pair must travel as one character: U+1F600 is D83D DE00 and, where it has no
        // mapping, costs one replacement, not two.
        if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
            wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            units = 2;
        }
        const std::wstring_view ch(wide.data() + i, units);
        if ((ch[0] == 0xFFFD && cp != CP_UTF8) || !EncodeOne(cp, ch, out)) {
            out.push_back(replacement);
        }
        i += units;
    }
    return out;
}

std::optional<std::string> CodePageToUtf8(std::string_view bytes, std::string_view codePage) {
    const UINT cp = CodePageNumber(codePage);
    if (cp == 0) return std::nullopt;
    std::wstring wide;
    wide.reserve(bytes.size());
    // Character by character, so that a bad byte costs exactly one U+FFFD and never hides the
    // character after it.
    for (std::size_t i = 0; i < bytes.size();) {
        wchar_t buffer[4];
        int n = 0;
        std::size_t take = 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (cp == CP_UTF8) {
            take = lead < 0x80           ? 1
                   : (lead >> 5) == 0x6  ? 2
                   : (lead >> 4) == 0xE  ? 3
                   : (lead >> 3) == 0x1E ? 4
                                         : 1;
        } else if (::IsDBCSLeadByteEx(cp, lead) != 0) {
            take = 2;
        }
        // A sequence cut off by the end of the input skips the call and leaves n at 0. With UTF-8,
        // the bytes E2 41 42 fail as a group of three; E2 alone becomes U+FFFD and the loop
        // resumes at 41, giving A and B.
        if (i + take <= bytes.size()) {
            n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                      static_cast<int>(take), buffer, 4);
        }
        if (n > 0) {
            wide.append(buffer, static_cast<std::size_t>(n));
            i += take;
        } else {
            wide.push_back(static_cast<wchar_t>(0xFFFD));
            i += 1;
        }
    }
    return Narrow(wide);
}

bool IsKnownCodePage(std::string_view codePage) {
    return !codePage.empty() && CodePageNumber(codePage) != 0;
}

}  // namespace vz::platform
