/*
 * Loads lists of boot files under the rules of three tasks and checks what the user would see: the
 * message box, the returned failure and the row that is selected. A fixture writes good and
 * damaged files into a temporary folder, and a table of cases names them by relative path with the
 * expected message for each task. Each run hands a fresh reporter and selector to the loader and
 * compares what they recorded. A second test drives the sorting step alone, with and without a
 * check callback.
 */
#include "formats/boot_file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/bytes.h"
#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// Both callbacks append to one vector, so a test sees the number and order of selections. The
// "kind " prefix tells a selection by kind from one by path.
struct RecordingSelector final : RowSelector {
    void SelectRowByPath(const std::string& path) override { selected.push_back(path); }
    void SelectRowsOfKind(ImageKind kind) override {
        selected.push_back("kind " + std::string(ImageKindName(kind)));
    }
    std::vector<std::string> selected;
};

class BootFileListTest : public ::testing::Test {
  protected:
    // Runs before each test, on a new fixture object with its own folder. Several files exist
    // twice (tloader.bin and tloader2.bin, or a second copy under b/) so that a case can list a
    // kind twice without listing the same path twice.
    void SetUp() override {
        const auto fx = test::CombinedFixture::Typical();
        Put("tloader.bin", fx.tloader);
        Put("tloader2.bin", fx.tloader);
        Put("tboot.bin", fx.tboot);
        Put("tboot2.bin", fx.tboot);
        Put("partition.bin", fx.partition);
        Put("b/partition.bin", fx.partition);
        Put("product.ini", fx.productIni);
        Put("b/product.ini", fx.productIni);
        Put("ap_imagefs.img", Bytes(8, 1));
        Put("b/ap_imagefs.img", Bytes(8, 1));
        Put("ap_kernel.bin", Bytes(8, 2));
        Put("combined.bin", fx.Build());
        Put("combined2.bin", fx.Build());
        Bytes badDigest = fx.Build();
        // The digest stands at the end of the image, so this spoils the stored digest and leaves
        // header and blocks whole. The table below therefore expects only Download to refuse
        // bad_digest.bin.
        badDigest.back() ^= 1;
        Put("bad_digest.bin", badDigest);
        Bytes noTLoader = fx.Build();
        test::SetHeaderField(noTLoader, combined_offset::kTLoaderLength, 0);
        // The header belongs to the digested bytes. Without a new digest, Download would stop at
        // kCombinedImageInvalid and not reach the load failure this file is for.
        test::ResealDigest(noTLoader);
        Put("no_tloader.bin", noTLoader);
        Put("e/tloader.bin", {});
        // The load address takes bytes 20 to 23 of a TBoot, so 23 bytes are one too few.
        Put("short_tboot.bin", Bytes(23, 3));
        Put("e/partition.bin", {});
    }
    void Put(const std::string& rel, const Bytes& bytes) {
        // Names such as b/partition.bin need their folder before the file can be written.
        fs::create_directories(fs::path(dir.File(rel)).parent_path());
        test::WriteFile(dir.File(rel), bytes);
    }

    test::TempDir dir;
};

