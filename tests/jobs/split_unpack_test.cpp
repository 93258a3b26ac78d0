/*
 * Runs SplitJob on combined images built in memory, with the unpacker from MakeSplitUnpacker, and
 * compares the destination folder, the log and the message boxes with what is expected. The JFFS2
 * images are made from in-memory trees, so the tests know which bytes must come back out. The tool
 * scripts are copied from the folder named by VZ_PROGRAM_DIR into a temporary program folder
 * before a split runs. The last test calls CopyUnpackedFiles directly, without images or tools.
 */
#include "jobs/split_unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "catalogue/message_catalogue.h"
#include "config/scratch_space.h"
#include "jobs/split_job.h"
#include "jobs/temp_unpack.h"
#include "support/combined_fixture.h"
#include "support/jffs2_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using Kind = test::RecordingReporter::Event::Kind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Tree = std::map<std::string, Bytes>;

// Runs the real tool scripts from a program folder of its own, so that temp, temp_extract and
// config are written there and not into the build tree.
class SplitUnpackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Some expected texts below are written out in Chinese, so the language has to be fixed
        // before a message is produced.
        SetLanguage(Language::Chinese);
        const char* built = std::getenv("VZ_PROGRAM_DIR");
        // A fatal failure here ends SetUp before a null pointer reaches fs::path, and gtest then
        // skips the test body.
        ASSERT_NE(built, nullptr);
        fs::create_directories(program() + "/config");
        // The scripts lie in subfolders such as jffs2_extract, which a copy without the recursive
        // option would leave out.
        fs::copy(fs::path(built) / "imagefs_tool", program() + "/imagefs_tool",
                 fs::copy_options::recursive);
        fs::create_directories(target());
    }
    std::string program() const { return dir.File("program"); }
    std::string target() const { return dir.File("out"); }

    Bytes Jffs2(const Tree& files) {
        // The counter gives each image its own tree folder, tree1, tree2 and so on, so files of
        // one image cannot slip into the next.
        const std::string tree = dir.File("tree" + std::to_string(++images));
        return test::MakeJffs2Image(tree, files, tree + ".img", "-U -l");
    }

    bool Split(const test::CombinedFixture& f) {
        const std::string path = dir.File("combined.bin");
        test::WriteFile(path, f.Build());
        std::vector<CombinedImageEntry> parts;
        // The job and the unpacker report to the same recorder, so Logs() shows their lines in the
        // order in which they really came.
        return SplitJob({path, target(), MakeSplitUnpacker(program(), rec)}, parts, rec).ok();
    }

    test::TempDir dir;
    test::RecordingReporter rec;
    int images = 0;
};

