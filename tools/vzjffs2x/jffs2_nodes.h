#pragma once

// The node layouts JFFS2 stores, shared by the reader and the packer. Every field is in the
// image's byte order; the offsets are those of the kernel's raw node structures.
#include <cstddef>
#include <cstdint>

namespace vz::jffs2 {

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

// Every node: magic, type, total length, then the CRC of those 8 bytes.
constexpr std::size_t kHeaderSize = 12;

// Directory entry: pino, version, ino, mctime, nsize (u8), type (u8), 2 unused, node CRC (of
// the 32 bytes before it), name CRC; the name follows.
constexpr std::size_t kDirentSize = 40;
namespace dirent {
constexpr std::size_t kPino = 12, kVersion = 16, kIno = 20, kMctime = 24, kNsize = 28, kType = 29,
                      kNodeCrc = 32, kNameCrc = 36;
}

// Inode: ino, version, mode, uid (u16), gid (u16), isize, atime, mtime, ctime, offset, csize,
// dsize, compr (u8), usercompr (u8), flags (u16), data CRC, node CRC (of the 60 bytes before
// it); csize bytes of data follow.
constexpr std::size_t kInodeSize = 68;
namespace inode {
constexpr std::size_t kIno = 12, kVersion = 16, kMode = 20, kUid = 24, kGid = 26, kIsize = 28,
                      kAtime = 32, kMtime = 36, kCtime = 40, kOffset = 44, kCsize = 48, kDsize = 52,
                      kCompr = 56, kDataCrc = 60, kNodeCrc = 64;
}

// The POSIX file type bits that inode modes and directory entry types carry.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeLink = 0120000;

}  // namespace vz::jffs2
