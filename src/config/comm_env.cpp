/*
 * Reads and writes settings in the ini file that CommEnvPath names, among them the language, the
 * TLoader address, the code page and the reply timing. Each call goes to the file anew and nothing
 * is cached here. The helpers that take a loaded document hold the defaults and the interpretation
 * of each value; the single readers load a document for one value, while ReadCommEnv passes one
 * document to several helpers.
 */
#include "config/comm_env.h"

#include "common/text.h"
#include "config/ini_file.h"

namespace vz {
namespace {

constexpr std::string_view kEnvironment = "ENVIRONMENT";
constexpr std::string_view kGeneral = "GeneralSetting";
constexpr std::string_view kVersionInfo = "VERSIONINFO";
constexpr std::string_view kTLoaderAddr = "TLoaderAddr";
constexpr std::string_view kDefaultCodePage = "GBK";

IniDocument LoadEnv(const std::string& programFolder) {
    return IniDocument::Load(CommEnvPath(programFolder));
}

Language LanguageOf(const IniDocument& env) {
    // Only 2 selects Chinese; a missing key or any other number gives English.
    return env.GetInt(kEnvironment, kVersionInfo, 0) == 2 ? Language::Chinese : Language::English;
}

std::uint32_t TLoaderAddrOf(const IniDocument& env) {
    return static_cast<std::uint32_t>(env.GetInt(kGeneral, kTLoaderAddr, 0));
}

std::string CodePageOf(const IniDocument& env) {
    std::string name(TrimView(env.GetString(kGeneral, "legacy_code_page")));
    return name.empty() ? std::string(kDefaultCodePage) : name;
}

ReplyMode ReplyModeOf(const IniDocument& env) {
    ReplyMode mode;
    mode.fast = env.GetInt(kEnvironment, "FastReplies", 0) == 1;
    const std::int32_t gap = env.GetInt(kEnvironment, "ReplyGapMs", kDefaultReplyGapMs);
    // A gap outside the range is not clamped; mode keeps the gap it was constructed with.
    if (gap >= 1 && gap <= kMaxReplyGapMs) mode.gapMs = gap;
    return mode;
}

bool IsHexDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

std::string CommEnvPath(const std::string& programFolder) {
    return ConfigFilePath(programFolder, kCommEnvFile);
}

Language ReadLanguage(const std::string& programFolder) {
    return LanguageOf(LoadEnv(programFolder));
}

bool WriteLanguage(const std::string& programFolder, Language language) {
    return WriteProfileString(kEnvironment, kVersionInfo, Format("%d", static_cast<int>(language)),
                              CommEnvPath(programFolder));
}

std::uint32_t ReadTLoaderAddr(const std::string& programFolder) {
    return TLoaderAddrOf(LoadEnv(programFolder));
}

// Judges the whole text, where "0x1F" gives 1 * 16 + 15 = 31. A bare "0x" is too short for the
// prefix test, stays decimal and fails at the x.
std::optional<std::uint32_t> WellFormedTLoaderAddr(std::string_view text) {
    text = TrimView(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The limits keep the sum far inside 64 bits. Ten decimal digits can still exceed 32 bits, so
    // 4294967296 gets past here and is refused by the range test below.
    if (text.empty() || text.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const char l = ToLowerAscii(c);
        int digit = -1;
        if (l >= '0' && l <= '9') digit = l - '0';
        if (base == 16 && l >= 'a' && l <= 'f') digit = l - 'a' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> TLoaderAddrWarning(const std::string& programFolder) {
    const IniDocument env = LoadEnv(programFolder);
    const std::optional<std::string> text = env.Get(kGeneral, kTLoaderAddr);
    // A missing key is no mistake and gets no warning. Otherwise the message shows the address
    // that the lenient read takes from the same document.
    if (!text || WellFormedTLoaderAddr(*text)) return std::nullopt;
    return MsgF(msg::kTLoaderAddrNotNumber, text->c_str(), CommEnvPath(programFolder).c_str(),
                FormatHex08(TLoaderAddrOf(env)).c_str());
}

// "0X12__5678" becomes "12__5678" and then "12005678", giving address 0x12005678 and file text
// "0x12005678".
TLoaderDialogValue ParseTLoaderDialogText(std::string_view entered) {
    std::string lowered = ToLowerAscii(TrimView(entered));
    // The eight characters follow the fixed "0X" of the mask; take them alone either way.
    if (lowered.size() > 2 && lowered.compare(0, 2, "0x") == 0) lowered.erase(0, 2);
    std::string digits;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        // A prefix pasted behind the fixed one is dropped as well: "0x0x12" leaves "12". The extra
        // ++i passes the x.
        if (lowered.compare(i, 2, "0x") == 0) {
            ++i;
            continue;
        }
        digits.push_back(lowered[i] == '_' ? '0' : lowered[i]);
    }
    TLoaderDialogValue result;
    result.address = ParseHexStrict(digits);
    // The file must read back as the address in memory: empty places are written as the
    // zeros they count as, and a text that gives 0 is written as 0.
    result.fileText = IsHexDigits(digits) ? "0x" + digits : "0x00000000";
    return result;
}

TLoaderDialogResult WriteTLoaderAddrFromDialog(const std::string& programFolder,
                                               std::string_view entered) {
    const TLoaderDialogValue value = ParseTLoaderDialogText(entered);
    TLoaderDialogResult result;
    result.address = value.address;
    result.written =
        WriteProfileString(kGeneral, kTLoaderAddr, value.fileText, CommEnvPath(programFolder));
    return result;
}

std::string ReadStorageType(const std::string& programFolder) {
    return LoadEnv(programFolder).GetString(kGeneral, "storage_type");
}

std::int32_t ReadNvCoalition(const std::string& programFolder) {
    return LoadEnv(programFolder).GetInt(kGeneral, "is_nv_coalition", 0);
}

std::vector<std::string> ReadPidList(const std::string& programFolder) {
    std::vector<std::string> lines = LoadEnv(programFolder).GetSection("PID_LIST");
    // The section comes as NUL-separated lines with a final extra NUL. A line that does not
    // fit whole is dropped rather than cut, so no shortened identifier is ever matched.
    std::size_t used = 1;
    std::size_t keep = 0;
    // The count starts at 1 for the final NUL, and each line costs its code points plus its own
    // NUL: lines of 3 and 4 characters bring it to 1 + 4 + 5 = 10.
    for (; keep < lines.size(); ++keep) {
        std::size_t chars = 0;
        for (char c : lines[keep]) {
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        }
        // The first line that does not fit ends the list, so shorter lines after it are dropped
        // too.
        if (used + chars + 1 > kPidListChars) break;
        used += chars + 1;
    }
    lines.resize(keep);
    return lines;
}

std::string ReadLegacyCodePage(const std::string& programFolder) {
    return CodePageOf(LoadEnv(programFolder));
}

ReplyMode ReadReplyMode(const std::string& programFolder) {
    return ReplyModeOf(LoadEnv(programFolder));
}

CommEnvSettings ReadCommEnv(const std::string& programFolder) {
    // One load serves all four values, so they come from the same state of the file. The
    // initialisers are positional and must follow the order of the members.
    const IniDocument env = LoadEnv(programFolder);
    return CommEnvSettings{LanguageOf(env), TLoaderAddrOf(env), CodePageOf(env), ReplyModeOf(env)};
}

}  // namespace vz

namespace vz {

bool ReadDetailedLog(const std::string& programFolder) {
    // Only 1 turns it on, the value WriteDetailedLog stores for true.
    return ReadProfileInt(kEnvironment, "DetailedLog", 0, CommEnvPath(programFolder)) == 1;
}

bool WriteDetailedLog(const std::string& programFolder, bool on) {
    return WriteProfileString(kEnvironment, "DetailedLog", on ? "1" : "0",
                              CommEnvPath(programFolder));
}

}  // namespace vz