TEST_F(SplitUnpackTest, UnpacksBothFileSystemsNextToTheirImagesAndMergesLargeFiles) {
    const Bytes nvro = test::RandomBytes(5000, 1);
    const Bytes cpuap = test::RandomBytes(2500, 2);
    const Bytes recovery = test::RandomBytes(700, 3);
    const Bytes phy = test::RandomBytes(1500, 4);
    auto f = test::CombinedFixture::Typical();
    const std::string ini =
        "[imagefs]\r\nlargefile_split_enable=yes\r\nlargefile_split_size=1024\r\n";
    f.productIni.assign(ini.begin(), ini.end());
    // With a piece size of 1024, the 2500 bytes of ap_cpuap.bin lie in pieces of 1024, 1024 and
    // 452 bytes. ap_recovery.bin has a single piece, and evb_cpuphy.bin is stored whole although
    // it is larger than a piece. The last entry spells its name in capitals.
    f.entries = {
        {"ap_nvrofs.img", "nvrofs", Jffs2({{"nvroall.bin", nvro}}), 0, ""},
        {"ap_imagefs.img", "imagefs",
         Jffs2({{"ap_cpuap.bin.000", Bytes(cpuap.begin(), cpuap.begin() + 1024)},
                {"ap_cpuap.bin.001", Bytes(cpuap.begin() + 1024, cpuap.begin() + 2048)},
                {"ap_cpuap.bin.002", Bytes(cpuap.begin() + 2048, cpuap.end())},
                {"ap_recovery.bin.000", recovery},
                {"evb_cpuphy.bin", phy}}),
         0, ""},
        {"ap_NVROFS.img", "NVROFS", Jffs2({{"upper.bin", Bytes(10, 7)}}), 0, ""},
    };
    ASSERT_TRUE(Split(f));

    // Unpacking adds files beside the images; the images themselves must still arrive byte for
    // byte.
    for (const auto& e : f.entries) EXPECT_EQ(test::ReadFile(target() + "/" + e.fileName), e.data);
    EXPECT_EQ(test::ReadFile(target() + "/nvroall.bin"), nvro);
    EXPECT_EQ(test::ReadFile(target() + "/ap_cpuap.bin"), cpuap);
    EXPECT_EQ(test::ReadFile(target() + "/ap_recovery.bin"), recovery);
    EXPECT_EQ(test::ReadFile(target() + "/evb_cpuphy.bin"), phy);
    EXPECT_FALSE(fs::exists(target() + "/ap_cpuap.bin.000"));
    // The entry in capitals is split like the others but not unpacked, so the name is matched by
    // case.
    EXPECT_FALSE(fs::exists(target() + "/upper.bin"));
    // The copy the tools read lived in the split's own folder, which went with the split.
    EXPECT_FALSE(fs::exists(program() + "/config/product.ini"));
    // The scratch root itself has to remain, because is_empty throws for a path that does not
    // exist.
    EXPECT_TRUE(fs::is_empty(ScratchRoot(program())));

    std::vector<std::string> expected = {Msg(msg::kCombinedSplitStarting),
                                         Msg(msg::kVerifyingCombinedImage)};
    // The three entries are files 5 to 7, so four other files are split before them.
    for (int i = 1; i <= 4; ++i) expected.push_back(MsgF(msg::kFileNSplit, i));
    // Files 5 and 6 are the two that get unpacked. The start and end lines come before the line of
    // the file itself, so a file counts as split only once its unpacking is done.
    for (int i = 5; i <= 6; ++i) {
        expected.push_back("开始拆分,请稍等......");
        expected.push_back("拆分完成！");
        expected.push_back(MsgF(msg::kFileNSplit, i));
    }
    expected.push_back(MsgF(msg::kFileNSplit, 7));
    expected.push_back(Msg(msg::kAllFilesSplit));
    EXPECT_THAT(rec.Logs(), ElementsAreArray(expected));
    EXPECT_TRUE(rec.Messages().empty());
}

// Settings left by another run would make the merge look for ap_cpuap.bin, which this image
// does not hold.
TEST_F(SplitUnpackTest, EmptyProductIniIsStillCopiedForImagefs) {
    test::WriteFile(program() + "/config/product.ini",
                    std::string("[imagefs]\nlargefile_split_enable=yes\n"));
    auto f = test::CombinedFixture::Typical();
    // An empty product.ini must replace the leftover settings, not count as nothing to copy.
    f.productIni.clear();
    const Bytes nvrw = test::RandomBytes(300, 5);
    f.entries = {{"ap_imagefs.img", "imagefs", Jffs2({{"nvrwall.bin", nvrw}}), 0, ""}};
    ASSERT_TRUE(Split(f));

    EXPECT_TRUE(test::ReadFile(target() + "/product.ini").empty());
    EXPECT_EQ(test::ReadFile(target() + "/nvrwall.bin"), nvrw);
    EXPECT_TRUE(rec.Messages().empty());
}

