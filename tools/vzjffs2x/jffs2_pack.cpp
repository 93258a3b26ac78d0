/*
 * Builds a JFFS2 image from a host folder in two stages. The whole tree is first read into nested
 * entries, with limits checked and names sorted; then the entries are written in a single forward
 * pass that numbers inodes as it goes. Placement depends only on the writer's running offset, so
 * room in the erase block must be made right before a node is written. Errors travel up as text,
 * where an empty string means success, and a failure while writing removes the image.
 */
#include "jffs2_pack.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "compress.h"
#include "jffs2_image.h"
#include "jffs2_nodes.h"
#include "platform/host_entry.h"

namespace vz::jffs2 {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPageSize = 4096;
constexpr std::uint32_t kMinEraseBlock = 0x2000;
constexpr std::uint64_t kMaxEraseBlock = 0x40000000;
// An erase block value of 64 means 64 KiB, while 0x10000 is taken as bytes.
constexpr std::uint32_t kKiBUnitsBelow = 0x1000;
// A data node starts only where its header and this much data fit in the erase block.
constexpr std::uint32_t kMinDataLen = 128;
// The directory entry stores the name length in one byte, so the limit must stay below 256.
constexpr std::size_t kMaxName = 254;
constexpr std::size_t kMaxLinkTarget = 254;
// Keeps file sizes and offsets within the 32-bit inode fields they are cast to.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFE;
constexpr std::uint32_t kRootIno = 1;
// Bounds the recursion of ReadFolder and, through the tree it builds, that of Packer::Folder.
constexpr int kMaxDepth = 256;

// A node of the tree held in memory. ino stays 0 until Packer::Write assigns it, and a folder's
// ino must be set before its children are written, as they store it as their parent.
struct Entry {
    std::string name;
    std::string path;  // on the host, UTF-8
    HostEntry host;
    std::uint32_t ino = 0;
    std::vector<Entry> children;  // folders only, by name as the C library's strcmp orders
};

// The output with mkfs.jffs2's block rules: unused space is 0xFF, nodes start 4-byte aligned.
class ImageWriter {
  public:
    // The stream is kept by reference and must outlive the writer. The erase block size must not
    // be 0, since it is used as a divisor.
    ImageWriter(std::ofstream& out, const PackOptions& options)
        : out_(out), block_(options.eraseBlock), bigEndian_(options.bigEndian) {}

    std::uint64_t Offset() const { return offset_; }
    // At a block boundary this is the full block size, not 0, which is why PadBlock tests for that
    // case itself.
    std::uint32_t LeftInBlock() const { return block_ - InBlock(); }

    // The one place that moves offset_. Stream errors are not reported here; they stay in the
    // stream until PackTree tests it after closing.
    void Write(std::span<const std::uint8_t> bytes) {
        out_.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        offset_ += bytes.size();
    }
    void Fill(std::uint64_t count) {
        static const std::array<std::uint8_t, 4096> kErased = [] {
            std::array<std::uint8_t, 4096> ff{};
            ff.fill(0xFF);
            return ff;
        }();
        // The step repeats the size just written: a count of 10000 goes out as 4096, 4096 and 1808
        // bytes.
        for (; count > 0; count -= std::min<std::uint64_t>(count, kErased.size())) {
            Write(std::span(kErased).first(std::min<std::uint64_t>(count, kErased.size())));
        }
    }
    // At offset 45 this adds 3 bytes; the outer modulo turns 4 into 0 when the offset is already
    // aligned.
    void PadWord() { Fill((4 - offset_ % 4) % 4); }
    void PadBlock() { Fill(InBlock() == 0 ? 0 : LeftInBlock()); }
    void Cleanmarker() {
        std::array<std::uint8_t, kHeaderSize> node{};
        Header(node.data(), kCleanmarker, kHeaderSize);
        Write(node);
    }
    // A node of `size` bytes goes whole into one erase block, each begun with a clean marker.
    void RoomFor(std::uint32_t size) {
        if (InBlock() == 0) Cleanmarker();
        // With 64 KiB blocks, a 196-byte node at 65400 would end past the block, so 136 bytes are
        // filled and the node lands at 12 in the next block, behind its marker. The 64-bit sum
        // cannot wrap.
        if (InBlock() + std::uint64_t{size} > block_) PadBlock();
        if (InBlock() == 0) Cleanmarker();
    }

