/*
 * Builds combined images, splits them with SplitJob and compares the files, log lines, messages
 * and progress events that come out. A fixture describes an image; Build turns it into bytes, and
 * Write stores them as combined.bin in the temporary folder. Tests that need a damaged image
 * change the built bytes, so the digest still belongs to the undamaged content. The parts go into
 * the folder "out" beside the image. Reporter contents add up within a test, so it is cleared
 * before a second split whose messages are compared.
 */
#include "jobs/split_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "catalogue/message_catalogue.h"
#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/message_number.h"
#include "support/platform_skip.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using Kind = test::RecordingReporter::Event::Kind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SplitJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected texts are written out in Chinese in several tests, so the language must not
        // depend on an earlier test or the system.
        SetLanguage(Language::Chinese);
        std::filesystem::create_directories(target());
    }
    std::string target() const { return dir.File("out"); }
    // The path is the same for each call, so a second image replaces the first.
    std::string Write(const test::CombinedFixture& f) {
        const std::string path = dir.File("combined.bin");
        test::WriteFile(path, f.Build());
        return path;
    }

    test::TempDir dir;
    test::RecordingReporter rec;
};

TEST_F(SplitJobTest, WritesEveryBlockUnderItsNameAndUnpacksOnlyExactFileSystemNames) {
    VZ_LINUX_ONLY("two block names that differ only in letter case are one file on Windows");
    auto f = test::CombinedFixture::Typical();
    // Differs from the typical entry ap_nvrofs.img only in letter case, and its partition is
    // NVROFS too. It must be written like any part but not handed on for unpacking.
    f.entries.push_back({"ap_NVROFS.img", "NVROFS", test::RandomBytes(10, 9), 0, ""});
    std::vector<std::string> unpacked;
    // The third field is called with the path of a file system image to unpack. This one notes the
    // file name and answers with a default Status, which counts as success.
    SplitRequest request{Write(f), target(), [&](const std::string& file, const auto&) {
                             unpacked.push_back(std::string(FileNameOf(file)));
                             return Status{};
                         }};
    std::vector<CombinedImageEntry> parts;
    ASSERT_TRUE(SplitJob(request, parts, rec));

    // Four fixed blocks, the two typical entries and the one added above make 7.
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_EQ(test::ReadFile(target() + "/tloader.bin"), f.tloader);
    EXPECT_EQ(test::ReadFile(target() + "/tboot.bin"), f.tboot);
    EXPECT_EQ(test::ReadFile(target() + "/partition.bin"), f.partition);
    EXPECT_EQ(test::ReadFile(target() + "/product.ini"), f.productIni);
    for (const auto& e : f.entries) EXPECT_EQ(test::ReadFile(target() + "/" + e.fileName), e.data);
    EXPECT_THAT(unpacked, ElementsAre("ap_nvrofs.img"));
    EXPECT_EQ(rec.Logs().front(), "开始拆分多bin合一文件");
    EXPECT_EQ(rec.Logs().back(), "拆分所有文件完成");
    // After a successful split the end of the progress bar is the last event, later than the
    // closing log line.
    EXPECT_EQ(rec.Events().back().kind, Kind::ProgressEnd);
}

TEST_F(SplitJobTest, ImageWithoutEntriesLogsFourPartsAndEndsAtHundred) {
    auto f = test::CombinedFixture::Typical();
    f.entries.clear();
    // An empty product.ini is still a part: it is logged as the fourth and written as a file of 0
    // bytes.
    f.productIni.clear();
    std::vector<CombinedImageEntry> parts;
    // The empty braces leave the unpack function unset, which is allowed.
    ASSERT_TRUE(SplitJob({Write(f), target(), {}}, parts, rec));
    EXPECT_THAT(rec.Logs(),
                ElementsAre("开始拆分多bin合一文件", "验证多Bin文件的完整性...",
                            "拆分第1个文件成功", "拆分第2个文件成功", "拆分第3个文件成功",
                            "拆分第4个文件成功", "拆分所有文件完成"));
    EXPECT_EQ(rec.ProgressValues().front(), 0);
    // With no entries the fixed blocks alone must bring the bar to its end.
    EXPECT_EQ(rec.ProgressValues().back(), 100);
    EXPECT_EQ(std::filesystem::file_size(target() + "/product.ini"), 0u);
}

