// The download start's checks and the calibration marks, without a device.
#include "jobs/download_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "catalogue/message_catalogue.h"
#include "common/bytes.h"
#include "formats/checksum.h"
#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A list as the download view holds it; selections and marks are recorded.
class FakeList final : public DownloadListView {
  public:
    struct Row {
        std::string path;
        // Defaults to true, so a row written as {path} in a test is checked and only {path, false}
        // is not.
        bool checked = true;
    };
    std::vector<Row> rows;
    std::vector<std::string> selected;
    std::vector<int> marked;
    int colourClears = 0;

    int RowCount() const override { return static_cast<int>(rows.size()); }
    // at() throws for a row outside the list, so a wrong index ends the test instead of reading
    // past the vector.
    bool IsRowChecked(int row) const override { return rows.at(row).checked; }
    std::string RowPath(int row) const override { return rows.at(row).path; }
    void SelectRowByPath(const std::string& path) override { selected.push_back(path); }
    // Goes by the kind ClassifyImageFile gives for the path and appends the matches in row order,
    // unchecked rows included. The selected list is never emptied, so it shows every selection
    // since the list was made.
    void SelectRowsOfKind(ImageKind kind) override {
        for (const Row& r : rows) {
            if (ClassifyImageFile(r.path) == kind) selected.push_back(r.path);
        }
    }
    // Dropping the marks here as the real colours would go means marked holds just the rows marked
    // since the last clear.
    void ClearRowColours() override {
        ++colourClears;
        marked.clear();
    }
    void MarkRow(int row) override { marked.push_back(row); }
};

// Bytes 20 to 23 hold 0x80000 with the high byte first, 00 08 00 00. The rest is random from a
// fixed seed, so the content is the same in each run.
Bytes TBootImage() {
    Bytes b = test::RandomBytes(200, 3);
    StoreBE32(b.data() + 20, 0x80000);
    return b;
}

// Gives each test a loader pair and a table on disk, and a session whose program folder lies in
// the temporary folder. Members are built in the order they are declared: dir_ has to come before
// the three paths, and the reporter, channel, events and images before session_, which is made
// from them.
class DownloadStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.File("program/config"));
        test::WriteFile(tloader_, test::RandomBytes(100, 1));
        test::WriteFile(tboot_, TBootImage());
        test::WriteFile(table_, Bytes(4096, 0));  // not a valid table: only loaded, never sent
    }

    bool Prepare() { return PrepareDownload(session_, list_, plan_).ok(); }
    std::vector<std::string> Messages() const { return reporter_.Messages(); }
    // The default 16 bytes serve for files where the name alone decides what happens; a test that
    // needs real content passes its own.
    std::string File(const char* name, Bytes bytes = Bytes(16, 0x5A)) {
        const std::string path = dir_.File(name);
        test::WriteFile(path, bytes);
        return path;
    }

    test::TempDir dir_;
    std::string tloader_ = dir_.File("tloader.bin");
    std::string tboot_ = dir_.File("tboot.bin");
    std::string table_ = dir_.File("partition.bin");
    test::RecordingReporter reporter_;
    CUartComm channel_;
    SessionEvents events_;
    LoadedImages images_;
    DeviceSession session_{
        SessionServices{reporter_, channel_, events_, images_, dir_.File("program"), {}, 0}};
    FakeList list_;
    DownloadPlan plan_;
};

TEST_F(DownloadStartTest, RefusalsShowTheirMessageAndSelectTheOffendingRows) {
    const std::string tboot2 = File("tboot2.bin", TBootImage());
    const std::string kernel = File("ap_kernel.bin");
    // Two rows are of the TBoot kind, at positions 1 and 4. One message is expected for the pair,
    // both rows are selected, and the first of them is not quietly preferred: the plan stays
    // without images.
    list_.rows = {{tloader_}, {tboot_}, {table_}, {kernel}, {tboot2}};
    EXPECT_FALSE(Prepare());
    EXPECT_THAT(Messages(), ElementsAre(MsgF(msg::kBootFileKindRepeated, "TBoot")));
    EXPECT_THAT(list_.selected, ElementsAre(tboot_, tboot2));
    EXPECT_THAT(plan_.download.images, IsEmpty());
}

