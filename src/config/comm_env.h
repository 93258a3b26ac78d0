#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/message_catalogue.h"

// The environment file config/CommEnv.ini below the program folder. A missing file, section
// or key gives the defaults; nothing here creates the file except the two writes.
namespace vz {

inline constexpr std::string_view kCommEnvFile = "CommEnv.ini";
// The whole PID_LIST section is read into a buffer of this many characters.
inline constexpr std::size_t kPidListChars = 32767;

std::string CommEnvPath(const std::string& programFolder);

// ENVIRONMENT/VERSIONINFO: 2 is Chinese, anything else (or nothing) English.
Language ReadLanguage(const std::string& programFolder);
bool WriteLanguage(const std::string& programFolder, Language language);

// GeneralSetting/TLoaderAddr, 0 when absent.
std::uint32_t ReadTLoaderAddr(const std::string& programFolder);

// The value of a TLoaderAddr text that is a number of 32 bits as written: "0x" and one to
// eight hexadecimal digits, or decimal digits, blanks around it allowed; else nullopt. The
// reading itself takes what it can of any text (ReadTLoaderAddr).
std::optional<std::uint32_t> WellFormedTLoaderAddr(std::string_view text);

// The warning line for a TLoaderAddr that is present but not well formed, naming the text
// and the address that is used instead; nullopt when there is nothing to warn about.
std::optional<std::string> TLoaderAddrWarning(const std::string& programFolder);

// What the TLoader address dialog makes of its eight entered characters: the address in
// memory and the text written as TLoaderAddr.
struct TLoaderDialogValue {
    std::uint32_t address = 0;
    std::string fileText;
};
TLoaderDialogValue ParseTLoaderDialogText(std::string_view entered);
// Writes TLoaderAddr from the dialog text; `written` is false when the write failed.
struct TLoaderDialogResult {
    std::uint32_t address = 0;
    bool written = false;
};
TLoaderDialogResult WriteTLoaderAddrFromDialog(const std::string& programFolder,
                                               std::string_view entered);

// GeneralSetting/storage_type as written (empty when absent).
std::string ReadStorageType(const std::string& programFolder);
// GeneralSetting/is_nv_coalition, 0 when absent.
std::int32_t ReadNvCoalition(const std::string& programFolder);
// The lines of PID_LIST in file order, as far as they fit into kPidListChars.
std::vector<std::string> ReadPidList(const std::string& programFolder);
// GeneralSetting/legacy_code_page, "GBK" when absent or empty.
std::string ReadLegacyCodePage(const std::string& programFolder);

inline constexpr int kDefaultReplyGapMs = 20;
inline constexpr int kMaxReplyGapMs = 1000;

// How the channel reads a command's reply. The default leaves it to the port's fixed rule,
// under which a reply shorter than its receive capacity ends only after 500 ms without a
// byte. The fast mode ends it as soon as it is complete, and leaves out the command
// protocol's pauses after a send and after a read. A session setting, like the line settings.
struct ReplyMode {
    bool fast = false;
    int gapMs = kDefaultReplyGapMs;  // fast mode: quiet time after the last byte that ends a reply
};

// ENVIRONMENT/FastReplies (1: the fast mode; anything else, or nothing: the default) and
// ENVIRONMENT/ReplyGapMs (1 to 1000; anything else, or nothing: 20).
ReplyMode ReadReplyMode(const std::string& programFolder);

// Everything start-up needs, from one read of the file.
struct CommEnvSettings {
    Language language = Language::English;
    std::uint32_t tloaderAddr = 0;
    std::string legacyCodePage = "GBK";
    ReplyMode replyMode;
};
CommEnvSettings ReadCommEnv(const std::string& programFolder);

}  // namespace vz

namespace vz {

// ENVIRONMENT/DetailedLog: 1 shows every serial write line in the output pane; anything else
// (or nothing) hides them there. Session log files keep them either way.
bool ReadDetailedLog(const std::string& programFolder);
bool WriteDetailedLog(const std::string& programFolder, bool on);

}  // namespace vz
