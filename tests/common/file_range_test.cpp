/*
 * Checks file access on real files in temporary folders: reading a range through an open File,
 * telling whether two paths name one file, and opening a path for replacement without following a
 * link. The first and last tests walk tables of cases, each with the outcome it must give. The two
 * tests about links are left out on Windows.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "common/bytes.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using platform::File;
using platform::ReadFileRange;

TEST(ReadFileRange, GivesRangesInsideTheFileAndRefusesOthersBeforeAllocating) {
    test::TempDir dir;
    const std::string path = dir.File("data.bin");
    const Bytes bytes = test::RandomBytes(100, 7);
    test::WriteFile(path, bytes);
    auto file = File::Open(path, File::Mode::Read);
    ASSERT_TRUE(file);

    // 1 + kMax wraps to 0, so a plain test of offset + length against the size of 100 would let
    // that case through. An empty range may start at the very end, 100, but not at 101.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t offset, length;
        bool inside;
    } cases[] = {
        {0, 100, true},
        {10, 20, true},
        {100, 0, true},
        {99, 1, true},
        {0, 101, false},
        {101, 0, false},
        {50, 51, false},
        {1, kMax, false},                    // offset + length wraps
        {0, std::uint64_t{1} << 62, false},  // a claimed size no allocation could hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        const Result<Bytes> read = ReadFileRange(*file, c.offset, c.length);
        // An ASSERT, because the branches below take the bytes or the fault according to c.inside,
        // and only the matching one is there.
        ASSERT_EQ(read.ok(), c.inside);
        if (c.inside) {
            const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(c.offset);
            EXPECT_EQ(*read, Bytes(from, from + static_cast<std::ptrdiff_t>(c.length)));
        } else {
            EXPECT_EQ(read.fault(), Fault::BadInput);
            EXPECT_FALSE(read.failure().text.empty());
        }
    }

    // The file's size now, not the size it had when it was opened, bounds the range.
    test::WriteFile(path, Bytes(bytes.begin(), bytes.begin() + 40));
    // The file shrinks from 100 to 40 bytes while it stays open: 0+100 fitted before and is
    // refused now, while 30+10 ends exactly at the new size.
    EXPECT_EQ(ReadFileRange(*file, 0, 100).fault(), Fault::BadInput);
    EXPECT_EQ(*ReadFileRange(*file, 30, 10), Bytes(bytes.begin() + 30, bytes.begin() + 40));
}

#ifndef _WIN32
TEST(SameFile, SeesThroughHardAndSymbolicLinksAndNeverMatchesAMissingFile) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string a = dir.File("a.bin"), b = dir.File("b.bin");
    test::WriteFile(a, Bytes{1});
    test::WriteFile(b, Bytes{1});
    fs::create_hard_link(a, dir.File("hard.bin"));
    fs::create_symlink(a, dir.File("sym.bin"));
    EXPECT_TRUE(platform::SameFile(a, a));
    EXPECT_TRUE(platform::SameFile(a, dir.File("hard.bin")));
    EXPECT_TRUE(platform::SameFile(dir.File("sym.bin"), a));
    EXPECT_TRUE(platform::SameFile(a, dir.path() + "/./a.bin"));
    EXPECT_FALSE(platform::SameFile(a, b));  // equal bytes are not the same file
    // The same name twice is not enough: the path must exist for a match.
    EXPECT_FALSE(platform::SameFile(dir.File("missing"), dir.File("missing")));
}

// What lies at the path before a ReplaceNoFollow open, and what the open makes of it.
TEST(ReplaceNoFollow, CreatesOrReplacesAFileButNeverWritesThroughALink) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Puts something at path before the open; other is an existing file for the links to point
        // at.
        std::function<void(const std::string& path, const std::string& other)> place;
        int error;  // 0: opened
    } cases[] = {
        {"nothing", [](auto&, auto&) {}, 0},
        {"a file",
         [](auto& p, auto&) {
             test::WriteFile(p, Bytes{9, 9, 9, 9});
         },
         0},
        {"a hard link of another file", [](auto& p, auto& o) { fs::create_hard_link(o, p); }, 0},
        {"a symbolic link", [](auto& p, auto& o) { fs::create_symlink(o, p); }, ELOOP},
        {"a dangling symbolic link", [](auto& p, auto& o) { fs::create_symlink(o + ".none", p); },
         ELOOP},
        {"a folder", [](auto& p, auto&) { fs::create_directory(p); }, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that nothing placed by an earlier one is in the way.
        test::TempDir dir;
        const std::string path = dir.File("out.bin"), other = dir.File("other.bin");
        test::WriteFile(other, Bytes{1, 2, 3});
        c.place(path, other);
        int error = 0;
        auto file = File::Open(path, File::Mode::ReplaceNoFollow, &error);
        EXPECT_EQ(file.has_value(), c.error == 0);
        EXPECT_EQ(error, c.error);
        if (file) {
            ASSERT_TRUE(file->Write("new", 3));
            ASSERT_TRUE(file->Close());
            EXPECT_EQ(test::ReadFile(path), (Bytes{'n', 'e', 'w'}));
        }
        // In the hard link case both names share one file, so truncating it in place would change
        // other too; the open has to put a new file at path.
        EXPECT_EQ(test::ReadFile(other), (Bytes{1, 2, 3}));
        // An open that follows a dangling link and may create files would make the link's target.
        EXPECT_FALSE(fs::exists(other + ".none"));
    }
}
#endif

}  // namespace
}  // namespace vz
