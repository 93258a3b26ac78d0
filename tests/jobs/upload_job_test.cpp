/*
 * Tests how item files are cut out of an NV backup container and how the program folder gets its
 * copy of product.ini. Three plain tests cover the steps around the cutting: reading hex text,
 * checking a target path, and loading the checked list entries. Two fixtures then work on real
 * files in a temporary folder. Both hand a recording reporter to the code, so a test can compare
 * the messages and log lines as well as the files.
 */
#include "jobs/upload_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "config/nv_backup_list.h"
#include "formats/input_file.h"
#include "jobs/product_ini_copy.h"
#include "support/combined_fixture.h"
#include "support/platform_skip.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The parser never fails: text without a leading hex number gives 0, and a value too big for 32
// bits stays at 0xFFFFFFFF. In "0x0000_100" the underscore ends the number, so the result is 0 and
// not 0x100.
TEST(ParseNvHexText, ReadsHexUpToTheFirstOtherCharacter) {
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"0x100", 0x100},
        {"20", 0x20},
        {"0X1f", 0x1F},
        {"1fz9", 0x1F},
        {"", 0},
        {"zz", 0},
        {"0x", 0},
        {"  0x10", 0x10},
        {"-1", 0},
        {"0x0000_100", 0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"123456789AB", 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNvHexText(c.text), c.value) << c.text;
}

// A bare name is joined to the folder, and a full path passes only when the file lies directly in
// it. So "/b/sub/cal.bin" is refused although it is below "/b", and a backslash counts as a
// separator too.
TEST(NvBackupTargetPath, KeepsTheItemFileInsideTheBackupFolder) {
    const struct {
        const char* folder;
        const char* target;
        // nullopt means that the target is refused.
        std::optional<std::string> path;
    } cases[] = {
        {"/b", "cal.bin", "/b/cal.bin"},
        {"/b", "/b/cal.bin", "/b/cal.bin"},
        {"/b/", "/b/cal.bin", "/b/cal.bin"},
        {"/b", "../cal.bin", std::nullopt},
        {"/b", "/b/../cal.bin", std::nullopt},
        {"/b", "/etc/passwd", std::nullopt},
        {"/b", "/b/sub/cal.bin", std::nullopt},
        {"/b", "sub\\cal.bin", std::nullopt},
        {"/b", "..", std::nullopt},
        {"/b", "", std::nullopt},
        {"/b", "/b/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NvBackupTargetPath(c.folder, c.target), c.path) << c.folder << " " << c.target;
    }
}

TEST(LoadNvBackupItems, TakesTheCheckedEntriesUnderTheBackupFolder) {
    test::TempDir dir;
    fs::create_directories(dir.File("config"));
    ASSERT_TRUE(SaveNvBackupEntries(dir.path(), {{"a.bin", "nvrofs", "0x0", "10", false},
                                                 {"b.bin", "nvrofs", "0x100", "20", true},
                                                 {"../c.bin", "nvrofs", "0x200", "4", true}}));
    const auto items = LoadNvBackupItems(dir.path(), "/backup/");
    // The last field of an entry is its check mark, so a.bin drops out. The checked "../c.bin" is
    // loaded all the same; refusing it is left to the path check below.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].targetPath, "/backup/b.bin");
    EXPECT_EQ(items[0].partition, "nvrofs");
    EXPECT_EQ(items[0].offsetText, "0x100");
    // Offset and length stay as the text that was saved; "20" is not turned into a number here.
    EXPECT_EQ(items[0].lengthText, "20");
    EXPECT_EQ(NvBackupTargetPath("/backup/", items[1].targetPath), std::nullopt);
}

class CutNvBackupItemsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLanguage(Language::Chinese);
        fs::create_directories(folder());
        // Larger than one copy piece, so that items cross piece borders.
        container = test::RandomBytes(0x180010, 7);
        // The container goes to disk while the same bytes stay in memory, so expected slices never
        // come from the file under test.
        test::WriteFile(folder() + "/nvroall.bin", container);
    }
    std::string folder() const { return dir.File("backup"); }
    std::string In(const char* name) const { return folder() + "/" + name; }
    // Returns only success or failure; the reasons are found in rec.
    bool Cut(const std::vector<NvBackupItem>& items) {
        return CutNvBackupItems(In("nvroall.bin"), folder(), items, rec).ok();
    }
    // Does no bounds check: from + length must not pass the container's 0x180010 bytes. Tests that
    // reach further take the part that exists and add the zeros themselves.
    Bytes Slice(std::size_t from, std::size_t length) const {
        return Bytes(container.begin() + static_cast<std::ptrdiff_t>(from),
                     container.begin() + static_cast<std::ptrdiff_t>(from + length));
    }

    test::TempDir dir;
    test::RecordingReporter rec;
    Bytes container;
};

