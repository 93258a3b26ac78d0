/*
 * Saves row lists with SaveListFile and reads them back with LoadListFile, or gives LoadListFile
 * raw ini text to parse. Each fixture test works in its own temporary folder, which starts with an
 * empty config folder, so no list file exists until the test makes one. The save mode of a list
 * decides what a save does with older rows and with a missing file. The stored count is an upper
 * limit for loading, not a promise that the rows exist.
 */
#include "config/list_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/ini_file.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using test::ReadText;
using test::WriteFile;

class ListFileTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(dir_.File("config")); }
    const std::string& folder() const { return dir_.path(); }
    std::string PathOf(ListFile f) const { return ListFilePath(folder(), f); }

    // Row i is checked when i is even, so Rows(3) gives checks true, false, true. The result
    // depends on n alone, which lets tests build the expected rows again instead of keeping them.
    static std::vector<ListRow> Rows(int n) {
        std::vector<ListRow> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({"/img/part" + std::to_string(i) + ".img", i % 2 == 0});
        return rows;
    }

    test::TempDir dir_;
};

TEST(ListFileTable, NamesCountSectionsAndSaveModes) {
    EXPECT_EQ(InfoOf(ListFile::Download).fileName, "DownloadFilePath.ini");
    EXPECT_EQ(InfoOf(ListFile::Combine).countSection, "FileCount");
    EXPECT_EQ(InfoOf(ListFile::Combine).saveMode, ListSaveMode::ReplaceExisting);
    EXPECT_EQ(InfoOf(ListFile::Erase).fileName, "EraseFileInfo.ini");
    EXPECT_EQ(InfoOf(ListFile::GetInfo).fileName, "GetInfoFileInfo.ini");
    EXPECT_EQ(InfoOf(ListFile::Upload).countSection, "filecount");
    EXPECT_EQ(InfoOf(ListFile::Upload).saveMode, ListSaveMode::Overwrite);
}

TEST_F(ListFileTest, RowsRoundTripInOrderWithTheirChecks) {
    for (ListFile f : {ListFile::Download, ListFile::Combine, ListFile::Erase, ListFile::GetInfo,
                       ListFile::Upload}) {
        // Lists in ReplaceExisting mode write nothing when their file is missing, so an empty file
        // has to be there first.
        WriteFile(PathOf(f), "");
        std::vector<ListRow> rows = Rows(4);
        rows[1].filename = "/数据/中文 名.bin";
        ASSERT_TRUE(SaveListFile(folder(), f, rows));
        EXPECT_EQ(LoadListFile(folder(), f), rows) << InfoOf(f).fileName;
    }
    // 22 bytes cover exactly the section line (13 with its line end) and "count=4" with its own
    // (9).
    EXPECT_EQ(ReadText(PathOf(ListFile::Erase)).substr(0, 22), "[filecount]\r\ncount=4\r\n");
    EXPECT_EQ(ReadText(PathOf(ListFile::Download)).substr(0, 22), "[FileCount]\r\ncount=4\r\n");
}

TEST_F(ListFileTest, OverwriteSaveLeavesOlderRowsBeyondTheNewCount) {
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Erase, Rows(5)));
    // Rewrites sections 0 to 2 and sets count to 3. Sections 3 and 4 stay in the file, but the
    // load stops at the count.
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Erase, Rows(3)));
    const IniDocument doc = IniDocument::Load(PathOf(ListFile::Erase));
    EXPECT_TRUE(doc.HasSection("FileIndex3"));
    EXPECT_TRUE(doc.HasSection("FileIndex4"));
    EXPECT_EQ(LoadListFile(folder(), ListFile::Erase), Rows(3));
}