    void Put16(std::uint8_t* p, std::uint16_t v) const {
        p[bigEndian_ ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
        p[bigEndian_ ? 1 : 0] = static_cast<std::uint8_t>(v);
    }
    void Put32(std::uint8_t* p, std::uint32_t v) const {
        for (int i = 0; i < 4; ++i) {
            p[bigEndian_ ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    // The CRC covers the 8 bytes before it, so it has to be stored last. totlen excludes the
    // padding that follows a node.
    void Header(std::uint8_t* node, std::uint16_t type, std::uint32_t totlen) const {
        Put16(node, kMagic);
        Put16(node + 2, type);
        Put32(node + 4, totlen);
        Put32(node + 8, NodeCrc(node, 8));
    }

  private:
    std::uint32_t InBlock() const { return static_cast<std::uint32_t>(offset_ % block_); }

    std::ofstream& out_;
    std::uint32_t block_;
    bool bigEndian_;
    std::uint64_t offset_ = 0;
};

// The defaults describe an inode without content, as used for folders. data is only borrowed and
// must stay valid until Inode has written it.
struct InodeFields {
    std::uint32_t version = 1;
    std::uint32_t isize = 0;
    std::uint32_t offset = 0;
    std::uint8_t compr = kComprNone;
    std::span<const std::uint8_t> data;
    std::uint32_t dsize = 0;
};

// The text always contains the separator, so it is never mistaken for the empty string that means
// success.
std::string Failed(const std::string& path, const std::string& reason) {
    return path + ": " + reason;
}

// Declared ahead because AddEntry and ReadFolder call each other.
std::string ReadFolder(Entry& folder, int depth);

// One entry below a folder, its own folder read in turn.
std::string AddEntry(Entry& folder, const fs::path& child, int depth) {
    Entry entry;
    entry.name = PathToUtf8(child.filename());
    entry.path = folder.path + "/" + entry.name;
    std::string error;
    const std::optional<HostEntry> host = ReadHostEntry(entry.path, &error);
    if (!host) return Failed(entry.path, error);
    entry.host = *host;
    if (entry.name.size() > kMaxName) return Failed(entry.path, "name longer than 254 bytes");
    switch (host->kind) {
        case HostEntry::Kind::Folder:
            if (std::string failed = ReadFolder(entry, depth + 1); !failed.empty()) return failed;
            break;
        case HostEntry::Kind::File:
            if (host->size > kMaxFileSize) return Failed(entry.path, "too large for JFFS2");
            break;
        case HostEntry::Kind::Link:
            if (host->linkTarget.size() > kMaxLinkTarget) {
                return Failed(entry.path, "link target longer than 254 bytes");
            }
            break;
        case HostEntry::Kind::Other:
            return Failed(entry.path, "not a file, folder or symbolic link");
    }
    // Added only after its checks and its whole subtree have succeeded.
    folder.children.push_back(std::move(entry));
    return {};
}

std::string ReadFolder(Entry& folder, int depth) {
    // The root has depth 0, so a folder at depth 256 is still read and one at 257 is refused.
    if (depth > kMaxDepth) return Failed(folder.path, "folders nested too deep");
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(folder.path), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (std::string failed = AddEntry(folder, it->path(), depth); !failed.empty()) {
            return failed;
        }
    }
    if (ec) return Failed(folder.path, ec.message());
    // Directory iteration has no defined order, so sorting is what makes inode numbers and node
    // order repeatable. std::string compares chars as unsigned bytes, which matches strcmp for
    // names beyond ASCII.
    std::sort(folder.children.begin(), folder.children.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return {};
}

}  // namespace

namespace {

// Writes the entries as mkfs.jffs2 does: a folder's entries in name order, each a directory
// entry then its inode nodes, then the folders below it in the same order. Inode numbers
// count from 2 in that order; directory entry versions count from 0 across the image.
class Packer {
  public:
    explicit Packer(ImageWriter& writer) : w_(writer) {}

    // The first loop numbers all direct children before the second descends. With folder a holding
    // x, next to a file b, the numbers are a 2, b 3 and x 4. Empty folders are skipped in the
    // second loop because they have nothing left to write.
    std::string Folder(Entry& folder) {
        for (Entry& entry : folder.children) {
            if (std::string failed = Write(entry, folder.ino); !failed.empty()) return failed;
        }
        for (Entry& entry : folder.children) {
            if (entry.host.kind != HostEntry::Kind::Folder || entry.children.empty()) continue;
            if (std::string failed = Folder(entry); !failed.empty()) return failed;
        }
        return {};
    }

  private:
    std::string Write(Entry& entry, std::uint32_t pino) {
        const HostEntry& host = entry.host;
        // A second name of a file already written is a directory entry only.
        const std::pair key{host.device, host.inode};
        // Folders are excluded because their link count can exceed 1 without a second name, from
        // their own "." and their subfolders' ".." entries.
        if (host.kind != HostEntry::Kind::Folder && host.links > 1) {
            if (const auto known = hardLinks_.find(key); known != hardLinks_.end()) {
                Dirent(entry, known->second, pino);
                return {};
            }
        }
        // Reached only for a new inode, so further names of a hard link use up no number.
        const std::uint32_t ino = ++lastIno_;
        entry.ino = ino;
        if (host.kind != HostEntry::Kind::Folder && host.links > 1) hardLinks_[key] = ino;
        Dirent(entry, ino, pino);
        if (host.kind == HostEntry::Kind::File) return FileData(entry);
        InodeFields fields;
        if (host.kind == HostEntry::Kind::Link) {
            const std::string& target = host.linkTarget;
            // The target is stored uncompressed, so csize, dsize and isize are all its length. The
            // span points into the entry's own string.
            fields.data = {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()};
            fields.dsize = static_cast<std::uint32_t>(target.size());
            fields.isize = fields.dsize;
        }
        w_.RoomFor(static_cast<std::uint32_t>(kInodeSize + fields.data.size()));
        Inode(entry, fields);
        return {};
    }

    void Dirent(const Entry& entry, std::uint32_t ino, std::uint32_t pino) {
        std::vector<std::uint8_t> node(kDirentSize + entry.name.size());
        w_.Header(node.data(), kDirent, static_cast<std::uint32_t>(node.size()));
        w_.Put32(&node[dirent::kPino], pino);
        // The version grows with each name written, including additional hard link names.
        w_.Put32(&node[dirent::kVersion], direntVersion_++);
        w_.Put32(&node[dirent::kIno], ino);
        w_.Put32(&node[dirent::kMctime], static_cast<std::uint32_t>(entry.host.mtime));
        node[dirent::kNsize] = static_cast<std::uint8_t>(entry.name.size());
        // Keeps the file type as the upper four mode bits: 0100644 gives 8, a folder 4 and a link
        // 10.
        node[dirent::kType] = static_cast<std::uint8_t>((entry.host.mode & kTypeMask) >> 12);
        // Covers the first 32 bytes, so the fields above must be set by now. The name has its own
        // CRC and may be copied afterwards.
        w_.Put32(&node[dirent::kNodeCrc], NodeCrc(node.data(), kDirentSize - 8));
        std::copy(entry.name.begin(), entry.name.end(), node.begin() + kDirentSize);
        w_.Put32(&node[dirent::kNameCrc], NodeCrc(&node[kDirentSize], entry.name.size()));
        w_.RoomFor(static_cast<std::uint32_t>(node.size()));
        w_.Write(node);
        w_.PadWord();
    }

    // The node goes where the writer stands: the caller has made room for it.
    void Inode(const Entry& entry, const InodeFields& f) {
        // Zero filling matters: uid, gid and the flags are not set below, which makes root the
        // owner.
        std::array<std::uint8_t, kInodeSize> node{};
        const auto csize = static_cast<std::uint32_t>(f.data.size());
        w_.Header(node.data(), kInode, static_cast<std::uint32_t>(kInodeSize) + csize);
        const auto time = static_cast<std::uint32_t>(entry.host.mtime);
        w_.Put32(&node[inode::kIno], entry.ino);
        w_.Put32(&node[inode::kVersion], f.version);
        w_.Put32(&node[inode::kMode], entry.host.mode);
        w_.Put32(&node[inode::kIsize], f.isize);
        for (std::size_t at : {inode::kAtime, inode::kMtime, inode::kCtime})
            w_.Put32(&node[at], time);
        w_.Put32(&node[inode::kOffset], f.offset);
        w_.Put32(&node[inode::kCsize], csize);
        w_.Put32(&node[inode::kDsize], f.dsize);
        node[inode::kCompr] = f.compr;
        w_.Put32(&node[inode::kDataCrc], csize == 0 ? 0 : NodeCrc(f.data.data(), csize));
        // Covers the first 60 bytes, which leaves out the data CRC, so it must follow every field
        // up to compr.
        w_.Put32(&node[inode::kNodeCrc], NodeCrc(node.data(), kInodeSize - 8));
        w_.Write(node);
        w_.Write(f.data);
        w_.PadWord();
    }

    std::string FileData(const Entry& entry);

    ImageWriter& w_;
    std::uint32_t lastIno_ = kRootIno;
    std::uint32_t direntVersion_ = 0;
    // Keyed by device and inode, because inode numbers are unique only within one file system.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> hardLinks_;
};

// Page by page; a page that does not fit in what is left of the erase block is split there.
std::string Packer::FileData(const Entry& entry) {
    std::ifstream in(PathFromUtf8(entry.path), std::ios::binary);
    if (!in) return Failed(entry.path, "cannot be read");
    std::vector<std::uint8_t> page(kPageSize);
    std::vector<std::uint8_t> buffer;
    InodeFields f;
    // Raised before each node, so the first gets version 1, and 0 after the loop means that no
    // node was written.
    f.version = 0;
    f.isize = static_cast<std::uint32_t>(entry.host.size);
    while (in) {
        in.read(reinterpret_cast<char*>(page.data()), kPageSize);
        // The last read usually comes up short and sets the fail state, but gcount still gives the
        // bytes it delivered. After an exact multiple of the page size it is 0 and the inner loop
        // is skipped.
        std::span<const std::uint8_t> left(page.data(), static_cast<std::size_t>(in.gcount()));
        while (!left.empty()) {
            w_.RoomFor(static_cast<std::uint32_t>(kInodeSize) + kMinDataLen);
            // The space for packed data after the inode header, capped at what is left of the
            // page. With 300 bytes left in the block and a full page, room is 232.
            const std::uint32_t room =
                std::min<std::uint32_t>(w_.LeftInBlock() - static_cast<std::uint32_t>(kInodeSize),
                                        static_cast<std::uint32_t>(left.size()));
            const PackedData packed = PackPage(left, room, buffer);
            ++f.version;
            f.compr = packed.compr;
            f.data = packed.data;
            f.dsize = packed.dsize;
            Inode(entry, f);
            // Both steps count uncompressed bytes. PackPage must cover at least one byte each
            // time, or this loop would not end.
            f.offset += packed.dsize;
            left = left.subspan(packed.dsize);
        }
    }
    // The loop also stops on a read error, and only the eof flag tells the two apart.
    if (!in.eof()) return Failed(entry.path, "cannot be read");
    // An empty file still needs one inode node to carry its mode and times.
    if (f.version == 0) {
        w_.RoomFor(kInodeSize);
        Inode(entry, InodeFields{1, f.isize, 0, kComprNone, {}, 0});
    }
    return {};
}

// After the last node: to the end of its erase block, or whole erase blocks up to a size.
void PadEnd(ImageWriter& w, const PackOptions& options) {
    if (options.pad == PackOptions::Pad::BlockEnd) {
        w.PadBlock();
    } else if (options.pad == PackOptions::Pad::ToSize && options.padSize > 0) {
        w.PadBlock();
        // Each round adds exactly one block. With 64 KiB blocks and nodes ending at 70000, a
        // padSize of 200000 gives 131072, then 196608, then 262144. A larger image is not cut.
        while (w.Offset() < options.padSize) {
            w.Cleanmarker();
            w.PadBlock();
        }
    }
}

}  // namespace

std::uint32_t EraseBlockSize(std::uint64_t value) {
    if (value == 0) return 0;
    if (value < kKiBUnitsBelow) value *= 1024;
    // Checked before the cast, so a large 64-bit value is refused and not truncated.
    if (value > kMaxEraseBlock) return 0;
    return std::max(static_cast<std::uint32_t>(value), kMinEraseBlock);
}

std::string PackTree(const std::string& tree, const std::string& image,
                     const PackOptions& options) {
    Entry root;
    root.path = tree;
    // The root gets no node of its own; its number appears only as the parent of the top entries.
    root.ino = kRootIno;
    std::error_code ec;
    if (!fs::is_directory(PathFromUtf8(tree), ec)) return Failed(tree, "not a folder");
    // Reading the whole tree before the image is opened keeps a new image inside that tree from
    // being packed into itself.
    if (std::string failed = ReadFolder(root, 0); !failed.empty()) return failed;

    std::string failed;
    {
        std::ofstream out(PathFromUtf8(image), std::ios::binary | std::ios::trunc);
        if (!out) return Failed(image, "cannot be created");
        ImageWriter writer(out, options);
        failed = Packer(writer).Folder(root);
        if (failed.empty()) PadEnd(writer, options);
        // Closing flushes buffered bytes, so a full disk may show only now. The scope ends before
        // the removal below because Windows may refuse to delete an open file.
        out.close();
        if (failed.empty() && !out) failed = Failed(image, "cannot be written");
    }
    if (!failed.empty()) fs::remove(PathFromUtf8(image), ec);
    return failed;
}

}  // namespace vz::jffs2
