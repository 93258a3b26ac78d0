/*
 * Keeps the simulated flash in memory, divided by the partition table the device holds. ParseTable
 * checks the raw table and turns it into entries, and FlashModel::Adopt makes one FlashPartition
 * of each, carrying contents over where asked. Each partition stores its bytes in a sparse map of
 * blocks, so a large partition costs memory just where it was written. PartitionFileName maps a
 * raw partition name to a file name for a saved flash.
 */
#include "flash_model.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "formats/checksum.h"
#include "formats/partition_table.h"

namespace vz::sim {

namespace {

// A name that fills the whole field has no NUL, so the search is bounded by the field and the full
// width is taken.
std::string TextField(const std::uint8_t* p) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, kPartitionTextField));
    std::size_t length = end ? static_cast<std::size_t>(end - p) : kPartitionTextField;
    return std::string(reinterpret_cast<const char*>(p), length);
}

}  // namespace

std::optional<std::vector<TableEntry>> ParseTable(ByteSpan table) {
    if (table.size() < kPartitionHeaderSize) return std::nullopt;
    // Read as signed, so a count of 0x80000000 or more turns negative and fails the next test.
    // That test also bounds the multiplication that follows.
    auto count = static_cast<std::int32_t>(LoadLE32(table.data() + 24));
    if (count < 1 || static_cast<std::size_t>(count) > kMaxPartitionEntries) return std::nullopt;
    std::size_t area = static_cast<std::size_t>(count) * kPartitionEntrySize;
    if (kPartitionHeaderSize + area > table.size()) return std::nullopt;
    // The checksum covers just the entries counted in the header; bytes after them are allowed and
    // do not affect it.
    if (Xor32(table.subspan(kPartitionHeaderSize, area)) != LoadLE32(table.data() + 28)) {
        return std::nullopt;
    }
    std::vector<TableEntry> entries;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* p =
            table.data() + kPartitionHeaderSize + static_cast<std::size_t>(i) * kPartitionEntrySize;
        entries.push_back({TextField(p), TextField(p + 16), LoadLE32(p + 32), LoadLE32(p + 36)});
    }
    return entries;
}

// Splits the data at block borders: 4 bytes at offset 0xFFFE put 2 at the end of block 0 and 2 at
// the start of block 1.
void FlashPartition::Write(std::uint64_t offset, ByteSpan data) {
    std::size_t done = 0;
    while (done < data.size()) {
        std::uint64_t at = offset + done;
        std::uint64_t index = at / kBlock;
        std::size_t inBlock = static_cast<std::size_t>(at % kBlock);
        std::size_t n = std::min(kBlock - inBlock, data.size() - done);
        Bytes& block = blocks_[index];
        // A block just created by the lookup is empty; filling it with 0xFF makes the bytes around
        // the written range read as erased.
        if (block.empty()) block.assign(kBlock, 0xFF);
        std::memcpy(block.data() + inBlock, data.data() + done, n);
        done += n;
    }
}

Bytes FlashPartition::Read(std::uint64_t offset, std::size_t length) const {
    Bytes out(length, 0xFF);
    std::size_t done = 0;
    while (done < length) {
        std::uint64_t at = offset + done;
        std::uint64_t index = at / kBlock;
        std::size_t inBlock = static_cast<std::size_t>(at % kBlock);
        std::size_t n = std::min(kBlock - inBlock, length - done);
        // Uses find rather than the index operator, so reading never allocates a block; a missing
        // one leaves the 0xFF already in out.
        auto it = blocks_.find(index);
        if (it != blocks_.end()) std::memcpy(out.data() + done, it->second.data() + inBlock, n);
        done += n;
    }
    return out;
}

// Searches backwards from the highest block, passing over blocks that hold nothing but 0xFF. If
// the last other byte is at position 4 of block 1, i is 5 and the result is 0x10005.
std::uint64_t FlashPartition::UsedLength() const {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        const Bytes& block = it->second;
        for (std::size_t i = block.size(); i > 0; --i) {
            if (block[i - 1] != 0xFF) {
                return std::min<std::uint64_t>(it->first * kBlock + i, entry_.size);
            }
        }
    }
    return 0;
}

// A table that does not parse is still held, but leaves no partitions at all.
void FlashModel::Adopt(const Bytes& table, const std::vector<std::string>& keep) {
    std::vector<FlashPartition> next;
    if (auto entries = ParseTable(table)) {
        for (auto& entry : *entries) {
            FlashPartition partition(entry);
            bool kept = std::any_of(keep.begin(), keep.end(),
                                    [&](const std::string& k) { return IEquals(k, entry.name); });
            if (kept) {
                FlashPartition* old = Find(entry.name);
                if (old && old->Entry().addr == entry.addr && old->Entry().size == entry.size) {
                    // Moving brings the old entry along with the blocks, so the new entry is set
                    // again; its type or the letter case of its name may differ. The old list is
                    // replaced below, so its contents can be taken.
                    partition = std::move(*old);
                    partition.SetEntry(entry);
                }
            }
            next.push_back(std::move(partition));
        }
    }
    table_ = table;
    partitions_ = std::move(next);
}

FlashPartition* FlashModel::Find(const std::string& name) {
    for (auto& p : partitions_) {
        if (IEquals(p.Entry().name, name)) return &p;
    }
    return nullptr;
}

const FlashPartition* FlashModel::Find(const std::string& name) const {
    for (const auto& p : partitions_) {
        if (IEquals(p.Entry().name, name)) return &p;
    }
    return nullptr;
}

void FlashModel::EraseAllBut(const std::string& except) {
    for (auto& p : partitions_) {
        if (except.empty() || !IEquals(p.Entry().name, except)) p.Erase();
    }
}

// "a/b" becomes "a%2Fb.bin", and '%' itself becomes "%25", so an escape cannot be confused with a
// plain name. Escaping the first letter of "partition" gives "%70artition.bin".
std::string PartitionFileName(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unsigned, so that a byte from 0x80 up gives an index of 8 to 15 into kHex instead of a
        // negative one.
        auto c = static_cast<unsigned char>(name[i]);
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     c == '_' || c == '-' || (c == '.' && i > 0);
        if (i == 0 && IEquals(name, "partition")) plain = false;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.empty()) out = "%00";
    return out + ".bin";
}

}  // namespace vz::sim
