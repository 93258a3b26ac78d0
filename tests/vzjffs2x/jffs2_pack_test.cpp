// The product's own packer (the native mkjffs2 front) against Debian's mkfs.jffs2 (package
// mtd-utils) on the same trees, and its images read back by the product's extractor.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "common/bytes.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ReadText;
using test::ShellQuote;
using test::TempDir;
using test::WriteFile;

const std::string kPacker = MKJFFS2_PATH;
const std::string kExtractor = VZJFFS2X_PATH;
// Written only to a file outside the packed tree, so its text in an image proves that a link was
// followed.
const std::string kSecret = "secret outside the tree";

// Standard error is merged into the captured text, so a failing tool's own message can be shown by
// the assertion. Callers that need only the status leave output null.
int Shell(const std::string& command, std::string* output = nullptr) {
    int status = -1;
    std::string out = test::RunCapture(command + " 2>&1", &status);
    if (output != nullptr) *output = std::move(out);
    return status;
}

// The packing step's call: mkjffs2 TREE mkjffs2 INI IMAGE LOG, with [jffs2] set to iniValues.
int Pack(const TempDir& dir, const std::string& tree, const std::string& iniValues,
         const std::string& image) {
    // Rewritten on each call, so no value of an earlier case carries over. The lines end in CR LF,
    // and the packer has to strip that from the values.
    WriteFile(dir.File("product.ini"), "[jffs2]\r\n" + iniValues);
    return Shell(ShellQuote(kPacker) + " " + ShellQuote(tree) + " mkjffs2 " +
                 ShellQuote(dir.File("product.ini")) + " " + ShellQuote(image) + " " +
                 ShellQuote(dir.File("mk.log")));
}

// Every kind of entry the NV trees hold and every compression choice: pages that do not pack
// (stored), pack with zlib, or only with rtime (a short run); files that cross erase blocks.
void MakeTree(const std::string& root, const std::string& outside) {
    fs::create_directories(outside);
    WriteFile(outside + "/secret.txt", kSecret);
    // Random bytes for the first 300 KiB, then repetitive text until the file reaches 600 KiB: one
    // file gives both stored and compressed pages and spans several erase blocks.
    Bytes big = test::RandomBytes(300 * 1024, 7);
    for (int i = 0; big.size() < 600 * 1024; ++i) {
        const std::string line = "calibration item " + std::to_string(i) + "\n";
        big.insert(big.end(), line.begin(), line.end());
    }
    fs::create_directories(root + "/d1/d2/d3");
    fs::create_directories(root + "/emptydir");
    WriteFile(root + "/big.bin", big);
    WriteFile(root + "/zeros.bin", Bytes(200 * 1024, 0));
    WriteFile(root + "/empty", "");
    WriteFile(root + "/run", "aaaaaaaa");
    WriteFile(root + "/d1/d2/d3/deep.txt", "deep\n");
    // 4097 is one more than a 4096-byte page, so the last page holds a single byte. The name has
    // multi-byte characters and a space, so its length in bytes differs from its length in
    // characters.
    WriteFile(root + "/d1/名字 é.bin", test::RandomBytes(4097, 3));
    fs::permissions(root + "/d1/d2/d3/deep.txt", fs::perms::owner_read | fs::perms::group_read);
    // Shares the inode, and so the 0440 permissions, of deep.txt under a second name.
    fs::create_hard_link(root + "/d1/d2/d3/deep.txt", root + "/deep-hard");
    fs::create_symlink("d1/d2/d3/deep.txt", root + "/rel");
    // This link and the next lead out of the tree, one by an absolute path and one by a relative
    // path. The relative one resolves because both callers put the outside folder next to the
    // tree.
    fs::create_symlink(outside, root + "/abs");
    fs::create_symlink("../outside/secret.txt", root + "/up");
    // Both tools take the entries' own change times; fixed, they are known and stay put.
    ASSERT_EQ(Shell("find " + ShellQuote(root) + " -exec touch -h -d @1700000000 {} +"), 0);
}

TEST(Jffs2Pack, SameBytesAsMkfsJffs2ForTheLayoutsOfTheIni) {
    TempDir dir;
    MakeTree(dir.File("tree"), dir.File("outside"));
    fs::create_directories(dir.File("nothing"));
    struct Case {
        const char* tree;
        const char* ini;
        const char* options;  // of mkfs.jffs2, after -U
    };
    // The first two rows share one set of mkfs.jffs2 options: an empty section must mean
    // little-endian, padded, with 64 KiB erase blocks. The decimal 131072 is 0x20000, so both
    // notations of a number are covered.
    const Case cases[] = {
        {"tree", "", "-l -e 0x10000 --pad"},
        {"tree", "endian=little\r\npad=yes\r\n", "-l -e 0x10000 --pad"},
        {"tree", "erase_block=0x20000\r\nendian=big\r\npad=no\r\n", "-b -e 0x20000"},
        {"tree", "erase_block=131072\r\npad=0x100000\r\n", "-l -e 0x20000 --pad=0x100000"},
        {"tree", "erase_block=64\r\nendian=big\r\n", "-b -e 64 --pad"},  // KiB below 0x1000
        {"tree", "erase_block=0x1000\r\npad=no\r\n", "-l -e 0x1000"},    // raised to 8 KiB
        {"nothing", "pad=yes\r\n", "-l --pad"},
        {"nothing", "pad=0x28000\r\nendian=big\r\n", "-b --pad=0x28000"},  // to a block end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + ": " + c.ini);
        std::string out;
        // The sbin folders are added because an ordinary user's PATH often lacks them. With -U
        // every entry is recorded as owned by root, so the expected bytes do not depend on who
        // runs the test.
        ASSERT_EQ(
            Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.jffs2 -U " + std::string(c.options) + " -r " +
                      ShellQuote(dir.File(c.tree)) + " -o " + ShellQuote(dir.File("mkfs.img")),
                  &out),
            0)
            << out;
        ASSERT_EQ(Pack(dir, dir.File(c.tree), c.ini, dir.File("own.img")), 0)
            << ReadText(dir.File("mk.log"));
        const Bytes own = ReadFile(dir.File("own.img"));
        const Bytes mkfs = ReadFile(dir.File("mkfs.img"));
        // The sizes must match before the comparison: this form of std::mismatch takes no end for
        // the second range and would read past a shorter one.
        ASSERT_EQ(own.size(), mkfs.size());
        const auto differ = std::mismatch(own.begin(), own.end(), mkfs.begin());
        EXPECT_TRUE(differ.first == own.end())
            << "first difference at 0x" << std::hex << (differ.first - own.begin());
    }
}