// A damaged table is found at the start, not after both loaders went to the device; without a
// digest the image is still downloaded, with a warning line.
TEST_F(DownloadStartTest, CombinedImagesAreCheckedWholeBeforeTheDevice) {
    namespace o = combined_offset;
    const auto fixture = test::CombinedFixture::Typical();
    using Line = std::function<std::string(const std::string& path)>;
    // One way to damage a combined image and what the start must answer. In the count case the
    // header says 7 entries while the table holds 2, so the log line carries 7 and 2. In the entry
    // case the changed entry has index 1, and the line calls it 2 because it counts from one.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool digest;  // a matching digest is appended after the damage
        Line line;    // the last log line: what is wrong
        bool accepted;
    } cases[] = {
        {"entry past the end", [](Bytes& b) { test::SetEntryField(b, 1, 104, 1u << 24); }, true,
         [](const std::string& p) {
             return MsgF(msg::kEntryPastEnd, p.c_str(), 2, "ap_nvrofs.img");
         },
         false},
        {"more entries than the table holds",
         [](Bytes& b) { test::SetHeaderField(b, o::kEntryCount, 7); }, true,
         [](const std::string& p) { return MsgF(msg::kEntriesMissing, p.c_str(), 7u, 2u); }, false},
        {"no digest", [](Bytes& b) { test::SetHeaderField(b, o::kDigestLength, 0); }, false,
         [](const std::string& p) { return MsgF(msg::kNoDigest, p.c_str()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reporter_.Clear();
        Bytes image = fixture.Body();
        c.damage(image);
        // Hashing after the damage keeps the digest right for the bytes as they are, so the
        // refusal has to come from the entry checks and not from a digest mismatch.
        if (c.digest) {
            const Md5::Digest d = Md5::Of(image);
            image.insert(image.end(), d.begin(), d.end());
        }
        const std::string path = File("combined.bin", image);
        // The combined image is the only row. The case without a digest is accepted this way, so
        // no separate loader or table rows are needed beside it.
        list_.rows = {{path}};
        EXPECT_EQ(Prepare(), c.accepted) << testing::PrintToString(Messages());
        // Looks for the line anywhere in the log, since other lines may stand around it.
        EXPECT_THAT(reporter_.Logs(), ::testing::Contains(c.line(path)));
        // Both refusals show the same general message; what exactly is wrong stands only in the
        // log line above.
        if (!c.accepted) {
            EXPECT_THAT(Messages(), ElementsAre(Msg(msg::kCombinedImageInvalid)));
        }
    }
}

TEST_F(DownloadStartTest, AnUncheckedRowIsNeverLookedAt) {
    const std::string kernel = File("ap_kernel.bin");
    // The file of the unchecked row was never written, so looking at its path would end in a
    // refusal for a missing file.
    list_.rows = {{tloader_}, {tboot_}, {dir_.File("gone_nvro.bin"), false}, {table_}, {kernel}};
    ASSERT_TRUE(Prepare()) << testing::PrintToString(Messages());
    // The loaders and the table are not counted among the images to download, which leaves the
    // kernel alone.
    ASSERT_EQ(plan_.download.images.size(), 1u);
    EXPECT_EQ(plan_.download.images[0].path, kernel);
    EXPECT_EQ(plan_.nvroMemberCount, 0);
}

TEST_F(DownloadStartTest, AMissingCheckedFileIsNamedAndSelected) {
    const std::string gone = dir_.File("ap_kernel.bin");
    // The missing file stands between good rows, so the selection shows that the right one is
    // picked and the others are left alone.
    list_.rows = {{tloader_}, {gone}, {tboot_}, {table_}};
    EXPECT_FALSE(Prepare());
    EXPECT_THAT(Messages(), ElementsAre(MsgF(msg::kDoesNotExist, gone.c_str())));
    EXPECT_THAT(list_.selected, ElementsAre(gone));
}

TEST_F(DownloadStartTest, WhileASessionRunsNothingIsTouched) {
    test::WriteFile(dir_.File("program/config/product.ini"), "running");
    // Resetting this event is what makes the session count as running. The three rows are a
    // complete list, so nothing else can cause the refusal.
    events_.protocolProcess.Reset();
    list_.rows = {{tloader_}, {tboot_}, {table_}};
    EXPECT_FALSE(Prepare());
    EXPECT_THAT(Messages(), ElementsAre(Msg(msg::kTaskAlreadyRunning)));
    // The refusal has to come before the start changes anything in the program folder, where the
    // running session's product.ini lies.
    EXPECT_TRUE(fs::exists(dir_.File("program/config/product.ini")));
}

TEST_F(DownloadStartTest, MembersAreSortedIntoTheirLists) {
    const std::vector<std::string> files = {File("nvroall.bin"),        File("ap_nvro_0x100.bin"),
                                            File("nvrwall.bin"),        File("ap_nvrw_0x20.bin"),
                                            File("ap_nvrwo.bin"),       File("ap_cpuap.bin"),
                                            File("ap_kernel_0x800.bin")};
    list_.rows = {{tloader_}, {tboot_}, {table_}};
    for (const std::string& f : files) list_.rows.push_back({f});

    ASSERT_TRUE(Prepare()) << testing::PrintToString(Messages());
    // nvroall.bin and ap_nvro_0x100.bin make 2. nvrwall.bin, ap_nvrw_0x20.bin, ap_nvrwo.bin and
    // ap_cpuap.bin make 4. The container files count as well as the pieces that go into them.
    EXPECT_EQ(plan_.nvroMemberCount, 2);
    EXPECT_EQ(plan_.imagefsMemberCount, 4);
    EXPECT_EQ(plan_.members.nvroall, files[0]);
    ASSERT_EQ(plan_.members.nvro.size(), 1u);
    // The address is read from the end of the file name, here _0x100.
    EXPECT_EQ(plan_.members.nvro[0].address, 0x100u);
    EXPECT_EQ(plan_.members.nvrwall, files[2]);
    ASSERT_EQ(plan_.members.nvrw.size(), 1u);
    ASSERT_EQ(plan_.members.nvrwo.size(), 1u);
    ASSERT_EQ(plan_.members.imagefsOther.size(), 1u);
    EXPECT_EQ(plan_.members.imagefsOther[0].path, files[5]);
    // Members go into rebuilt file systems, so of the seven files only the kernel is downloaded as
    // an image of its own.
    ASSERT_EQ(plan_.download.images.size(), 1u);
    EXPECT_EQ(plan_.download.images[0].path, files[6]);
}

TEST(MarkCalibrationRowsTest, MarksEveryNvImageThatHasARowAndCountsTheOthers) {
    FakeList list;
    list.rows = {{"/a/ap_kernel.bin"}, {"/a/ap_NVRO.bin"}, {"/a/ap_nvrofs.img"}};
    // Sets just the path and the partition; the other fields keep their defaults.
    auto item = [](std::string path, std::string partition) {
        tag_downloaditem i;
        i.path = std::move(path);
        i.partition = std::move(partition);
        return i;
    };
    test::RecordingReporter reporter;
    // The kernel row matches its item by path, but its partition is not an NV one: no mark, and
    // the answer is false.
    EXPECT_FALSE(MarkCalibrationRows(list, {item("/a/ap_kernel.bin", "kernel")}, false, reporter));
    EXPECT_THAT(list.marked, IsEmpty());

    EXPECT_TRUE(MarkCalibrationRows(
        list, {item("/a/ap_kernel.bin", "kernel"), item("/a/ap_NVRO.bin", "NVRO")}, false,
        reporter));
    // Rows count from 0. Row 2 holds an NV image too, but no item names it, so it stays unmarked.
    EXPECT_THAT(list.marked, ElementsAre(1));

    // A rebuilt image has no row: it counts without a mark.
    list.marked.clear();
    EXPECT_TRUE(MarkCalibrationRows(list, {item("/p/ap_nvrofs_new/ap_nvrofs.img", "nvrofs")}, false,
                                    reporter));
    EXPECT_THAT(list.marked, IsEmpty());
    // Rows are matched with letter case counting.
    EXPECT_TRUE(MarkCalibrationRows(list, {item("/A/ap_nvrofs.img", "nvrofs")}, false, reporter));
    // /A/ap_nvrofs.img differs from row 2 in one letter's case, so no row is marked, yet the image
    // still makes the answer true.
    EXPECT_THAT(list.marked, IsEmpty());
}

TEST(MarkCalibrationRowsTest, AnUnreadableCombinedImageIsReportedAndAnswersFalse) {
    FakeList list;
    tag_downloaditem combined;
    // This path does not exist. With the flag true the item is taken as a combined image whose
    // file must be opened, and the failure gives a message with the path instead of a silent
    // false.
    combined.path = "/nowhere/all.img";
    test::RecordingReporter reporter;
    EXPECT_FALSE(MarkCalibrationRows(list, {combined}, true, reporter));
    EXPECT_THAT(reporter.Messages(), ElementsAre("读取/nowhere/all.img文件失败"));
}

}  // namespace
}  // namespace vz
