/*
 * Rebuilds a scanned JFFS2 image as folders, files and links below an output folder. The
 * constructor reduces the log to the newest entry per parent and name and sorts each inode's nodes
 * by version. The walk starts at the root inode, with Folder and Entry calling each other as it
 * goes deeper. Replay decompresses the nodes of a file or link and hands each piece to a sink,
 * which writes to disk or into a string. Trouble with one entry is recorded and the walk goes on,
 * while an output error or an unsupported compression ends it.
 */
#include "tree_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "common/paths.h"
#include "decompress.h"
#include "jffs2_nodes.h"
#include "platform/output_file.h"

namespace vz::jffs2 {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRootIno = 1;
// JFFS2 writes at most a page per node; anything far larger is not a real node.
constexpr std::uint32_t kMaxNodeData = 1u << 20;
constexpr std::uint32_t kMaxLinkTarget = 4096;
// Bounds the recursion of Folder and Entry. Entries of the root have depth 0, so 256 nested
// folders can be made and the next one is refused.
constexpr int kMaxDepth = 256;

bool Supported(std::uint8_t compr) {
    return compr == kComprNone || compr == kComprZero || compr == kComprRtime ||
           compr == kComprZlib;
}

// A name that stays one entry inside its folder.
bool SafeName(const std::string& name) {
    // The length 2 is needed: without it the string would end at the zero byte and only '/' would
    // be searched for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string Printable(const std::string& name) {
    std::string out;
    // Control bytes are escaped so that a name from the image cannot steer the terminal; a newline
    // becomes \x0a. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable. The
    // unsigned type matters, as a signed char would put those bytes below 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class Writer {
  public:
    // The maps hold pointers into scan, which must outlive the Writer and stay unchanged.
    Writer(const Scan& scan, bool verbose) : verbose_(verbose) {
        std::map<std::pair<std::uint32_t, std::string>, const Dirent*> newest;
        for (const Dirent& d : scan.dirents) {
            auto [it, fresh] = newest.try_emplace({d.pino, d.name}, &d);
            // On equal versions the entry later in the scan wins.
            if (!fresh && d.version >= it->second->version) it->second = &d;
        }
        for (const auto& [key, d] : newest) {
            // Inode 0 marks a deleted name. It is dropped only after the newest entry is chosen:
            // with version 3 naming inode 7 and version 5 naming inode 0, dropping it earlier
            // would bring the deleted file back.
            if (d->ino != 0) children_[d->pino].push_back(d);
        }
        for (const auto& [ino, nodes] : scan.inodes) {
            std::vector<const DataNode*> sorted;
            for (const DataNode& n : nodes) sorted.push_back(&n);
            // Stable, so nodes of equal version keep their scan order and back() is the last one
            // scanned.
            std::stable_sort(
                sorted.begin(), sorted.end(),
                [](const DataNode* a, const DataNode* b) { return a->version < b->version; });
            ordered_[ino] = std::move(sorted);
        }
    }

    // Works once per Writer, as the result is moved out. The root is marked as visited first, so a
    // folder entry leading back to it is refused.
    WriteResult Run(const std::string& outDir) {
        visited_.insert(kRootIno);
        Folder(kRootIno, PathFromUtf8(outDir), 0);
        return std::move(result_);
    }

  private:
    // Folder asks this before each entry, so one fatal problem unwinds all levels of the
    // recursion. Damaged entries and notes do not count.
    bool Stopped() const { return !result_.error.empty() || !result_.unsupported.empty(); }

    void Folder(std::uint32_t ino, const fs::path& dir, int depth) {
        auto it = children_.find(ino);
        if (it == children_.end()) return;
        for (const Dirent* d : it->second) {
            if (Stopped()) return;
            Entry(*d, dir, depth);
        }
    }

    void Damaged(const Dirent& d, const char* why) {
        // The longest text, with 16 hex digits, takes 31 bytes including the zero.
        char where[48];
        std::snprintf(where, sizeof where, " (entry at 0x%zx)", d.offset);
        result_.damaged.push_back("\"" + Printable(d.name) + "\": " + why + where);
    }

    // Clears the way for a new entry: only plain files and links left by an earlier run are
    // removed (the link itself, never its target).
    bool MakeRoom(const fs::path& path, bool wantFolder) {
        std::error_code ec;
        // symlink_status looks at the link itself, so even a dangling link is found and removed.
        // If the status cannot be read, the path counts as absent and the creation that follows
        // reports the problem.
        const fs::file_status st = fs::symlink_status(path, ec);
        if (!fs::exists(st)) return true;
        if (fs::is_directory(st)) {
            // An existing folder is kept and filled further, so entries in it that the image does
            // not have remain.
            if (wantFolder) return true;
            result_.error = "cannot replace the folder " + PathToUtf8(path);
            return false;
        }
        if (!fs::remove(path, ec)) {
            result_.error = "cannot remove " + PathToUtf8(path) + ": " + ec.message();
            return false;
        }
        return true;
    }

    // Kind, size and permissions come from the node with the highest version. The name is checked
    // before it is joined to dir, since a name such as .. would lead out of the output folder.
    void Entry(const Dirent& d, const fs::path& dir, int depth) {
        if (!SafeName(d.name)) return Damaged(d, "refused name");
        auto nodes = ordered_.find(d.ino);
        if (nodes == ordered_.end() || nodes->second.empty()) {
            return Damaged(d, "names an inode that has no nodes");
        }
        const DataNode& latest = *nodes->second.back();
        const fs::path path = dir / PathFromUtf8(d.name);
        switch (latest.mode & kTypeMask) {
            case kTypeDir: {
                if (depth >= kMaxDepth) return Damaged(d, "folders nested too deep");
                // Each folder inode is entered once. Without this, a folder listed inside itself
                // would recurse down to the depth limit, and one listed under two parents would be
                // written twice.
                if (!visited_.insert(d.ino).second) return Damaged(d, "folder appears twice");
                if (!MakeRoom(path, true)) return;
                std::error_code ec;
                // For a folder that already exists this returns false without setting ec, so it is
                // not an error.
                fs::create_directory(path, ec);
                if (ec) {
                    result_.error = "cannot create " + PathToUtf8(path) + ": " + ec.message();
                    return;
                }
                ++result_.folders;
                if (verbose_) std::printf("%s/\n", PathToUtf8(path).c_str());
                Folder(d.ino, path, depth + 1);
                return;
            }
            case kTypeFile:
                return File(d, nodes->second, path);
            case kTypeLink:
                return Link(d, nodes->second, path);
            default:
                result_.notes.push_back("\"" + Printable(d.name) +
                                        "\": not a file, folder or link; left out");
                return;
        }
    }

    // Applies the data nodes in version order; newer ones overwrite older ranges.
    template <typename Sink>
    bool Replay(const Dirent& d, const std::vector<const DataNode*>& nodes, Sink sink) {
        std::vector<std::uint8_t> buffer;
        for (const DataNode* n : nodes) {
            if (n->dsize == 0) continue;
            if (!Supported(n->compr)) {
                result_.unsupported = "\"" + Printable(d.name) + "\" uses compression " +
                                      ComprName(n->compr) + ", which is not supported";
                return false;
            }
            // Checked before the resize, because dsize comes from the image and could otherwise
            // ask for almost 4 GiB.
            if (n->dsize > kMaxNodeData) {
                Damaged(d, "data node larger than any JFFS2 node");
                return false;
            }
            buffer.resize(n->dsize);
            // The buffer's size tells Decompress how much output is expected; an empty string
            // means success.
            const std::string why = Decompress(n->compr, n->data, buffer);
            if (!why.empty()) {
                Damaged(d, why.c_str());
                return false;
            }
            // The offset is widened to 64 bits, so a sink can add lengths to it without wrapping
            // at 4 GiB.
            if (!sink(std::uint64_t{n->offset}, buffer)) return false;
        }
        return true;
    }

    void File(const Dirent& d, const std::vector<const DataNode*>& nodes, const fs::path& path) {
        if (!MakeRoom(path, false)) return;
        const DataNode& latest = *nodes.back();
        std::string why;
        auto out = OutputFile::CreateNew(PathToUtf8(path), &why);
        if (!out) {
            result_.error = "cannot create " + PathToUtf8(path) + ": " + why;
            return;
        }
        // Replay returns false for bad image data as well as for a failed write. This flag singles
        // out the write failure, which becomes the fatal error.
        bool ioFailed = false;
        Replay(d, nodes, [&](std::uint64_t offset, const std::vector<std::uint8_t>& data) {
            ioFailed = !out->WriteAt(offset, data.data(), data.size());
            return !ioFailed;
        });
        // The size of the newest inode cuts off data written past a later truncation.
        if (!ioFailed) ioFailed = !out->Resize(latest.isize);
        // Set-id bits are dropped: an image must not hand out privileges.
        if (!ioFailed) ioFailed = !out->SetPermissions(latest.mode & 0777);
        // Close runs even after a failure, and its own result counts because some systems report a
        // lost write only here.
        if (!out->Close()) ioFailed = true;
        if (ioFailed) {
            result_.error = "cannot write " + PathToUtf8(path) + ": " + out->LastError();
            return;
        }
        ++result_.files;
        if (verbose_) std::printf("%s %u\n", PathToUtf8(path).c_str(), latest.isize);
    }

    // The whole target is put together in memory before MakeRoom, so a link that turns out damaged
    // leaves whatever already has its name in place.
    void Link(const Dirent& d, const std::vector<const DataNode*>& nodes, const fs::path& path) {
        const DataNode& latest = *nodes.back();
        if (latest.isize == 0 || latest.isize > kMaxLinkTarget) {
            return Damaged(d, "symbolic link target of impossible length");
        }
        std::string target(latest.isize, '\0');
        const bool ok =
            Replay(d, nodes, [&](std::uint64_t offset, const std::vector<std::uint8_t>& data) {
                // Data past isize is cut off: with isize 10, a node of 5 bytes at offset 8 gives 2
                // bytes, and one at offset 10 gives none.
                if (offset < target.size()) {
                    const std::size_t n =
                        std::min<std::size_t>(data.size(), target.size() - offset);
                    std::copy_n(data.begin(), n, target.begin() + static_cast<long>(offset));
                }
                return true;
            });
        if (!ok) return;
        // The string began as zeros, so this also catches a range that no node filled.
        if (target.find('\0') != std::string::npos) {
            return Damaged(d, "symbolic link target holds a zero byte");
        }
        if (!MakeRoom(path, false)) return;
        std::string why;
        if (!MakeSymbolicLink(target, PathToUtf8(path), &why)) {
            result_.error = "cannot create the link " + PathToUtf8(path) + ": " + why;
            return;
        }
        ++result_.links;
        if (verbose_) std::printf("%s -> %s\n", PathToUtf8(path).c_str(), target.c_str());
    }

    bool verbose_;
    std::map<std::uint32_t, std::vector<const Dirent*>> children_;
    std::map<std::uint32_t, std::vector<const DataNode*>> ordered_;
    std::set<std::uint32_t> visited_;
    WriteResult result_;
};

}  // namespace

WriteResult WriteTree(const Scan& scan, const std::string& outDir, bool verbose) {
    return Writer(scan, verbose).Run(outDir);
}

}  // namespace vz::jffs2
