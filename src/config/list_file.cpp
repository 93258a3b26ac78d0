/*
 * Loads and saves lists of rows as numbered INI sections, working out the number of rows from the
 * sections present and not from the stored count alone. File name, count section and save mode
 * come from the list's kListFiles entry. Loading and the removal of old rows both take their loop
 * bound from CountedRows. A save makes its changes in memory and writes the file once at the end.
 */
#include "config/list_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"

namespace vz {
namespace {

// Lookups ignore letter case, so the spelling here shows only in keys and sections that a save
// adds.
constexpr std::string_view kCount = "count";
constexpr std::string_view kFilename = "filename";
constexpr std::string_view kCheck = "check";
constexpr std::string_view kFileIndex = "FileIndex";

// InfoOf uses the enum value as an index, so an entry out of order would give one list another
// list's file; this stops the build instead.
static_assert([] {
    for (std::size_t i = 0; i < kListFiles.size(); ++i) {
        if (static_cast<std::size_t>(kListFiles[i].file) != i) return false;
    }
    return true;
}());

// A row whose section is missing reads as an empty row; more than this many of them in a row
// mean a damaged count, and the list ends there. Without that bound a few bytes claiming
// FileIndex49999999 would make 50 million rows.
constexpr std::size_t kMaxMissingRows = 64;

// The row numbers that have a FileIndex section, ascending.
std::vector<std::size_t> RowSections(const IniDocument& doc) {
    std::vector<std::size_t> rows;
    for (const std::string& name : doc.SectionNames()) {
        if (!IStartsWith(name, kFileIndex)) continue;
        const std::string_view digits = std::string_view(name).substr(kFileIndex.size());
        // At most nine digits keep the number below 1000000000, which fits into 32 bits.
        if (digits.empty() || digits.size() > 9) continue;
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        rows.push_back(ParseDecStrict(digits));
    }
    // CountedRows needs ascending numbers, and a file may hold its sections in any order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::size_t SavedCount(const IniDocument& doc, const ListFileInfo& info) {
    return CountedRows(doc, info.countSection, kCount);
}

}  // namespace

std::size_t CountedRows(const IniDocument& doc, std::string_view countSection,
                        std::string_view countKey) {
    const std::int32_t count = doc.GetInt(countSection, countKey, 0);
    if (count <= 0) return 0;
    std::size_t rows = 0;
    for (const std::size_t row : RowSections(doc)) {
        if (row < rows) continue;  // FileIndex01 beside FileIndex1
        // With count 5 and sections 0, 1 and 3 the result is 4, and row 2 reads as empty. After
        // section 0 alone, section 65 still counts with 64 missing before it, but section 66 ends
        // the list.
        if (row >= static_cast<std::size_t>(count) || row - rows > kMaxMissingRows) break;
        rows = row + 1;
    }
    return rows;
}

std::string FileIndexSection(std::size_t index) {
    return std::string(kFileIndex) + std::to_string(index);
}

std::string ListFilePath(const std::string& programFolder, ListFile file) {
    return ConfigFilePath(programFolder, InfoOf(file).fileName);
}

bool ListFileExists(const std::string& programFolder, ListFile file) {
    std::error_code ec;
    // With ec passed, an error gives false and no exception; a folder of that name gives false
    // too.
    return std::filesystem::is_regular_file(PathFromUtf8(ListFilePath(programFolder, file)), ec);
}

std::vector<ListRow> LoadListFile(const std::string& programFolder, ListFile file) {
    const ListFileInfo& info = InfoOf(file);
    const IniDocument doc = IniDocument::Load(ListFilePath(programFolder, file));
    const std::size_t count = SavedCount(doc, info);
    std::vector<ListRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string section = FileIndexSection(i);
        rows.push_back({doc.GetString(section, kFilename), doc.GetInt(section, kCheck, 0) != 0});
    }
    return rows;
}

bool SaveListFile(const std::string& programFolder, ListFile file,
                  const std::vector<ListRow>& rows) {
    const ListFileInfo& info = InfoOf(file);
    const std::string path = ListFilePath(programFolder, file);
    if (info.saveMode == ListSaveMode::ReplaceExisting && !ListFileExists(programFolder, file)) {
        return true;
    }
    auto doc = IniDocument::TryLoad(path);
    if (!doc) return false;
    if (info.saveMode == ListSaveMode::ReplaceExisting) {
        // Taken before the new count is set below, or old rows beyond that count would be missed.
        // Going from 5 rows to 3, sections 3 and 4 vanish here.
        const std::size_t oldCount = SavedCount(*doc, info);
        for (std::size_t i = 0; i < oldCount; ++i) doc->DeleteSection(FileIndexSection(i));
    }
    doc->Set(info.countSection, kCount, std::to_string(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string section = FileIndexSection(i);
        doc->Set(section, kFilename, rows[i].filename);
        doc->Set(section, kCheck, rows[i].checked ? "1" : "0");
    }
    return doc->Save(path);
}

}  // namespace vz
