// The INI reader and writer on any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view carries its length because the fuzzer's bytes need not end in a NUL.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vz::IniDocument doc = vz::IniDocument::Parse(text);
    vz::ParseProfileInt(text);
    for (const std::string& section : doc.SectionNames()) {
        doc.HasSection(section);
        doc.GetSection(section);
        doc.GetString(section, "count");
        doc.GetInt(section, "filename", -1);
    }
    // Keys the program writes come back as written.
    doc.Set("FileCount", "count", "3");
    doc.Set("FileIndex0", "filename", "a.bin");
    doc.DeleteSection("FileIndex1");
    const vz::IniDocument again = vz::IniDocument::Parse(doc.ToText());
    // This must hold whatever the input was: the text may already contain a FileIndex0 section
    // with another filename, yet the value set above has to be the one found after the round trip.
    if (again.GetString("FileIndex0", "filename") != "a.bin") __builtin_trap();
    return 0;
}