TEST_F(ListFileTest, ReplaceSaveRemovesOldRowsAndNeedsAnExistingFile) {
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Download, Rows(2)));
    // The save reported success, yet made no file.
    EXPECT_FALSE(std::filesystem::exists(PathOf(ListFile::Download)));
    EXPECT_TRUE(LoadListFile(folder(), ListFile::Download).empty());

    WriteFile(PathOf(ListFile::Download), "; saved by hand\r\n");
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Download, Rows(5)));
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Download, Rows(3)));
    const IniDocument doc = IniDocument::Load(PathOf(ListFile::Download));
    EXPECT_FALSE(doc.HasSection("FileIndex3"));
    EXPECT_FALSE(doc.HasSection("FileIndex4"));
    EXPECT_EQ(LoadListFile(folder(), ListFile::Download), Rows(3));
    EXPECT_EQ(ReadText(PathOf(ListFile::Download)).substr(0, 17), "; saved by hand\r\n");
}

TEST_F(ListFileTest, HandWrittenFilesLoadWithWindowsRules) {
    // Section and key names match in any letter case, the missing FileIndex1 becomes an empty
    // unchecked row, and check=5 counts as checked because it is not zero.
    WriteFile(PathOf(ListFile::Upload),
              "[FILECOUNT]\r\ncount=3\r\n[fileindex0]\r\nFILENAME=a.bin\r\ncheck=1\r\n"
              "[FileIndex2]\r\nfilename=c.bin\r\ncheck=5\r\n");
    EXPECT_EQ(LoadListFile(folder(), ListFile::Upload),
              (std::vector<ListRow>{{"a.bin", true}, {"", false}, {"c.bin", true}}));
}

TEST_F(ListFileTest, DamagedCountsNeitherHangNorInventRows) {
    WriteFile(PathOf(ListFile::Erase),
              "[filecount]\r\ncount=2147483647\r\n[FileIndex0]\r\nfilename=a\r\ncheck=1\r\n");
    EXPECT_EQ(LoadListFile(folder(), ListFile::Erase), (std::vector<ListRow>{{"a", true}}));
    WriteFile(PathOf(ListFile::Erase), "[filecount]\r\ncount=-3\r\n[FileIndex0]\r\nfilename=a\r\n");
    EXPECT_TRUE(LoadListFile(folder(), ListFile::Erase).empty());

    // A replacing save has to clear the old rows without walking through the two billion that the
    // count claims.
    WriteFile(PathOf(ListFile::Combine),
              "[FileCount]\r\ncount=2147483647\r\n[FileIndex0]\r\nfilename=a\r\n");
    ASSERT_TRUE(SaveListFile(folder(), ListFile::Combine, Rows(1)));
    EXPECT_EQ(LoadListFile(folder(), ListFile::Combine), Rows(1));
}

// A count claims rows; only the FileIndex sections the file holds make them. A gap of a few
// missing sections stays a run of empty rows; a lone far-off section does not make millions.
TEST_F(ListFileTest, RowCountsAreBoundedByTheSectionsTheFileHolds) {
    // With FileIndex0 and FileIndex65 the 64 missing sections between them load as empty rows, 66
    // in all. One more missing section, up to FileIndex66, and only row 0 is left. FileIndex01 is
    // no second spelling of row 1 and adds nothing.
    struct Case {
        std::string text;
        std::size_t rows;
    } cases[] = {
        {"[FileCount]\ncount=50000000\n[FileIndex49999999]\nfilename=a\n", 0},
        {"[FileCount]\ncount=50000000\n[FileIndex0]\nfilename=a\n[FileIndex49999999]\n", 1},
        {"[FileCount]\ncount=100\n[FileIndex0]\n[FileIndex65]\n", 66},
        {"[FileCount]\ncount=100\n[FileIndex0]\n[FileIndex66]\n", 1},
        {"[FileCount]\ncount=3\n[FileIndex1]\n[FileIndex01]\n[FileIndex2]\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(PathOf(ListFile::Download), c.text);
        EXPECT_EQ(LoadListFile(folder(), ListFile::Download).size(), c.rows);
    }
}

TEST_F(ListFileTest, AnUnreadableListFileIsNotOverwritten) {
    // A folder in the file's place makes reading fail. The save must report that instead of going
    // on as if the list were empty.
    std::filesystem::create_directory(PathOf(ListFile::Upload));
    EXPECT_FALSE(SaveListFile(folder(), ListFile::Upload, Rows(1)));
    EXPECT_TRUE(std::filesystem::is_directory(PathOf(ListFile::Upload)));
}

}  // namespace
}  // namespace vz