TEST_F(BootFileListTest, ChecksAnswerInOrderForEachTask) {
    const std::vector<std::string> separate = {"tloader.bin", "tboot.bin", "partition.bin",
                                               "product.ini", "ap_kernel.bin"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> files = separate;
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    // Swaps a file in place, so the rest of the list and its order stay as in the accepted case.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::vector<std::string> files = separate;
        for (std::string& f : files) {
            if (f == from) f = to;
        }
        return files;
    };
    // Common head of the duplicate messages; the name of the kind follows. For a second TBoot that
    // name is TBoot under Download and UBoot under the other two rules.
    const std::string once = "不允许同时选择多个";
    // Several rows hold more than one reason for refusal, to pin which check answers first: "two
    // tloaders" also has a second TBoot, and the TLoader message wins. A second product.ini passes
    // under EraseOrGetInfo, and a second ap_imagefs is refused under Download alone.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        // The one message box per task, empty when the list is accepted.
        std::string download, upload, erase;
        std::string selected;  // a file, "kind X", or empty
    } cases[] = {
        {"accepted", separate, "", "", "", ""},
        {"combined first", {"combined.bin", "ap_kernel.bin"}, "", "", "", ""},
        {"missing file", with({"missing.bin"}), dir.File("missing.bin") + "不存在！",
         dir.File("missing.bin") + "不存在！", dir.File("missing.bin") + "不存在！", "missing.bin"},
        {"two combined",
         {"combined.bin", "combined2.bin", "tloader2.bin"},
         Msg(msg::kOneCombinedImageOnly),
         Msg(msg::kOneCombinedImageOnly),
         Msg(msg::kOneCombinedImageOnly),
         "kind Combined"},
        {"two tloaders", with({"tloader2.bin", "tboot2.bin"}), once + "TLoader", once + "TLoader",
         once + "TLoader", "kind TLoader"},
        {"two tboots", with({"tboot2.bin", "b/partition.bin"}), once + "TBoot", once + "UBoot",
         once + "UBoot", "kind TBoot"},
        {"two partitions", with({"b/partition.bin", "b/product.ini"}), once + "Partition",
         once + "Partition", once + "Partition", "kind PartitionTable"},
        {"two product.ini", with({"b/product.ini", "b/ap_imagefs.img", "ap_imagefs.img"}),
         once + "product.ini", once + "product.ini", "", "kind ProductIni"},
        {"two imagefs images", with({"b/ap_imagefs.img", "ap_imagefs.img"}), once + "ap_imagefs",
         "", "", "kind ImagefsImage"},
        {"combined not first",
         {"ap_kernel.bin", "combined.bin"},
         Msg(msg::kCombinedImageFirst),
         Msg(msg::kCombinedImageFirst),
         Msg(msg::kCombinedImageFirst),
         "combined.bin"},
        {"combined digest wrong",
         {"bad_digest.bin"},
         Msg(msg::kCombinedImageInvalid),
         "",
         "",
         "bad_digest.bin"},
        {"combined without tloader",
         {"no_tloader.bin"},
         Msg(msg::kCombinedImageLoadFailed),
         Msg(msg::kCombinedImageLoadFailed),
         Msg(msg::kCombinedImageLoadFailed),
         "no_tloader.bin"},
        {"no tboot", replaced("tboot.bin", "ap_imagefs.img"), Msg(msg::kBootFilesNotSelected),
         Msg(msg::kBootFilesNotSelected), Msg(msg::kBootFilesNotSelected), ""},
        {"empty tloader", replaced("tloader.bin", "e/tloader.bin"), Msg(msg::kTLoaderLoadFailed),
         Msg(msg::kTLoaderLoadFailed), Msg(msg::kTLoaderLoadFailed), "e/tloader.bin"},
        {"short tboot", replaced("tboot.bin", "short_tboot.bin"), Msg(msg::kTBootLoadFailed),
         Msg(msg::kTBootLoadFailed), Msg(msg::kTBootLoadFailed), "short_tboot.bin"},
        {"empty partition", replaced("partition.bin", "e/partition.bin"),
         Msg(msg::kPartitionLoadFailed), Msg(msg::kPartitionLoadFailed),
         Msg(msg::kPartitionLoadFailed), "e/partition.bin"},
    };
    for (const Case& c : cases) {
        const std::pair<ListRules, const std::string*> tasks[] = {
            {ListRules::Download, &c.download},
            {ListRules::Upload, &c.upload},
            {ListRules::EraseOrGetInfo, &c.erase}};
        for (const auto& [rules, message] : tasks) {
            SCOPED_TRACE(std::string(c.what) + " / " + std::to_string(static_cast<int>(rules)));
            std::vector<std::string> files;
            for (const std::string& f : c.files) files.push_back(dir.File(f));
            test::RecordingReporter reporter;
            RecordingSelector selector;
            LoadedImages images;
            ListedFiles listed;
            const Status loaded =
                LoadListedBootFiles(files, rules, images, reporter, &listed, &selector);
            const bool ok = loaded.ok();
            EXPECT_EQ(ok, message->empty());
            if (ok) {
                EXPECT_TRUE(reporter.Messages().empty());
                EXPECT_FALSE(images.tloader.empty());
                EXPECT_FALSE(images.tboot.empty());
                EXPECT_TRUE(images.partitionTable.Loaded());
                continue;
            }
            EXPECT_EQ(reporter.Messages(), std::vector<std::string>{*message});
            // Every file here is readable: what is refused is what the files hold.
            EXPECT_EQ(loaded.fault(), Fault::BadInput);
            EXPECT_EQ(loaded.failure().text, *message);
            // Holds at most one entry. A plain name gets the folder in front, a "kind X" text is
            // compared as it stands, and an empty one means that no row may be selected, as for a
            // list without a TBoot.
            std::vector<std::string> selected;
            if (!c.selected.empty()) {
                selected.push_back(c.selected.starts_with("kind ") ? c.selected
                                                                   : dir.File(c.selected));
            }
            EXPECT_EQ(selector.selected, selected);
        }
    }
}

TEST_F(BootFileListTest, SortingKeepsListOrderAndStopsAtTheFirstRefusedFile) {
    test::RecordingReporter reporter;
    const std::vector<std::string> files = {dir.File("ap_kernel.bin"), dir.File("combined.bin"),
                                            dir.File("ap_imagefs.img"), dir.File("tboot.bin")};
    const Result<ListedFiles> listed = SortListedFiles(files, reporter, nullptr);
    ASSERT_TRUE(listed);
    // The imagefs image goes into two lists, images and imagefsImage, while the combined image and
    // the TBoot stay out of images.
    EXPECT_EQ(listed->images, (std::vector<std::string>{files[0], files[2]}));
    EXPECT_EQ(listed->imagefsImage, std::vector<std::string>{files[2]});
    EXPECT_EQ(listed->combined, std::vector<std::string>{files[1]});
    // Counted from 1: combined.bin is at index 1, so its position is 2.
    EXPECT_EQ(listed->combinedPosition, 2);

    // The check sees each file after the existence test, in list order, and its refusal ends
    // the sorting there.
    std::vector<std::string> seen;
    const auto refuseTBoot = [&](const std::string& path, ImageKind kind) -> Status {
        // Recorded before the verdict, so the refused file shows up in seen too.
        seen.push_back(path);
        if (kind == ImageKind::TBoot) return Fail(Fault::BadInput, "no TBoot");
        return {};
    };
    // The missing file stands after the refused TBoot, so a sort that went on would meet it; the
    // failure text must still be the check's own.
    const std::vector<std::string> withMissing = {files[0], files[3], dir.File("missing.bin")};
    const Result<ListedFiles> refused =
        SortListedFiles(withMissing, reporter, nullptr, refuseTBoot);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().text, "no TBoot");
    EXPECT_EQ(seen, (std::vector<std::string>{files[0], files[3]}));
    EXPECT_TRUE(reporter.Messages().empty());
}

}  // namespace
}  // namespace vz
