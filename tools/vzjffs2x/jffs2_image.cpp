/*
 * Walks a JFFS2 image from front to back and sorts its sound nodes into directory entries and
 * per-inode data nodes. A candidate has to pass the magic, header CRC and length checks before its
 * type decides what else is checked. A failed check adds a line to the damage list and the walk
 * goes on, while an unknown type marked incompatible ends it. The first sound header settles the
 * byte order for the rest of the image.
 */
#include "jffs2_image.h"

#include <cstdio>

#include "common/bytes.h"
#include "formats/checksum.h"
#include "jffs2_nodes.h"

namespace vz::jffs2 {

namespace {

struct Reader {
    bool be;
    std::uint16_t U16(const std::uint8_t* p) const {
        return be ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                  : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t U32(const std::uint8_t* p) const { return be ? LoadBE32(p) : LoadLE32(p); }
};

std::string At(std::size_t offset, const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "node at 0x%zx: %s", offset, what);
    return text;
}

}  // namespace

// Crc32 gets all ones as its starting value and its result is inverted, which cancels the
// inversions it makes itself. Empty input gives 0, so an inode without data matches a stored CRC
// of 0.
std::uint32_t NodeCrc(const std::uint8_t* data, std::size_t size) {
    return ~Crc32(0xFFFFFFFFu, data, size);
}

Scan ScanImage(std::span<const std::uint8_t> image) {
    Scan scan;
    bool orderKnown = false;
    const std::size_t size = image.size();
    std::size_t pos = 0;
    // The subtraction cannot wrap, because each step in the loop keeps pos at or below size.
    while (size - pos >= kHeaderSize && scan.unsupported.empty()) {
        const std::uint8_t* p = image.data() + pos;
        const bool le = Reader{false}.U16(p) == kMagic;
        const bool be = Reader{true}.U16(p) == kMagic;
        // The magic is stored as 85 19 in little endian and 19 85 in big endian, so at most one
        // order matches. A miss adds no damage note, since erased space and padding end up here
        // too.
        if ((!le && !be) || (orderKnown && be != scan.bigEndian)) {
            pos += 4;
            continue;
        }
        const Reader r{be};
        if (NodeCrc(p, 8) != r.U32(p + 8)) {
            scan.damaged.push_back(At(pos, "header CRC mismatch"));
            pos += 4;
            continue;
        }
        scan.bigEndian = be;
        orderKnown = true;
        const std::uint16_t type = r.U16(p + 2);
        const std::uint32_t totlen = r.U32(p + 4);
        if (totlen < kHeaderSize || totlen > size - pos) {
            scan.damaged.push_back(At(pos, "length runs past the end of the image"));
            pos += 4;
            continue;
        }
        ++scan.nodes;
        const std::size_t start = pos;
        // Nodes start on 4-byte boundaries, so a totlen of 45 moves pos on by 48. The last node
        // may lack its padding, hence the cap at size.
        pos += (std::size_t{totlen} + 3) & ~std::size_t{3};
        if (pos > size) pos = size;
        if (!(type & kNodeAccurate)) continue;

        if (type == kDirent) {
            if (totlen < kDirentSize) {
                scan.damaged.push_back(At(start, "directory entry too short"));
                continue;
            }
            if (NodeCrc(p, kDirentSize - 8) != r.U32(p + dirent::kNodeCrc)) {
                scan.damaged.push_back(At(start, "directory entry CRC mismatch"));
                continue;
            }
            const std::size_t nsize = p[dirent::kNsize];
            // The length is tested first, so the name CRC is not taken over bytes outside the
            // node.
            if (kDirentSize + nsize > totlen ||
                NodeCrc(p + kDirentSize, nsize) != r.U32(p + dirent::kNameCrc)) {
                scan.damaged.push_back(At(start, "directory entry name CRC mismatch"));
                continue;
            }
            Dirent d;
            d.pino = r.U32(p + dirent::kPino);
            d.version = r.U32(p + dirent::kVersion);
            d.ino = r.U32(p + dirent::kIno);
            d.name.assign(reinterpret_cast<const char*>(p + kDirentSize), nsize);
            d.offset = start;
            scan.dirents.push_back(std::move(d));
        } else if (type == kInode) {
            if (totlen < kInodeSize) {
                scan.damaged.push_back(At(start, "inode too short"));
                continue;
            }
            if (NodeCrc(p, kInodeSize - 8) != r.U32(p + inode::kNodeCrc)) {
                scan.damaged.push_back(At(start, "inode CRC mismatch"));
                continue;
            }
            DataNode n;
            n.version = r.U32(p + inode::kVersion);
            n.mode = r.U32(p + inode::kMode);
            n.isize = r.U32(p + inode::kIsize);
            n.offset = r.U32(p + inode::kOffset);
            n.csize = r.U32(p + inode::kCsize);
            n.dsize = r.U32(p + inode::kDsize);
            n.compr = p[inode::kCompr];
            n.nodeOffset = start;
            // totlen is at least kInodeSize here, so the subtraction cannot wrap; a totlen of 100
            // leaves room for 32 data bytes.
            if (n.csize > totlen - kInodeSize) {
                scan.damaged.push_back(At(start, "inode data runs past the node"));
                continue;
            }
            n.data = image.subspan(start + kInodeSize, n.csize);
            if (NodeCrc(n.data.data(), n.data.size()) != r.U32(p + inode::kDataCrc)) {
                scan.damaged.push_back(At(start, "inode data CRC mismatch"));
                continue;
            }
            scan.inodes[r.U32(p + inode::kIno)].push_back(n);
        } else if (type == kCleanmarker || type == kPadding || type == kSummary || type == kXattr ||
                   type == kXref) {
            // Nothing in these changes the file tree.
        } else if ((type & kCompatMask) == kFeatureIncompat) {
            // Setting this text also ends the loop. Unknown types with other compatibility bits
            // are passed over.
            char text[64];
            std::snprintf(text, sizeof text, "unknown node type 0x%04x at 0x%zx", type, start);
            scan.unsupported = text;
        }
    }
    return scan;
}

}  // namespace vz::jffs2
