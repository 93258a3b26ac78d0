#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace vz::sim {

// One entry of a partition table as the device reads it: the 8-bit name and type as they are
// stored (up to the first NUL), never converted.
struct TableEntry {
    std::string name;
    std::string type;
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
};

// The entries of a valid table; nullopt when the table is not valid to the device.
std::optional<std::vector<TableEntry>> ParseTable(ByteSpan table);

// A partition's contents in blocks that are allocated on the first write; bytes never
// written read as erased (0xFF).
class FlashPartition {
  public:
    explicit FlashPartition(TableEntry entry) : entry_(std::move(entry)) {}

    const TableEntry& Entry() const { return entry_; }
    void SetEntry(TableEntry entry) { entry_ = std::move(entry); }
    // Callers check that offset + data.size() stays inside the partition.
    void Write(std::uint64_t offset, ByteSpan data);
    Bytes Read(std::uint64_t offset, std::size_t length) const;
    void Erase() { blocks_.clear(); }
    // Length up to the last byte that is not erased.
    std::uint64_t UsedLength() const;

  private:
    static constexpr std::size_t kBlock = 0x10000;
    TableEntry entry_;
    std::map<std::uint64_t, Bytes> blocks_;  // by block index
};

// The flash as the held partition table divides it. Name lookups ignore letter case and take
// the first of duplicate names.
class FlashModel {
  public:
    bool HasTable() const { return !table_.empty(); }
    const Bytes& Table() const { return table_; }

    // Replaces the table; partitions whose name is in keep and whose addr and size are the
    // same in both tables keep their contents, all others start erased.
    void Adopt(const Bytes& table, const std::vector<std::string>& keep = {});

    FlashPartition* Find(const std::string& name);
    const FlashPartition* Find(const std::string& name) const;
    std::vector<FlashPartition>& Partitions() { return partitions_; }
    const std::vector<FlashPartition>& Partitions() const { return partitions_; }

    // All partitions except the one named except (none when empty).
    void EraseAllBut(const std::string& except);

  private:
    Bytes table_;
    std::vector<FlashPartition> partitions_;
};

// The file name (without folder) that holds a partition in a saved flash: the name with every
// character outside [A-Za-z0-9_-.] written as %XX, never starting with '.', never "partition",
// plus ".bin".
std::string PartitionFileName(const std::string& name);

}  // namespace vz::sim
