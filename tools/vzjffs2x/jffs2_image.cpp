#include "jffs2_image.h"

#include <cstdio>

#include "common/bytes.h"
#include "formats/checksum.h"

namespace vz::jffs2 {

namespace {

constexpr std::uint16_t kMagic = 0x1985;
constexpr std::uint16_t kNodeAccurate = 0x2000;  // cleared on flash when a node is obsoleted
constexpr std::uint16_t kCompatMask = 0xC000;
constexpr std::uint16_t kFeatureIncompat = 0xC000;
constexpr std::uint16_t kDirent = 0xE001;
constexpr std::uint16_t kInode = 0xE002;
constexpr std::uint16_t kCleanmarker = 0x2003;
constexpr std::uint16_t kPadding = 0x2004;
constexpr std::uint16_t kSummary = 0x2006;
constexpr std::uint16_t kXattr = 0xE008;
constexpr std::uint16_t kXref = 0xE009;

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kDirentSize = 40;
constexpr std::size_t kInodeSize = 68;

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

std::uint32_t NodeCrc(const std::uint8_t* data, std::size_t size) {
    return ~Crc32(0xFFFFFFFFu, data, size);
}

Scan ScanImage(std::span<const std::uint8_t> image) {
    Scan scan;
    bool orderKnown = false;
    const std::size_t size = image.size();
    std::size_t pos = 0;
    while (size - pos >= kHeaderSize && scan.unsupported.empty()) {
        const std::uint8_t* p = image.data() + pos;
        const bool le = Reader{false}.U16(p) == kMagic;
        const bool be = Reader{true}.U16(p) == kMagic;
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
        pos += (std::size_t{totlen} + 3) & ~std::size_t{3};
        if (pos > size) pos = size;
        if (!(type & kNodeAccurate)) continue;

        if (type == kDirent) {
            if (totlen < kDirentSize) {
                scan.damaged.push_back(At(start, "directory entry too short"));
                continue;
            }
            if (NodeCrc(p, kDirentSize - 8) != r.U32(p + 32)) {
                scan.damaged.push_back(At(start, "directory entry CRC mismatch"));
                continue;
            }
            const std::size_t nsize = p[28];
            if (kDirentSize + nsize > totlen || NodeCrc(p + kDirentSize, nsize) != r.U32(p + 36)) {
                scan.damaged.push_back(At(start, "directory entry name CRC mismatch"));
                continue;
            }
            Dirent d;
            d.pino = r.U32(p + 12);
            d.version = r.U32(p + 16);
            d.ino = r.U32(p + 20);
            d.name.assign(reinterpret_cast<const char*>(p + kDirentSize), nsize);
            d.offset = start;
            scan.dirents.push_back(std::move(d));
        } else if (type == kInode) {
            if (totlen < kInodeSize) {
                scan.damaged.push_back(At(start, "inode too short"));
                continue;
            }
            if (NodeCrc(p, kInodeSize - 8) != r.U32(p + 64)) {
                scan.damaged.push_back(At(start, "inode CRC mismatch"));
                continue;
            }
            DataNode n;
            n.version = r.U32(p + 16);
            n.mode = r.U32(p + 20);
            n.isize = r.U32(p + 28);
            n.offset = r.U32(p + 44);
            n.csize = r.U32(p + 48);
            n.dsize = r.U32(p + 52);
            n.compr = p[56];
            n.nodeOffset = start;
            if (n.csize > totlen - kInodeSize) {
                scan.damaged.push_back(At(start, "inode data runs past the node"));
                continue;
            }
            n.data = image.subspan(start + kInodeSize, n.csize);
            if (NodeCrc(n.data.data(), n.data.size()) != r.U32(p + 60)) {
                scan.damaged.push_back(At(start, "inode data CRC mismatch"));
                continue;
            }
            scan.inodes[r.U32(p + 12)].push_back(n);
        } else if (type == kCleanmarker || type == kPadding || type == kSummary || type == kXattr ||
                   type == kXref) {
            // Nothing in these changes the file tree.
        } else if ((type & kCompatMask) == kFeatureIncompat) {
            char text[64];
            std::snprintf(text, sizeof text, "unknown node type 0x%04x at 0x%zx", type, start);
            scan.unsupported = text;
        }
    }
    return scan;
}

}  // namespace vz::jffs2