TEST_F(SplitJobTest, FailuresStopWithTheirMessage) {
    std::vector<CombinedImageEntry> parts;
    EXPECT_FALSE(SplitJob({dir.File("missing.bin"), target(), {}}, parts, rec));
    EXPECT_THAT(rec.Messages(), ElementsAre("读取多bin合一文件失败"));

    rec.Clear();
    // The target folder does not exist and is not created by the split. tloader.bin is the first
    // part, so its path is the one in the message.
    EXPECT_FALSE(
        SplitJob({Write(test::CombinedFixture::Typical()), dir.File("gone"), {}}, parts, rec));
    // 252 names the file and the reason; the progress bar stays until the next operation.
    EXPECT_THAT(rec.Messages(), ElementsAre("创建文件失败!\n创建 " + dir.File("gone/tloader.bin") +
                                            " 失败：" + dir.File("gone") + "不存在！"));
    EXPECT_NE(rec.Events().back().kind, Kind::ProgressEnd);
}

// The digest is tested first: a damaged image is still split, with a warning; names that
// would make one written file replace another are refused before anything is written.
TEST_F(SplitJobTest, DamagedImagesAreSplitWithAWarningAndCollidingNamesAreRefused) {
    using Patch = std::function<void(test::CombinedFixture&, Bytes&)>;
    // Each patch gets the fixture as well as the built bytes, because two of them need the entry
    // count or a name from it. Renaming an entry also breaks the digest, so the refused cases
    // expect warning 984 before the refusal.
    struct Case {
        const char* name;
        Patch patch;
        int warning;        // expected warning line, 0 for none
        bool split;         // whether the split goes on
        std::string taken;  // for a refusal: the name that is taken
    } cases[] = {
        {"digest mismatch", [](auto&, Bytes& b) { b[300] ^= 1; }, 984, true, ""},
        {"no digest",
         [](auto&, Bytes& b) { test::SetHeaderField(b, combined_offset::kDigestLength, 0); }, 983,
         true, ""},
        {"more entries counted than present",
         [](auto& f, Bytes& b) {
             test::SetHeaderField(b, combined_offset::kEntryCount,
                                  static_cast<std::uint32_t>(f.entries.size() + 1));
         },
         987, true, ""},
        {"entry named like a fixed block",
         [](auto&, Bytes& b) { test::SetEntryText(b, 1, 0, 64, "tloader.bin"); }, 984, false,
         "tloader.bin"},
        {"two entries of one name",
         [](auto& f, Bytes& b) { test::SetEntryText(b, 1, 0, 64, f.entries[0].fileName); }, 984,
         false, "ap_cpuap.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder in each round, so files from the round before cannot satisfy the checks
        // or make the folder look used.
        std::filesystem::remove_all(target());
        std::filesystem::create_directories(target());
        rec.Clear();
        auto f = test::CombinedFixture::Typical();
        Bytes image = f.Build();
        c.patch(f, image);
        const std::string path = dir.File("combined.bin");
        test::WriteFile(path, image);

        std::vector<CombinedImageEntry> parts;
        EXPECT_EQ(SplitJob({path, target(), {}}, parts, rec).ok(), c.split);
        const auto logs = rec.Logs();
        // This warning carries two counts after the path: the header says 3, the table holds 2.
        // The other warnings take only the path.
        if (c.warning == 987) {
            EXPECT_THAT(logs, Contains(MsgF(msg::kEntriesMissing, path.c_str(),
                                            f.entries.size() + 1, f.entries.size())));
        } else {
            EXPECT_THAT(logs, Contains(test::MsgNoF(c.warning, path.c_str())));
        }
        if (c.split) {
            // The second fixed block comes out intact although the image gave a warning.
            EXPECT_EQ(test::ReadFile(target() + "/tboot.bin"), f.tboot);
            EXPECT_EQ(logs.back(), Msg(msg::kAllFilesSplit));
        } else {
            ASSERT_EQ(rec.Messages().size(), 1u);
            EXPECT_THAT(rec.Messages()[0], HasSubstr(c.taken));
            // The colliding entry comes after the fixed blocks, so an empty folder shows that all
            // names were compared before the first write.
            EXPECT_TRUE(std::filesystem::is_empty(target())) << "nothing may be written";
        }
    }
}

TEST_F(SplitJobTest, NamesFromTheImageCannotLeaveTheTargetFolder) {
    auto f = test::CombinedFixture::Typical();
    // Joined to the target folder, this name would land one level up, beside combined.bin.
    f.entries[1].fileName = "../escaped.bin";
    std::vector<CombinedImageEntry> parts;
    EXPECT_FALSE(SplitJob({Write(f), target(), {}}, parts, rec));
    EXPECT_FALSE(std::filesystem::exists(dir.File("escaped.bin")));
    // The bad name is in the second entry. Checking each name just before its write would have
    // left the four blocks and the first entry here.
    EXPECT_TRUE(std::filesystem::is_empty(target())) << "every name is checked first";
    ASSERT_EQ(rec.Messages().size(), 1u);
    EXPECT_EQ(rec.Messages()[0], MsgF(msg::kCombinedImageDamaged, "../escaped.bin"));
}

// A link left in the target folder must not lead a written part onto another file: a symbolic
// link stops the split before anything is written, a hard link is replaced by a new file.
TEST_F(SplitJobTest, LinksInTheTargetFolderAreNeverWrittenThrough) {
    VZ_LINUX_ONLY("links are made with the POSIX calls here");
    const auto f = test::CombinedFixture::Typical();
    const std::string image = Write(f);
    const std::string elsewhere = dir.File("elsewhere.bin");
    test::WriteFile(elsewhere, "keep me");
    // The link has the name of the first entry, which is written after the fixed blocks.
    std::filesystem::create_symlink(elsewhere, target() + "/ap_cpuap.bin");
    std::vector<CombinedImageEntry> parts;
    EXPECT_FALSE(SplitJob({image, target(), {}}, parts, rec));
    EXPECT_THAT(rec.Messages(), ElementsAre(MsgF(msg::kSymlinkNotWrittenThrough,
                                                 (target() + "/ap_cpuap.bin").c_str())));
    // tloader.bin would be the first file written; its absence shows that the links were looked
    // for beforehand.
    EXPECT_FALSE(std::filesystem::exists(target() + "/tloader.bin"));
    const auto untouched = test::ReadFile(elsewhere);
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "keep me");

    std::filesystem::remove(target() + "/ap_cpuap.bin");
    // A hard link is a second name for the same file, so writing into it in place would change
    // elsewhere.bin as well. The split has to remove the name and create a new file.
    std::filesystem::create_hard_link(elsewhere, target() + "/ap_cpuap.bin");
    rec.Clear();
    ASSERT_TRUE(SplitJob({image, target(), {}}, parts, rec));
    // The part is complete under its name, while the other name below still leads to the old
    // content.
    EXPECT_EQ(test::ReadFile(target() + "/ap_cpuap.bin"), f.entries[0].data);
    const auto kept = test::ReadFile(elsewhere);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST_F(SplitJobTest, PartReachingPastTheEndIsNotLeftBehindCutShort) {
    auto f = test::CombinedFixture::Typical();
    auto image = f.Build();
    // Second entry claims more bytes than the file holds.
    test::SetEntryField(image, 1, 96, 1u << 20);
    const std::string path = dir.File("combined.bin");
    test::WriteFile(path, image);
    std::vector<CombinedImageEntry> parts;
    EXPECT_FALSE(SplitJob({path, target(), {}}, parts, rec));
    // Parts finished before the failure stay. Unlike names and links, the length stops the split
    // only when its own entry is reached.
    EXPECT_TRUE(std::filesystem::exists(target() + "/ap_cpuap.bin"));
    // The failing part must not stay under its final name, where a short file could pass for a
    // whole one.
    EXPECT_FALSE(std::filesystem::exists(target() + "/ap_nvrofs.img"));
    EXPECT_EQ(rec.Messages().size(), 1u);
}

}  // namespace
}  // namespace vz