// Numbers are hex with or without the prefix, so length "20" is 32 bytes. tail.bin would end at
// 0x180020 but the container ends at 0x180010: 16 real bytes are followed by 16 zeros. Running
// past the end is only logged, and the cutting still succeeds.
TEST_F(CutNvBackupItemsTest, EachItemHoldsExactlyItsRangeAndPastTheEndIsZero) {
    ASSERT_TRUE(Cut({{In("cal.bin"), "nvro", "0x100", "20"},
                     {In("empty.bin"), "nvro", "0x40", "0"},
                     {"big.bin", "nvro", "0x10", "0x170000"},
                     {In("tail.bin"), "nvro", "0x180000", "0x20"},
                     {In("beyond.bin"), "nvro", "0x200000", "8"}}));

    EXPECT_EQ(test::ReadFile(In("cal.bin")), Slice(0x100, 32));
    // An item of length 0 still makes a file, which the empty content alone would not prove.
    EXPECT_TRUE(fs::exists(In("empty.bin")));
    EXPECT_THAT(test::ReadFile(In("empty.bin")), IsEmpty());
    EXPECT_EQ(test::ReadFile(In("big.bin")), Slice(0x10, 0x170000));
    Bytes tail = Slice(0x180000, 0x10);
    tail.resize(0x20, 0);
    EXPECT_EQ(test::ReadFile(In("tail.bin")), tail);
    EXPECT_EQ(test::ReadFile(In("beyond.bin")), Bytes(8, 0));
    EXPECT_THAT(rec.Logs(), ElementsAre(MsgF(msg::kPastContainerEnd, In("tail.bin").c_str()),
                                        MsgF(msg::kPastContainerEnd, In("beyond.bin").c_str())));
    EXPECT_THAT(rec.Messages(), IsEmpty());
}

// Items are handled in list order and a name is checked when its turn comes. first.bin is
// therefore already written and stays, while after.bin is never reached.
TEST_F(CutNvBackupItemsTest, ANameThatLeavesTheFolderStopsTheCutting) {
    EXPECT_FALSE(Cut({{In("first.bin"), "nvro", "0", "4"},
                      {folder() + "/../outside.bin", "nvro", "0", "4"},
                      {In("after.bin"), "nvro", "0", "4"}}));
    EXPECT_THAT(rec.Messages(),
                ElementsAre(MsgF(msg::kUnusableName, (folder() + "/../outside.bin").c_str())));
    EXPECT_TRUE(fs::exists(In("first.bin")));
    EXPECT_FALSE(fs::exists(dir.File("outside.bin")));
    EXPECT_FALSE(fs::exists(In("after.bin")));
}

// Writing this item would destroy the source of the cut, so the name is refused and the container
// must keep its bytes.
TEST_F(CutNvBackupItemsTest, AnItemNamedLikeTheContainerIsRefused) {
    EXPECT_FALSE(Cut({{In("nvroall.bin"), "nvro", "0", "4"}}));
    EXPECT_THAT(rec.Messages(), ElementsAre(MsgF(msg::kUnusableName, In("nvroall.bin").c_str())));
    EXPECT_EQ(test::ReadFile(In("nvroall.bin")), container);
}

