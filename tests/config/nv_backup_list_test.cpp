/*
 * Loads, edits and saves the list of NV backup entries in an ini file that the fixture writes anew
 * for each test. LoadNvBackupEntries returns every entry for editing, while
 * LoadCheckedNvBackupEntries keeps just those marked for backup. The tests change the file through
 * the save functions and load it again, so what they compare is what reached the disk.
 */
#include "config/nv_backup_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vz {
namespace {

class NvBackupListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_.File("config"));
        // The check values 0, 1 and 2 tell "equals 1" apart from "is not zero"; the second offset
        // has no 0x prefix.
        test::WriteFile(NvBackupPath(folder()),
                        "[GeneralSetting]\r\nfilecount=3\r\n"
                        "[FileIndex0]\r\nfilename=nv_a.bin\r\npartition_name=nvrofs\r\n"
                        "offset_addr=0x0\r\nlength=0x1000\r\ncheck=0\r\n"
                        "[FileIndex1]\r\nfilename=校准.bin\r\npartition_name=nvrofs\r\n"
                        "offset_addr=1000\r\nlength=0x200\r\ncheck=1\r\n"
                        "[FileIndex2]\r\nfilename=nv_c.bin\r\npartition_name=nvrofs\r\n"
                        "offset_addr=0x2000\r\nlength=0x80\r\ncheck=2\r\n");
    }
    const std::string& folder() const { return dir_.path(); }

    test::TempDir dir_;
};

TEST_F(NvBackupListTest, EditorSeesEveryEntryAndBackupOnlyCheckOne) {
    const auto all = LoadNvBackupEntries(folder());
    ASSERT_EQ(all.size(), 3u);
    // Offset and length stay text as written: "1000" gains no prefix and is not converted.
    EXPECT_EQ(all[1], (NvBackupEntry{"校准.bin", "nvrofs", "1000", "0x200", true}));
    EXPECT_FALSE(all[2].checked) << "check=2 is not 1";

    const auto checked = LoadCheckedNvBackupEntries(folder());
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].filename, "校准.bin");
}

TEST_F(NvBackupListTest, UncheckingARowIsWrittenAtOnce) {
    // The number is the entry's position in the full list, not among the checked ones.
    ASSERT_TRUE(SaveNvBackupCheck(folder(), 1, false));
    EXPECT_FALSE(LoadNvBackupEntries(folder())[1].checked);
    EXPECT_TRUE(LoadCheckedNvBackupEntries(folder()).empty());
    ASSERT_TRUE(SaveNvBackupCheck(folder(), 0, true));
    EXPECT_EQ(LoadCheckedNvBackupEntries(folder()).at(0).filename, "nv_a.bin");
}

TEST_F(NvBackupListTest, SavedEntriesLoadBack) {
    auto entries = LoadNvBackupEntries(folder());
    entries[2].checked = true;
    // Two entries are now saved over a file that holds three, so the old third one must not come
    // back on loading.
    entries.pop_back();
    entries[0].length = "0x2000";
    ASSERT_TRUE(SaveNvBackupEntries(folder(), entries));
    EXPECT_EQ(LoadNvBackupEntries(folder()), entries);
}

TEST_F(NvBackupListTest, AClaimedCountMakesNoEntriesTheFileDoesNotHold) {
    // 60 bytes that claim a hundred million entries.
    test::WriteFile(NvBackupPath(folder()),
                    "[GeneralSetting]\nfilecount=99999999\n[FileIndex99999998]\ncheck=1\n");
    // The one section present sits at the last claimed index, and even that gives no entry,
    // because everything before it is missing.
    EXPECT_TRUE(LoadNvBackupEntries(folder()).empty());
    EXPECT_TRUE(LoadCheckedNvBackupEntries(folder()).empty());
}

TEST(NvBackupListMissing, MissingFileGivesNoEntries) {
    // This folder has no config folder either; loading gives an empty list rather than an error.
    test::TempDir dir;
    EXPECT_TRUE(LoadNvBackupEntries(dir.path()).empty());
    EXPECT_TRUE(LoadCheckedNvBackupEntries(dir.path()).empty());
}

}  // namespace
}  // namespace vz
