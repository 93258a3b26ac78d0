// Runs the built vzjffs2x on images made at run time by mkfs.jffs2 and on images built node by
// node, in both byte orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "formats/checksum.h"
#include "support/jffs2_fixture.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kProgram = VZJFFS2X_PATH;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together
};

// Both paths are quoted for the shell, so output folders may have spaces in their names, as
// several tests here use.
Outcome Extract(const std::string& image, const std::string& outDir) {
    Outcome run;
    run.output = test::RunCapture(test::ShellQuote(kProgram) + " " + test::ShellQuote(image) + " " +
                                      test::ShellQuote(outDir) + " 2>&1",
                                  &run.status);
    return run;
}

void MakeImage(const std::string& tree, const std::string& image, const std::string& options) {
    std::string out;
    // The assertion leaves only this helper. After a failed pack the calling test runs on, and an
    // image from an earlier round may still be at that path.
    ASSERT_EQ(test::PackJffs2(tree, image, "--pad " + options, &out), 0) << out;
}

std::string Text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every entry below root: "d" for a folder, "l:" and the target for a link, "f" plus the
// permission bits and the contents for a file.
std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        const fs::file_status st = e.symlink_status();
        // Links are tested first and by their own status, so a link to a folder is listed by its
        // target text and is not entered.
        if (fs::is_symlink(st)) {
            entries[name] = "l:" + fs::read_symlink(e.path()).string();
        } else if (fs::is_directory(st)) {
            entries[name] = "d";
        } else {
            // The permission bits print in decimal: 0644 becomes "f420:" and 0600 becomes "f384:",
            // the forms used in the expected listings of the node tests.
            entries[name] = "f" + std::to_string(static_cast<int>(st.permissions())) + ":" +
                            Text(ReadFile(e.path().string()));
        }
    }
    return entries;
}

void MakeTree(const std::string& root) {
    // The random part does not compress and the text after it does, so packed and stored nodes
    // both occur within one file.
    Bytes big = test::RandomBytes(300 * 1024, 11);
    for (int i = 0; big.size() < 700 * 1024; ++i) {
        const std::string line = "nv item " + std::to_string(i) + " calibration\n";
        big.insert(big.end(), line.begin(), line.end());
    }
    fs::create_directories(root + "/d1/d2/d3");
    WriteFile(root + "/big.bin", big);
    WriteFile(root + "/zeros.bin", Bytes(200 * 1024, 0));
    WriteFile(root + "/empty", "");
    WriteFile(root + "/d1/d2/d3/deep.txt", "deep\n");
    WriteFile(root + "/run.sh", "#!/bin/sh\n");
    // Mode 0750 differs from what a newly written file usually gets, so the comparison shows
    // whether the extractor sets permissions from the image.
    fs::permissions(root + "/run.sh",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directory(root + "/emptydir");
    fs::create_symlink("d1/d2/d3/deep.txt", root + "/rel");
    // Only the target text matters here; the listing reads the link without opening what it names.
    fs::create_symlink("/etc/passwd", root + "/abs");
}

TEST(Vzjffs2xMkfs, RoundTripsEveryByteOrderAndCompression) {
    TempDir dir;
    MakeTree(dir.File("tree"));
    const auto expected = Listing(dir.File("tree"));
    // zlib wins over rtime by default; without zlib, rtime packs the data.
    for (const char* options :
         {"-l", "-b", "-l -m none", "-b -m none", "-l -x zlib", "-b -x zlib"}) {
        SCOPED_TRACE(options);
        MakeImage(dir.File("tree"), dir.File("img"), options);
        // A folder of its own for each option set keeps files of an earlier round from hiding a
        // missing one.
        const std::string out = dir.File(std::string("out ") + options);
        const Outcome run = Extract(dir.File("img"), out);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Listing(out), expected);
    }
}

