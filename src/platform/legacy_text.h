#pragma once

#include <string>
#include <string_view>

// The 8-bit text of the binary formats and of the device protocol is in one legacy code page
// (default GBK), the code page of the Windows systems the files come from. ASCII stays ASCII.
// It rests on the system's conversion (codepage.h), so it lives here and not in common/.
namespace vz {

// Changes the code page used by EncodeLegacy/DecodeLegacy; false (and no change) when the
// platform does not know the name.
bool SetLegacyCodePage(std::string_view name);
std::string LegacyCodePage();

// UTF-8 to legacy bytes; characters the code page lacks become '?', as the Windows
// conversion does.
std::string EncodeLegacy(std::string_view utf8);
// Legacy bytes to UTF-8; undecodable bytes become U+FFFD.
std::string DecodeLegacy(std::string_view legacy);

bool IsValidUtf8(std::string_view s);
// Text of a configuration file: UTF-8 with or without byte-order mark; anything that is
// not valid UTF-8 is read as GBK.
std::string DecodeTextFile(std::string_view bytes);

}  // namespace vz