TEST_F(SplitUnpackTest, FailuresReportEndTheProgressAndStopTheSplit) {
    struct Case {
        const char* name;
        bool corruptImage;
        std::string productIni;
        bool removeExtractor;
        std::vector<std::string> messages;
        // The extractor's error goes to both a box and the log. The merge error is only a box, so
        // the last log line of that case is still the one that announced the start.
        std::string lastLog;
    };
    const std::vector<Case> cases = {
        {"corrupt image",
         true,
         "",
         false,
         {"execute jffs2_extract.exe error!"},
         "execute jffs2_extract.exe error!"},
        {"missing extractor script",
         false,
         "",
         true,
         {"文件找不到", "execute jffs2_extract.exe error!"},
         "execute jffs2_extract.exe error!"},
        {"large file neither whole nor in pieces",
         false,
         "[imagefs]\nlargefile_split_enable=yes\n",
         false,
         {"merge ap_cpuap.bin error!"},
         "开始拆分,请稍等......"},
    };
    // One valid image serves both cases that need it. It holds neither ap_cpuap.bin nor a piece of
    // it, which is what makes the merge case fail.
    const Bytes good = Jffs2({{"nvrwall.bin", Bytes(64, 1)}});
    const std::string script = program() + "/imagefs_tool/jffs2_extract/jffs2extract.sh";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.Clear();
        // A file left by the previous case would falsify the existence checks below.
        fs::remove_all(target());
        fs::create_directories(target());
        // The program folder is set up once for the whole test, so the script is only moved aside
        // and goes back after the split for the cases that follow.
        if (c.removeExtractor) fs::rename(script, script + ".away");
        auto f = test::CombinedFixture::Typical();
        f.productIni.assign(c.productIni.begin(), c.productIni.end());
        f.entries = {{"ap_imagefs.img", "imagefs",
                      c.corruptImage ? test::RandomBytes(4096, 6) : good, 0, ""},
                     {"after.bin", "cpuap", Bytes(8, 2), 0, ""}};

        EXPECT_FALSE(Split(f));
        if (c.removeExtractor) fs::rename(script + ".away", script);

        EXPECT_THAT(rec.Messages(), ElementsAreArray(c.messages));
        EXPECT_EQ(rec.Logs().back(), c.lastLog);
        // The end of the progress must come after the error box and the log line, or the display
        // would be left running.
        EXPECT_EQ(rec.Events().back().kind, Kind::ProgressEnd);
        // The image is written before its unpacking starts, so it stays. Nothing from inside it
        // arrives, not even in the merge case, where the extraction worked, and the next entry is
        // never written.
        EXPECT_TRUE(fs::exists(target() + "/ap_imagefs.img"));
        EXPECT_FALSE(fs::exists(target() + "/after.bin"));
        EXPECT_FALSE(fs::exists(target() + "/nvrwall.bin"));
    }
}

// The unpacked files reach the destination only all together: a copy that fails half-way (a
// full disk, a folder in the tree) leaves the files there as they were and nothing beside them.
TEST(CopyUnpackedFilesTest, FilesArriveAllOrNone) {
    struct Case {
        const char* name;
        bool subfolderInTree;
        bool folderInTheWay;
        bool copied;
    } cases[] = {
        {"complete", false, false, true},
        {"subfolder in the tree", true, false, false},
        {"folder in the way", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string tree = dir.File("fs_1");
        const std::string dest = dir.File("dest");
        fs::create_directories(tree);
        fs::create_directories(dest);
        test::WriteFile(tree + "/nvroall.bin", std::string("new nv"));
        test::WriteFile(tree + "/nvrwall.bin", std::string("new rw"));
        test::WriteFile(dest + "/nvroall.bin", std::string("old nv"));
        // Either obstacle defeats the copy: a folder among the source files, or a folder that
        // already holds the name of a file to be written.
        if (c.subfolderInTree) fs::create_directories(tree + "/sub");
        if (c.folderInTheWay) fs::create_directories(dest + "/nvrwall.bin");
        test::RecordingReporter rec;

        EXPECT_EQ(CopyUnpackedFiles(tree, dest, rec).ok(), c.copied);
        // nvroall.bin has no obstacle of its own, so finding the new text after a failure would
        // mean that half of the set had arrived.
        EXPECT_EQ(test::ReadText(dest + "/nvroall.bin"), c.copied ? "new nv" : "old nv");
        // The empty braces become a default directory_iterator, which is the end iterator, so the
        // distance is the number of entries.
        std::size_t entries = std::distance(fs::directory_iterator(dest), {});
        // A full copy leaves two files, and the folder in the way leaves the old file and that
        // folder. With the subfolder only the old file is there. A higher count would be a
        // leftover working copy.
        EXPECT_EQ(entries, c.copied || c.folderInTheWay ? 2u : 1u) << "nothing stays beside";
        EXPECT_EQ(rec.Logs().empty(), c.copied);
    }
}

}  // namespace
}  // namespace vz