// Damage to a mkfs.jffs2 image: every case must end with a clear non-zero status.
TEST(Vzjffs2xMkfs, DamagedImagesAreReported) {
    TempDir dir;
    fs::create_directory(dir.File("tree"));
    const std::string marker = "marker text of the victim file";
    WriteFile(dir.File("tree") + "/victim", marker);
    // Without compression the marker stands in the image as plain text, so a search can find where
    // the file's data begins.
    MakeImage(dir.File("tree"), dir.File("img"), "-l -m none");
    const Bytes image = ReadFile(dir.File("img"));
    const std::size_t at = static_cast<std::size_t>(
        std::search(image.begin(), image.end(), marker.begin(), marker.end()) - image.begin());
    ASSERT_LT(at, image.size());

    struct Case {
        const char* name;
        std::optional<std::size_t> flip;  // byte to invert
        std::size_t keep;                 // bytes kept
        int status;
        const char* message;
    };
    // The offset at + 3 lies in the file data, so only the data checksum breaks. Byte 5 belongs to
    // the first node's length field, which the header checksum covers. Keeping at + 4 bytes ends
    // the image four bytes into the marker, while the node's length still claims the rest. Eight
    // bytes are fewer than the 12 of a node header, so nothing is recognised as a node.
    const Case cases[] = {
        {"data byte", at + 3, image.size(), 2, "data CRC mismatch"},
        {"header byte", std::size_t{5}, image.size(), 2, "header CRC mismatch"},
        {"cut inside a node", std::nullopt, at + 4, 2, "runs past the end"},
        {"cut before any node", std::nullopt, 8, 1, "no JFFS2 nodes"},
        {"empty", std::nullopt, 0, 1, "no JFFS2 nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte to invert must lie within the bytes kept; the rows that invert one keep the
        // whole image.
        Bytes bad(image.begin(), image.begin() + static_cast<long>(c.keep));
        if (c.flip) bad[*c.flip] ^= 0xFF;
        WriteFile(dir.File("bad"), bad);
        const Outcome run = Extract(dir.File("bad"), dir.File(std::string("out ") + c.name));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// Writes JFFS2 nodes the way the flash holds them, for cases mkfs.jffs2 never produces.
class NodeWriter {
  public:
    // Calls chain, and each appends one node, so the order of calls is the order on flash.
    // Versions are passed separately, which lets a test write a newer state before an older one.
    explicit NodeWriter(bool bigEndian) : be_(bigEndian) {}

    // Adds a name to the folder pino. An ino of 0 removes the name, provided its version is higher
    // than that of the entry it cancels.
    NodeWriter& Dirent(std::uint32_t pino, std::uint32_t version, std::uint32_t ino,
                       const std::string& name) {
        Bytes n(40);
        Header(n, 0xE001, 40 + name.size());
        Put(n, 12, pino);
        Put(n, 16, version);
        Put(n, 20, ino);
        // The length field is one byte, so names must stay below 256 bytes.
        n[28] = static_cast<std::uint8_t>(name.size());
        // The same type byte is written for folders and links too; their kind comes from the mode
        // in the inode node.
        n[29] = 8;
        // Covers the first 32 bytes, so every field before it must be set by now. The name has its
        // own checksum in the next field.
        Put(n, 32, Crc(n.data(), 32));
        Put(n, 36, Crc(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        n.insert(n.end(), name.begin(), name.end());
        return Append(n);
    }

    // Describes one change to a file: isize is the whole file's length after it, offset and dsize
    // give the range it fills, and payload is the data as stored, which may be shorter than dsize.
    // Fields not set here, such as owner and times, stay zero.
    NodeWriter& Inode(std::uint32_t ino, std::uint32_t version, std::uint32_t mode,
                      std::uint32_t isize, std::uint32_t offset, std::uint8_t compr,
                      const std::string& payload, std::uint32_t dsize) {
        Bytes n(68);
        Header(n, 0xE002, 68 + payload.size());
        Put(n, 12, ino);
        Put(n, 16, version);
        Put(n, 20, mode);
        Put(n, 28, isize);
        Put(n, 44, offset);
        Put(n, 48, static_cast<std::uint32_t>(payload.size()));
        Put(n, 52, dsize);
        n[56] = compr;
        Put(n, 60, Crc(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        // Covers bytes 0 to 59, which leaves out the data checksum at 60.
        Put(n, 64, Crc(n.data(), 60));
        n.insert(n.end(), payload.begin(), payload.end());
        return Append(n);
    }
    // The whole contents in one uncompressed node. As isize equals the data's length, a higher
    // version replaces the file completely, even by a shorter one.
    NodeWriter& File(std::uint32_t ino, std::uint32_t version, const std::string& data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        return Inode(ino, version, 0100644, size, 0, 0, data, size);
    }
    NodeWriter& Folder(std::uint32_t ino) { return Inode(ino, 1, 040755, 0, 0, 0, "", 0); }

    const Bytes& bytes() const { return bytes_; }

  private:
    static std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
        // JFFS2 uses CRC-32 with a start value of 0 and no inversion at the end. The all-ones
        // start and the outer complement bring the common form to that.
        return ~Crc32(0xFFFFFFFFu, data, size);
    }
    void Put(Bytes& n, std::size_t at, std::uint32_t v) const {
        be_ ? StoreBE32(&n[at], v) : StoreLE32(&n[at], v);
    }
    void Header(Bytes& n, std::uint16_t type, std::size_t totlen) const {
        const auto put16 = [&](std::size_t at, std::uint16_t v) {
            // The high byte comes first in big-endian order: 0x1985 is stored as 19 85 there and
            // as 85 19 in little-endian order.
            n[at + (be_ ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
            n[at + (be_ ? 1 : 0)] = static_cast<std::uint8_t>(v);
        };
        put16(0, 0x1985);
        put16(2, type);
        Put(n, 4, static_cast<std::uint32_t>(totlen));
        // Covers the eight bytes of magic, type and length, so it has to be computed after them.
        Put(n, 8, Crc(n.data(), 8));
    }
    NodeWriter& Append(Bytes n) {
        // Nodes start on 4-byte boundaries. An entry with a one-letter name takes 41 bytes and is
        // filled up to 44, while its length field still says 41.
        n.resize((n.size() + 3) & ~std::size_t{3}, 0xFF);
        bytes_.insert(bytes_.end(), n.begin(), n.end());
        return *this;
    }

    bool be_;
    Bytes bytes_;
};

TEST(Vzjffs2xNodes, NewestStateIsWritten) {
    struct Case {
        const char* name;
        void (*build)(NodeWriter&);
        int status;
        std::map<std::string, std::string> listing;  // of the whole output
    };
    // In the rtime row each pair is a byte and a count of bytes to copy from just after that
    // byte's previous position. The pair a, 3 gives aaaa; b, 1 adds b and, as b is new, the first
    // output byte a; a, 0 adds a last a. That makes the seven bytes aaaabaa.
    const Case cases[] = {
        {"removed entry",
         [](NodeWriter& w) { w.Dirent(1, 1, 2, "f").File(2, 1, "x").Dirent(1, 2, 0, "f"); },
         0,
         {}},
        {"newer entry and newer data win",
         [](NodeWriter& w) {
             // The older entry follows the newer one, and inode 3 gets its older data last, so
             // neither the first nor the last node on flash wins by position; the version decides.
             w.Dirent(1, 2, 3, "f").Dirent(1, 1, 2, "f").File(2, 1, "old").File(3, 2, "newer");
             w.File(3, 1, "oldest");
         },
         0,
         {{"f", "f420:newer"}}},
        {"zero node, hole and truncation",
         [](NodeWriter& w) {
             // The steps give ab, three zeros and fgh; then length 14 with XY at 12 and zeros at 8
             // to 11, the Z being beyond the length; then length 13, which leaves only X. With the
             // five characters "f420:" that is 18, passed explicitly because the text contains
             // zero bytes.
             w.Dirent(1, 1, 2, "f").File(2, 1, "abcdefgh");
             w.Inode(2, 2, 0100644, 8, 2, 1, "", 3);       // zeros over "cde"
             w.Inode(2, 3, 0100644, 14, 12, 0, "XYZ", 3);  // past the end: a hole
             w.Inode(2, 4, 0100644, 13, 0, 0, "", 0);      // cut the last byte
         },
         0,
         {{"f", std::string("f420:ab\0\0\0fgh\0\0\0\0X", 18)}}},
        {"rtime",
         [](NodeWriter& w) {
             // An unseen byte repeats from the start of the output.
             w.Dirent(1, 1, 2, "r").Inode(2, 1, 0100600, 7, 0, 2, std::string("a\3b\1a\0", 6), 7);
         },
         0,
         {{"r", "f384:aaaabaa"}}},
        {"folders and a link",
         [](NodeWriter& w) {
             // The folder's inode 2 is the parent number of the link's entry. A link keeps its
             // target as inode data, and "../../" must come out unchanged.
             w.Dirent(1, 1, 2, "d").Folder(2).Dirent(2, 1, 3, "l");
             w.Inode(3, 1, 0120777, 6, 0, 0, "../../", 6);
         },
         0,
         {{"d", "d"}, {"d/l", "l:../../"}}},
        {"unsafe names are refused",
         [](NodeWriter& w) {
             w.File(2, 1, "evil").Folder(3);
             for (const char* name : {"../x", "..", ".", "a/b", "/abs"}) w.Dirent(1, 1, 2, name);
             // From the folder sub, "../../x" would land next to the output folder, as "../x"
             // would from its top. The good names must still be extracted, so the status is 2 with
             // a listing to compare.
             w.Dirent(1, 1, 3, "sub").Dirent(3, 1, 2, "../../x").Dirent(1, 1, 2, "ok");
         },
         2,
         {{"ok", "f420:evil"}, {"sub", "d"}}},
        {"folder loop",
         [](NodeWriter& w) { w.Dirent(1, 1, 2, "d").Folder(2).Dirent(2, 1, 2, "again"); },
         2,
         {{"d", "d"}}},
        {"entry without inode",
         [](NodeWriter& w) { w.Dirent(1, 1, 9, "ghost").Dirent(1, 1, 2, "f").File(2, 1, "y"); },
         2,
         {{"f", "f420:y"}}},
        {"lzo is refused",
         [](NodeWriter& w) { w.Dirent(1, 1, 2, "f").Inode(2, 1, 0100644, 4, 0, 7, "zzzz", 4); },
         1,
         {}},
    };
    for (bool be : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (be ? " big-endian" : " little-endian"));
            TempDir dir;
            NodeWriter w(be);
            c.build(w);
            Bytes image = w.bytes();
            image.resize(image.size() + 4096, 0xFF);  // erased flash after the nodes
            WriteFile(dir.File("img"), image);
            const Outcome run = Extract(dir.File("img"), dir.File("out"));
            EXPECT_EQ(run.status, c.status) << run.output;
            // With status 1 there may be no output folder, and listing a missing folder throws.
            if (c.status != 1) {
                auto listing = Listing(dir.File("out"));
                EXPECT_EQ(listing, c.listing) << run.output;
            }
            // Looks in the folder that holds the image and the output, where the climbing names
            // would have created x.
            EXPECT_EQ(Listing(dir.path()).count("x"), 0u);
        }
    }
}

// Links left in the output folder by an earlier run are replaced, never written through.
TEST(Vzjffs2xNodes, ExistingLinksAreNotFollowed) {
    TempDir dir;
    fs::create_directory(dir.File("outside"));
    WriteFile(dir.File("outside/victim"), "keep");
    fs::create_directory(dir.File("out"));
    // The old links bear the names the image is about to write: f leads to a file and d to a
    // folder, both outside the output.
    fs::create_symlink(dir.File("outside/victim"), dir.File("out/f"));
    fs::create_symlink(dir.File("outside"), dir.File("out/d"));
    NodeWriter w(false);
    // Writing f through its link, or victim through the link d, would reach the same outside file,
    // so the one check for "keep" covers both ways.
    w.Dirent(1, 1, 2, "f").File(2, 1, "new").Dirent(1, 1, 3, "d").Folder(3);
    w.Dirent(3, 1, 4, "victim").File(4, 1, "new");
    WriteFile(dir.File("img"), w.bytes());
    const Outcome run = Extract(dir.File("img"), dir.File("out"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test::ReadText(dir.File("outside/victim")), "keep");
    // Both links must have become what the image holds, a plain file and a real folder.
    EXPECT_EQ(Listing(dir.File("out")),
              (std::map<std::string, std::string>{
                  {"d", "d"}, {"d/victim", "f420:new"}, {"f", "f420:new"}}));
}

TEST(Vzjffs2xNodes, BadCallsFail) {
    TempDir dir;
    // Starts at 0, so the expected 1 can only come from the call.
    int status = 0;
    const std::string out = test::RunCapture(test::ShellQuote(kProgram) + " 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Usage: vzjffs2x [-v] IMAGE OUTDIR"), std::string::npos);
    EXPECT_EQ(Extract(dir.File("missing.img"), dir.File("out")).status, 1);
}

}  // namespace
}  // namespace vz
