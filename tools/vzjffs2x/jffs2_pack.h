#pragma once

#include <cstdint>
#include <string>

namespace vz::jffs2 {

struct PackOptions {
    enum class Pad { None, BlockEnd, ToSize };
    std::uint32_t eraseBlock = 0x10000;  // as EraseBlockSize answers it
    bool bigEndian = false;
    Pad pad = Pad::None;
    // Pad::ToSize: whole erase blocks, each with its clean marker, up to at least this size.
    std::uint64_t padSize = 0;
};

// An erase block size as mkfs.jffs2 reads its -e value: below 0x1000 it counts KiB, and it is
// at least 8 KiB. 0 for a size the image's 32-bit offsets cannot hold.
std::uint32_t EraseBlockSize(std::uint64_t value);

// Packs the folder tree into the file image byte for byte as mkfs.jffs2 -U does with the
// same options and its default compressors: owners root, the entries' own modes and change
// times, 4 KiB pages, a clean marker at the start of every erase block. Links are stored,
// never followed. Answers an empty text on success, otherwise what failed (naming the entry);
// a failed pack leaves no image behind.
std::string PackTree(const std::string& tree, const std::string& image, const PackOptions& options);

}  // namespace vz::jffs2
