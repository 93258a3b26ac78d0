#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/reporter.h"
#include "common/result.h"

namespace vz {

inline constexpr std::size_t kPartitionFileSize = 4096;
inline constexpr std::size_t kPartitionHeaderSize = 32;
inline constexpr std::size_t kPartitionEntrySize = 40;
inline constexpr std::size_t kMaxPartitionEntries = 101;
inline constexpr std::size_t kPartitionTextField = 16;

struct PartitionTableHeader {
    std::uint32_t magic = 0;
    std::string platform;  // UTF-8
    std::uint32_t version = 0;
    std::int32_t entryCount = 0;
    std::uint32_t checksum = 0;
};

struct PartitionEntry {
    std::string name;  // UTF-8, widened from the legacy code page
    std::string type;
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
};

// A loaded partition table: the file's bytes, used in place. Lookups walk the entries that
// the count at offset 24 announces, but never past the last whole entry in the bytes.
class PartitionTable {
  public:
    bool Loaded() const { return !bytes_.empty(); }
    const Bytes& RawBytes() const { return bytes_; }
    void Assign(Bytes bytes) { bytes_ = std::move(bytes); }
    void Clear() {
        bytes_.clear();
        bytes_.shrink_to_fit();
    }

    std::optional<PartitionTableHeader> Header() const;
    std::vector<PartitionEntry> Entries() const;
    std::vector<std::string> Names() const;

    // Letter case ignored.
    bool FindPartitionSize(const std::string& name, std::uint32_t& size) const;
    // Letter case counts; empty when not found.
    std::string FindPartitionType(const std::string& name) const;
    // Message box 319 or 197 on failure; false silently for an empty name or no table.
    bool CheckPartitionFit(const std::string& name, std::uint64_t offset, std::uint64_t length,
                           Reporter& reporter) const;

  private:
    Bytes bytes_;
};

// Loads a partition table file into table (see the loader's rules for what stays loaded). A file
// that cannot be opened fails as FileAccess without a line; an empty one is BadInput, a failed
// read FileAccess, each with its log line.
Status LoadPartitionFile(const std::string& path, PartitionTable& table, Reporter& reporter);

// Builds a 4096-byte partition table file from an INI description; reports one result line
// (362 or 363). A failure logs its reason before 363 and carries the reason: FileAccess for a
// description that cannot be read or an output that cannot be written, BadInput for a
// description the format cannot hold.
Status GeneratePartitionFile(const std::string& iniPath, const std::string& outputPath,
                             Reporter& reporter);

}  // namespace vz