// Each entry below root: "d", "l:" and the link's target, or "f", the permission bits and
// the contents.
std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        // Looks at the entry itself. A status that followed links would list the link to the
        // outside folder as "d".
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) {
            entries[name] = "l:" + fs::read_symlink(e.path()).string();
        } else if (fs::is_directory(st)) {
            entries[name] = "d";
        } else {
            const Bytes data = ReadFile(e.path().string());
            // The permission bits print in decimal, so a file with mode 0440 and the text "deep"
            // starts with "f288:deep". Permissions of folders are not part of the listing.
            entries[name] = "f" + std::to_string(static_cast<int>(st.permissions())) + ":" +
                            std::string(data.begin(), data.end());
        }
    }
    return entries;
}

TEST(Jffs2Pack, ImagesReadBackWithTheExtractorAndLinksAreNotFollowed) {
    TempDir dir;
    MakeTree(dir.File("tree"), dir.File("outside"));
    const auto expected = Listing(dir.File("tree"));
    for (const char* endian : {"little", "big"}) {
        SCOPED_TRACE(endian);
        const std::string image = dir.File(std::string("own-") + endian + ".img");
        ASSERT_EQ(Pack(dir, dir.File("tree"), std::string("endian=") + endian + "\r\n", image), 0)
            << ReadText(dir.File("mk.log"));
        const Bytes bytes = ReadFile(image);
        // The links' target paths belong in the image, but the text of the file they reach does
        // not.
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kSecret.begin(), kSecret.end()),
                  bytes.end());
        const std::string out = dir.File(std::string("out-") + endian);
        std::string output;
        ASSERT_EQ(Shell(ShellQuote(kExtractor) + " " + ShellQuote(image) + " " + ShellQuote(out),
                        &output),
                  0)
            << output;
        // Equality also covers the links: each must come back as a link with the same target text,
        // not as a copy of what it points to.
        EXPECT_EQ(Listing(out), expected);
    }
}

TEST(Jffs2Pack, RefusalsNameTheCauseAndLeaveNoImage) {
    TempDir dir;
    fs::create_directories(dir.File("fifo"));
    ASSERT_EQ(Shell("mkfifo " + ShellQuote(dir.File("fifo/pipe"))), 0);
    fs::create_directories(dir.File("longlink"));
    // 255 characters is one more than the longest target the packer accepts.
    fs::create_symlink(std::string(255, 'x'), dir.File("longlink/link"));
    fs::create_directories(dir.File("good"));
    struct Case {
        const char* tree;
        const char* ini;
        int status;
        const char* logged;
        bool packed;  // packing began: the old image is gone
    };
    // Status 1 goes with a tree that is missing or cannot be packed, status 2 with a bad value in
    // the ini. "0x" has a prefix but no digits, and 0x100000000 is one more than 32 bits can hold.
    const Case cases[] = {
        {"fifo", "", 1, "pipe: not a file, folder or symbolic link", true},
        {"longlink", "", 1, "link: link target longer than 254 bytes", true},
        {"missing", "", 1, "not found", false},
        {"good", "erase_block=0x\r\n", 2, "invalid erase_block: 0x", false},
        {"good", "erase_block=0x100000000\r\n", 2, "invalid erase_block", false},
        {"good", "endian=middle\r\n", 2, "invalid endian, expected little or big", false},
        {"good", "pad=lots\r\n", 2, "invalid pad: lots", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + ": " + c.ini);
        // An image an earlier run left must not pass for this run's.
        WriteFile(dir.File("image.img"), "old image");
        // Without this, a message logged by the previous case could satisfy the search below.
        fs::remove(dir.File("mk.log"));
        EXPECT_EQ(Pack(dir, dir.File(c.tree), c.ini, dir.File("image.img")), c.status);
        EXPECT_NE(ReadText(dir.File("mk.log")).find(c.logged), std::string::npos)
            << ReadText(dir.File("mk.log"));
        // A refusal before packing leaves the old image alone; one during packing must leave no
        // file, neither the old image nor a partial new one.
        EXPECT_EQ(fs::exists(dir.File("image.img")), !c.packed);
    }
}

}  // namespace
}  // namespace vz
