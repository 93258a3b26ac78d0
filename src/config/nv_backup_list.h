#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// config/NVBackup.ini: the NV areas that the one-key NV backup saves. Section GeneralSetting
// key filecount; per entry "FileIndex<i>" with filename, partition_name, offset_addr, length
// (texts as written) and check (1 = back this entry up).
namespace vz {

inline constexpr std::string_view kNvBackupFile = "NVBackup.ini";

struct NvBackupEntry {
    std::string filename;
    std::string partitionName;
    std::string offsetAddr;
    std::string length;
    bool checked = false;  // check is 1

    bool operator==(const NvBackupEntry&) const = default;
};

std::string NvBackupPath(const std::string& programFolder);

// Every entry in file order, as the list editor shows them; none when the file is missing.
std::vector<NvBackupEntry> LoadNvBackupEntries(const std::string& programFolder);
// The entries whose check is 1, in file order; their position is the backup item index.
std::vector<NvBackupEntry> LoadCheckedNvBackupEntries(const std::string& programFolder);
// The editor's change of one row: check of "FileIndex<index>" := 1 or 0, written at once.
bool SaveNvBackupCheck(const std::string& programFolder, std::size_t index, bool checked);
// filecount and every entry's keys; other keys and sections of the file stay.
bool SaveNvBackupEntries(const std::string& programFolder,
                         const std::vector<NvBackupEntry>& entries);

}  // namespace vz