TEST_F(CutNvBackupItemsTest, ALinkFromTheImageIsReplacedNotWrittenThrough) {
    VZ_LINUX_ONLY("makes symbolic links");
    const std::string outside = dir.File("outside.bin");
    test::WriteFile(outside, std::string("keep"));
    fs::create_symlink(outside, In("cal.bin"));
    ASSERT_TRUE(Cut({{In("cal.bin"), "nvro", "0x100", "20"}}));
    // Opening the link for writing would have changed the file outside the folder; the item has to
    // become a new regular file in place of the link.
    EXPECT_EQ(test::ReadFile(outside), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(In("cal.bin")));
    EXPECT_EQ(test::ReadFile(In("cal.bin")), Slice(0x100, 32));
}

TEST_F(CutNvBackupItemsTest, AContainerThatIsMissingOrALinkIsNotRead) {
    VZ_LINUX_ONLY("makes symbolic links");
    fs::remove(In("nvroall.bin"));
    EXPECT_FALSE(Cut({{In("cal.bin"), "nvro", "0", "4"}}));
    // The link may be made before its target exists. By the time of the cut the target is a
    // readable file, so the refusal is due to the link itself, reported as ELOOP.
    fs::create_symlink(dir.File("elsewhere.bin"), In("nvroall.bin"));
    test::WriteFile(dir.File("elsewhere.bin"), std::string("secret"));
    EXPECT_FALSE(Cut({{In("cal.bin"), "nvro", "0", "4"}}));

    const std::string path = In("nvroall.bin");
    EXPECT_THAT(rec.Messages(), ElementsAre("Open " + path + " fail! " + FileErrorReason(ENOENT),
                                            "Open " + path + " fail! " + FileErrorReason(ELOOP)));
    // A container that cannot be opened leaves no item file behind.
    EXPECT_FALSE(fs::exists(In("cal.bin")));
}

class ProductIniCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected messages below are Chinese literals, so the language has to be fixed.
        SetLanguage(Language::Chinese);
        fs::create_directories(program());
    }
    std::string program() const { return dir.File("program"); }
    std::string Copy() const { return ProductIniCopyPath(program()); }
    // Builds a combined image whose product.ini block holds the given text; empty text gives a
    // block of length 0. The same combined.bin is overwritten on each call.
    std::string Combined(const std::string& productIni) {
        auto f = test::CombinedFixture::Typical();
        f.productIni.assign(productIni.begin(), productIni.end());
        const std::string path = dir.File("combined.bin");
        test::WriteFile(path, f.Build());
        return path;
    }

    test::TempDir dir;
    test::RecordingReporter rec;
};

// With both sources given the combined image wins, and the listed file is used only when the image
// path is empty. The copy is byte for byte, line ends included, and the second call replaces the
// first copy.
TEST_F(ProductIniCopyTest, TakesTheCombinedImagesBlockElseTheListedFile) {
    const std::string ini = "[imagefs]\r\nlargefile_split_enable=yes\r\n";
    const std::string listed = dir.File("product.ini");
    test::WriteFile(listed, std::string("[imagefs]\r\nlisted=1\r\n"));

    ASSERT_TRUE(MakeProductIniCopy(program(), Combined(ini), listed, rec));
    EXPECT_EQ(test::ReadFile(Copy()), Bytes(ini.begin(), ini.end()));
    ASSERT_TRUE(MakeProductIniCopy(program(), "", listed, rec));
    EXPECT_EQ(test::ReadFile(Copy()), test::ReadFile(listed));
    EXPECT_THAT(rec.Events(), IsEmpty());
}

TEST_F(ProductIniCopyTest, ReportsACombinedImageWithoutTheBlockAndAMissingFile) {
    EXPECT_FALSE(MakeProductIniCopy(program(), Combined(""), "", rec));
    EXPECT_THAT(rec.Messages(), ElementsAre("多bin合一文件中product.ini文件不存在或文件长度为0！"));
    EXPECT_THAT(rec.Logs(), ElementsAre("Get product.ini from combine file fail!"));

    // ElementsAre matches the whole list, so the events of the first failure must go. With neither
    // source given there is a message but no log line.
    rec.Clear();
    EXPECT_FALSE(MakeProductIniCopy(program(), "", "", rec));
    EXPECT_THAT(rec.Messages(), ElementsAre("必须选择product.ini!"));
    EXPECT_THAT(rec.Logs(), IsEmpty());
}

}  // namespace
}  // namespace vz
