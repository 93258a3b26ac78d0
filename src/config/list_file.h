#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"

// The list files in which the views keep their rows: a count section with key "count" and
// one section "FileIndex<i>" per row with keys "filename" and "check".
namespace vz {

enum class ListFile { Download, Combine, Erase, GetInfo, Upload, Line };

enum class ListSaveMode {
    // Removes the old rows first, then writes the new ones, only into a file that exists.
    ReplaceExisting,
    // Writes the count and the rows; rows beyond the new count stay in the file unread.
    Overwrite,
};

struct ListFileInfo {
    ListFile file;
    std::string_view fileName;
    std::string_view countSection;
    ListSaveMode saveMode;
};

inline constexpr std::array<ListFileInfo, 6> kListFiles{{
    {ListFile::Download, "DownloadFilePath.ini", "FileCount", ListSaveMode::ReplaceExisting},
    {ListFile::Combine, "CombineFileInfo.ini", "FileCount", ListSaveMode::ReplaceExisting},
    {ListFile::Erase, "EraseFileInfo.ini", "filecount", ListSaveMode::Overwrite},
    {ListFile::GetInfo, "GetInfoFileInfo.ini", "filecount", ListSaveMode::Overwrite},
    {ListFile::Upload, "UploadFileInfo.ini", "filecount", ListSaveMode::Overwrite},
    {ListFile::Line, "LineFileInfo.ini", "FileCount", ListSaveMode::ReplaceExisting},
}};

constexpr const ListFileInfo& InfoOf(ListFile file) {
    return kListFiles[static_cast<std::size_t>(file)];
}

struct ListRow {
    std::string filename;
    bool checked = false;

    bool operator==(const ListRow&) const = default;
};

// The list file's path in programFolder's configuration folder (ConfigFilePath).
std::string ListFilePath(const std::string& programFolder, ListFile file);
bool ListFileExists(const std::string& programFolder, ListFile file);

// The saved rows in list order; none when the file is missing. A row whose section is
// missing has an empty file name; rows counted beyond the last FileIndex section that the
// file holds are not made up.
std::vector<ListRow> LoadListFile(const std::string& programFolder, ListFile file);
// Saves the rows by the file's save mode. True when the file holds the rows afterwards or,
// for ReplaceExisting, when there was no file to save into; false when writing failed.
bool SaveListFile(const std::string& programFolder, ListFile file,
                  const std::vector<ListRow>& rows);

// "FileIndex" followed by the row number.
std::string FileIndexSection(std::size_t index);

// The row count that countSection/countKey gives, cut down to what the file holds: one past
// the last FileIndex section that is not preceded by more than 64 missing ones (so a damaged
// count cannot run a loop without end or allocate rows the file does not have); 0 when missing
// or negative.
std::size_t CountedRows(const IniDocument& doc, std::string_view countSection,
                        std::string_view countKey);

}  // namespace vz
