/*
 * Turns the rows of an INI file into NvBackupEntry values and back. Both loaders take the row
 * count from the general section and visit the numbered sections from 0 up. Saving goes two ways:
 * a single key written straight to the file, or a whole list set in a loaded document that is then
 * written back. Nothing is remembered between calls, so a load shows the file as it is then.
 */
#include "config/nv_backup_list.h"

#include "config/ini_file.h"
#include "config/list_file.h"

namespace vz {
namespace {

constexpr std::string_view kGeneral = "GeneralSetting";
constexpr std::string_view kFileCount = "filecount";
constexpr std::string_view kCheck = "check";

NvBackupEntry EntryAt(const IniDocument& doc, const std::string& section) {
    // A missing check reads as 0, and a value such as 2 also counts as unchecked; a later full
    // save writes it as 0.
    return NvBackupEntry{doc.GetString(section, "filename"),
                         doc.GetString(section, "partition_name"),
                         doc.GetString(section, "offset_addr"), doc.GetString(section, "length"),
                         doc.GetInt(section, kCheck, 0) == 1};
}

}  // namespace

std::string NvBackupPath(const std::string& programFolder) {
    return ConfigFilePath(programFolder, kNvBackupFile);
}

std::vector<NvBackupEntry> LoadNvBackupEntries(const std::string& programFolder) {
    const IniDocument doc = IniDocument::Load(NvBackupPath(programFolder));
    const std::size_t count = CountedRows(doc, kGeneral, kFileCount);
    std::vector<NvBackupEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entries.push_back(EntryAt(doc, FileIndexSection(i)));
    return entries;
}

std::vector<NvBackupEntry> LoadCheckedNvBackupEntries(const std::string& programFolder) {
    const IniDocument doc = IniDocument::Load(NvBackupPath(programFolder));
    const std::size_t count = CountedRows(doc, kGeneral, kFileCount);
    std::vector<NvBackupEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string section = FileIndexSection(i);
        // Skipped rows close up: with rows 0 and 2 checked, row 2 lands at position 1, so that
        // position is no index for SaveNvBackupCheck.
        if (doc.GetInt(section, kCheck, 0) == 1) entries.push_back(EntryAt(doc, section));
    }
    return entries;
}

bool SaveNvBackupCheck(const std::string& programFolder, std::size_t index, bool checked) {
    return WriteProfileString(FileIndexSection(index), kCheck, checked ? "1" : "0",
                              NvBackupPath(programFolder));
}

bool SaveNvBackupEntries(const std::string& programFolder,
                         const std::vector<NvBackupEntry>& entries) {
    const std::string path = NvBackupPath(programFolder);
    auto doc = IniDocument::TryLoad(path);
    // Saving a fresh document here would lose the file's other keys and sections.
    if (!doc) return false;
    // Going from five entries to three leaves sections 3 and 4 in place, outside the new count.
    doc->Set(kGeneral, kFileCount, std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string section = FileIndexSection(i);
        const NvBackupEntry& e = entries[i];
        doc->Set(section, "filename", e.filename);
        doc->Set(section, "partition_name", e.partitionName);
        doc->Set(section, "offset_addr", e.offsetAddr);
        doc->Set(section, "length", e.length);
        doc->Set(section, kCheck, e.checked ? "1" : "0");
    }
    return doc->Save(path);
}

}  // namespace vz
