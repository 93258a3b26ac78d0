#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::platform {

// Converts between UTF-8 and a named code page ("GBK", "CP1252", ...). Unmappable input
// characters become the replacement given; nullopt when the code page is unknown.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, std::string_view codePage,
                                          char replacement = '?');
std::optional<std::string> CodePageToUtf8(std::string_view bytes, std::string_view codePage);
bool IsKnownCodePage(std::string_view codePage);

}  // namespace vz::platform
