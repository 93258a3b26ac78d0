// Runs the rebuilds with the shipped tool scripts, vzjffs2x and mkfs.jffs2 in a scratch program
// folder; the results are unpacked again with vzjffs2x and compared byte for byte.

#include "jobs/nv_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "jobs/tool_runner.h"
#include "support/combined_fixture.h"
#include "support/jffs2_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Patched;
using test::ReadFile;
using test::RecordingReporter;
using test::TempDir;
using test::WriteFile;

// Compares whole lines; a text that is only part of a line is not found.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Gives each test its own copy of the tools below a temporary folder, so a test may delete or
// replace a script without harm to the built program or to other tests. Inputs, the job's folder
// and unpacked results lie in separate folders there.
class NvRebuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* built = std::getenv("VZ_PROGRAM_DIR");
        // A fatal failure in SetUp also keeps the test body from running. Without the stop, the
        // next line would build a string from a null pointer, which is undefined.
        ASSERT_NE(built, nullptr);
        fs::copy(std::string(built) + "/imagefs_tool", program() + "/imagefs_tool",
                 fs::copy_options::recursive);
        fs::create_directories(program() + "/config");
        fs::create_directories(input());
        fs::create_directories(work());
    }

    const std::string& program() const { return dir_.path(); }
    // The job's own folder, as a session's scratch space gives it: below the program folder.
    std::string work() const { return dir_.File("scratch/job"); }
    NvWorkFolders folders() const { return {program(), work()}; }
    std::string input() const { return dir_.File("input"); }

    // A file in the input folder, as the download plan lists it.
    tag_downloaditem Member(const std::string& name, const Bytes& bytes) const {
        WriteFile(input() + "/" + name, bytes);
        return MakeDownloadItem(input() + "/" + name);
    }

    // The file goes into the job's folder, not into the program's config folder. An empty argument
    // leaves the section there without any keys, which is how the tests ask for a rebuild without
    // splitting.
    void WriteProductIni(const std::string& imagefsSection) const {
        WriteFile(work() + "/product.ini", "[imagefs]\n" + imagefsSection);
    }

    // A JFFS2 image in the input folder holding the given files.
    std::string MakeImage(const std::string& name, const std::map<std::string, Bytes>& files) {
        const std::string image = input() + "/" + name;
        // The tree folder carries the image's name, so images of different names made in one test
        // do not mix their files.
        test::MakeJffs2Image(dir_.File("tree_" + name), files, image, "--pad");
        return image;
    }

    // Unpacks image with vzjffs2x; every file by name.
    std::map<std::string, Bytes> Unpack(const std::string& image) {
        // The counter gives every call a new folder, so files left by an earlier unpacking cannot
        // pass for results of this one.
        const std::string out = dir_.File("check_" + std::to_string(unpacked_++));
        int status = -1;
        // 2>&1 puts the tool's error text into the log too, which the check below prints when the
        // status is not 0.
        const std::string log = test::RunCapture(
            test::ShellQuote(program() + "/imagefs_tool/jffs2_extract/vzjffs2x") + " " +
                test::ShellQuote(image) + " " + test::ShellQuote(out) + " 2>&1",
            &status);
        // This has to be EXPECT: the fatal ASSERT forms return without a value and do not compile
        // in a function that returns a map.
        EXPECT_EQ(status, 0) << log;
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::directory_iterator(out)) {
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
        }
        return files;
    }

    // Runs the two steps in the order a job needs: first the old image is placed in the job's
    // folder, then the rebuild finds it there by the name the first step returned. A failure of
    // either gives nullopt, with the reason left in reporter_. The empty argument means no
    // combined image is offered.
    std::optional<tag_downloaditem> Rebuild(NvFileSystem fileSystem, const std::string& listed,
                                            const NvMemberFiles& files) {
        const auto old = PlaceOldNvImage(fileSystem, work(), listed, "", reporter_);
        if (!old) return std::nullopt;
        // The image was listed as a file, so there is no need to fetch it from the device.
        EXPECT_FALSE(old->readBackNeeded);
        return RebuildNvImage(fileSystem, folders(), old->name, files, reporter_).optional();
    }

    TempDir dir_;
    RecordingReporter reporter_;
    int unpacked_ = 0;
};

TEST_F(NvRebuildTest, PatchWritesEachMemberAtTheOffsetOfItsName) {
    const Bytes base = test::RandomBytes(256, 1);
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t at;
    };
    // The container has 0x100 bytes. A name without a number means offset 0; otherwise the offset
    // is the hexadecimal number at the end of the name.
    const Case cases[] = {
        {"ap_nvro.bin", 4, 0},          {"ap_nvro_0x10.bin", 8, 0x10},
        {"ap_nvro_0xF8.bin", 8, 0xF8},   // ends exactly at the end
        {"ap_nvro_0xFC.bin", 12, 0xFC},  // runs past the end: the container grows
        {"ap_nvro_0x40.bin", 0, 0x40},   // empty: nothing written
    };
    const std::string container = input() + "/nvroall.bin";
    WriteFile(container, base);
    Bytes expected = base;
    std::vector<tag_downloaditem> items;
    std::uint32_t seed = 10;
    for (const auto& c : cases) {
        // A new seed for each member gives each its own bytes, so a member written at another's
        // place shows up in the comparison.
        const Bytes bytes = test::RandomBytes(c.size, seed++);
        items.push_back(Member(c.name, bytes));
        EXPECT_EQ(items.back().address, c.at) << c.name;
        // The order counts because two members overlap: the one at 0xF8 fills 0xF8 to 0xFF, then
        // the one at 0xFC overwrites the last four of those bytes. The expected bytes are
        // therefore patched in list order, as the function must do it.
        expected = Patched(expected, c.at, bytes);
    }
    ASSERT_TRUE(PatchImagesIntoFile(container, items, reporter_));
    EXPECT_EQ(ReadFile(container), expected);
    // 0xFC plus 12 bytes is 0x108, so the file grew by 8 bytes and no more.
    EXPECT_EQ(ReadFile(container).size(), 0x108u);
    EXPECT_TRUE(reporter_.Messages().empty());
}

TEST_F(NvRebuildTest, PatchRefusesMissingFilesAndMembersThatShrank) {
    const std::string container = input() + "/nvroall.bin";
    const auto member = Member("ap_nvro_0x4.bin", {1, 2, 3, 4});

    EXPECT_FALSE(PatchImagesIntoFile(input() + "/missing.bin", {member}, reporter_));
    // 2 is the system's error number for a file that does not exist. The message for a container
    // carries it; the one for a member, below, does not.
    EXPECT_EQ(reporter_.Messages().back(), "Open " + input() + "/missing.bin fail! Last error=2");

    WriteFile(container, Bytes(16, 0xEE));
    // The container exists from here on, so the remaining refusals are due to the member alone.
    tag_downloaditem gone = member;
    gone.path = input() + "/gone.bin";
    EXPECT_FALSE(PatchImagesIntoFile(container, {gone}, reporter_));
    EXPECT_EQ(reporter_.Messages().back(), "Open " + gone.path + " fail!");

    tag_downloaditem stale = member;
    stale.length = 8;  // the file had 8 bytes when it was listed
    // The member's file still has 4 bytes while the item says 8. Writing what is there would leave
    // half of the member's range old, so the patch is refused.
    EXPECT_FALSE(PatchImagesIntoFile(container, {stale}, reporter_));
    EXPECT_EQ(reporter_.Messages().back(), "Open " + member.path + " fail!");
    // Neither of the two refused patches changed a byte of the container.
    EXPECT_EQ(ReadFile(container), Bytes(16, 0xEE));
}

TEST_F(NvRebuildTest, NvrofsRebuildPatchesNvroallInTheNewImage) {
    WriteProductIni("");
    const Bytes nvroall = test::RandomBytes(0x3000, 2);
    const Bytes other = test::RandomBytes(700, 3);
    const std::string image =
        MakeImage("ap_nvrofs.img", {{"nvroall.bin", nvroall}, {"other.bin", other}});
    const Bytes first = test::RandomBytes(0x20, 4);
    const Bytes second = test::RandomBytes(5, 5);
    NvMemberFiles files;
    // The member at 0x100 comes before the one at 0, so the list need not be sorted by address.
    // Their ranges, 0x100 to 0x11F and 0 to 4, do not touch.
    files.nvro = {Member("ap_nvro_0x100.bin", first), Member("ap_nvro.bin", second)};

    const auto item = Rebuild(NvFileSystem::Nvrofs, image, files);
    ASSERT_TRUE(item) << ::testing::PrintToString(reporter_.Messages())
                      << ::testing::PrintToString(reporter_.Logs());
    // The new image lies in its own folder under the old image's file name, so old and new can
    // exist side by side.
    EXPECT_EQ(item->path, work() + "/ap_nvrofs_new/ap_nvrofs.img");
    EXPECT_EQ(item->partition, "nvrofs");
    // The length has to be that of the newly packed file; the old image's length may differ.
    EXPECT_EQ(item->length, fs::file_size(item->path));
    EXPECT_EQ(reporter_.Logs().front(), "正在合成文件系统文件ap_nvrofs.img,请稍等......");

    const auto unpacked = Unpack(item->path);
    EXPECT_EQ(unpacked.at("nvroall.bin"), Patched(Patched(nvroall, 0x100, first), 0, second));
    // A file that no member concerns goes through unpacking and packing unchanged.
    EXPECT_EQ(unpacked.at("other.bin"), other);
}

TEST_F(NvRebuildTest, NvrofsTreeWithoutNvroallGetsAnErasedOneOrTheListedOne) {
    WriteProductIni("");
    const Bytes patch = test::RandomBytes(16, 6);
    const Bytes listed = test::RandomBytes(0x800, 7);
    for (bool withListed : {false, true}) {
        SCOPED_TRACE(withListed);
        // Each round uses its own image name, which also keeps the trees apart. The tree holds
        // only readme.txt, so nvroall.bin has to come from somewhere else.
        const std::string image =
            MakeImage(withListed ? "b.img" : "a.img", {{"readme.txt", Bytes{'x'}}});
        // Made anew in each round, so nvroall is empty unless this round sets it.
        NvMemberFiles files;
        files.nvro = {Member("ap_nvro_0x10.bin", patch)};
        if (withListed) {
            WriteFile(input() + "/nvroall.bin", listed);
            files.nvroall = input() + "/nvroall.bin";
        }
        const auto item = Rebuild(NvFileSystem::Nvrofs, image, files);
        ASSERT_TRUE(item) << ::testing::PrintToString(reporter_.Logs());
        // The packer writes the old image's name.
        EXPECT_EQ(FileNameOf(item->path), withListed ? "b.img" : "a.img");
        // Without a listed file the base is 0xD8000 bytes of 0xFF. With one it is that file at its
        // own size of 0x800, not filled up to the larger size. In both, bytes 0x10 to 0x1F then
        // come from the patch.
        const Bytes base = withListed ? listed : Bytes(0xD8000, 0xFF);
        EXPECT_EQ(Unpack(item->path).at("nvroall.bin"), Patched(base, 0x10, patch));
    }
}

TEST_F(NvRebuildTest, LinksInTheUnpackedTreeAreNeverWrittenThrough) {
    WriteProductIni("");
    const std::string outside = dir_.File("outside.bin");
    WriteFile(outside, Bytes(32, 0x11));
    const std::string tree = dir_.File("tree_link");
    fs::create_directories(tree);
    // The link bears the very name the rebuild patches. Opening it for writing would follow it and
    // change outside.bin.
    fs::create_symlink(outside, tree + "/nvroall.bin");
    const std::string image = input() + "/ap_nvrofs.img";
    // The tree is packed directly because MakeImage takes only plain files with their bytes.
    ASSERT_EQ(test::PackJffs2(tree, image), 0);
    NvMemberFiles files;
    files.nvro = {Member("ap_nvro.bin", {1, 2, 3})};

    const auto item = Rebuild(NvFileSystem::Nvrofs, image, files);
    ASSERT_TRUE(item) << ::testing::PrintToString(reporter_.Logs());
    EXPECT_EQ(ReadFile(outside), Bytes(32, 0x11));
    // A link does not count as an existing container: a new erased one takes its place and gets
    // the three bytes at offset 0.
    EXPECT_EQ(Unpack(item->path).at("nvroall.bin"), Patched(Bytes(0xD8000, 0xFF), 0, {1, 2, 3}));
}

TEST_F(NvRebuildTest, ImagefsRebuildPatchesBothContainersAndSplitsOnlyOnExactYes) {
    const Bytes nvrw = test::RandomBytes(0x400, 8);
    const Bytes nvrwo = test::RandomBytes(0x200, 9);
    const Bytes cpuap = test::RandomBytes(2500, 10);
    const Bytes extra = test::RandomBytes(33, 11);
    const Bytes rwPatch = test::RandomBytes(16, 12);
    const Bytes rwoPatch = test::RandomBytes(3, 13);
    // The second round differs only in the capital letter, which is enough to leave the large file
    // whole.
    for (const char* enable : {"yes", "Yes"}) {
        SCOPED_TRACE(enable);
        WriteProductIni(std::string("largefile_split_enable=") + enable +
                        "\nlargefile_split_size=1024\n");
        const std::string image =
            MakeImage(std::string(enable) + ".img",
                      {{"nvrwall.bin", nvrw}, {"nvrwoall.bin", nvrwo}, {"ap_cpuap.bin", cpuap}});
        NvMemberFiles files;
        files.nvrw = {Member("ap_nvrw_0x20.bin", rwPatch)};
        files.nvrwo = {Member("ap_nvrwo.bin", rwoPatch)};
        files.imagefsOther = {Member("extra.bin", extra)};

        // Cleared in each round, so the log line looked for below cannot come from the round
        // before.
        reporter_.Clear();
        const auto item = Rebuild(NvFileSystem::Imagefs, image, files);
        ASSERT_TRUE(item) << ::testing::PrintToString(reporter_.Messages())
                          << ::testing::PrintToString(reporter_.Logs());
        EXPECT_EQ(item->partition, "imagefs");
        // The line is logged in both rounds, so it does not tell whether a file was really split.
        // It also says ap_imagefs.img although the images are named yes.img and Yes.img.
        EXPECT_TRUE(Contains(reporter_.Logs(), "开始拆分ap_imagefs.img,请稍等......"));

        auto unpacked = Unpack(item->path);
        EXPECT_EQ(unpacked.at("nvrwall.bin"), Patched(nvrw, 0x20, rwPatch));
        EXPECT_EQ(unpacked.at("nvrwoall.bin"), Patched(nvrwo, 0, rwoPatch));
        // extra.bin was not in the old image; files of this list are added as whole files, not
        // patched into a container.
        EXPECT_EQ(unpacked.at("extra.bin"), extra);
        if (std::string(enable) == "yes") {
            // The pieces replace the large file; keeping both would store its content twice.
            EXPECT_FALSE(unpacked.count("ap_cpuap.bin"));
            Bytes joined;
            // 2500 bytes at 1024 a piece give 1024, 1024 and 452 bytes, numbered from 000. Joined
            // in that order they must be the original again. at() throws if a piece is missing.
            for (const char* piece : {"ap_cpuap.bin.000", "ap_cpuap.bin.001", "ap_cpuap.bin.002"}) {
                const Bytes& bytes = unpacked.at(piece);
                joined.insert(joined.end(), bytes.begin(), bytes.end());
            }
            EXPECT_EQ(joined, cpuap);
        } else {
            EXPECT_EQ(unpacked.at("ap_cpuap.bin"), cpuap);
        }
    }
}

TEST_F(NvRebuildTest, ImagefsMissingPiecesEndWithoutImage) {
    WriteProductIni("");
    // This image has the nvrwo container but not the nvrw one that the member needs. Unlike
    // nvroall.bin in an nvrofs tree, a missing nvrwall.bin is not made up from erased bytes: the
    // rebuild ends.
    const std::string noNvrw = MakeImage("a.img", {{"nvrwoall.bin", Bytes(64, 0)}});
    NvMemberFiles files;
    files.nvrw = {Member("ap_nvrw.bin", {1})};
    EXPECT_FALSE(Rebuild(NvFileSystem::Imagefs, noNvrw, files));
    EXPECT_EQ(reporter_.Logs().back(), "nvrwall.bin not exist");

    const std::string whole =
        MakeImage("b.img", {{"nvrwall.bin", Bytes(64, 0)}, {"nvrwoall.bin", Bytes(64, 0)}});
    files.imagefsOther = {Member("extra.bin", {7})};
    // The file disappears after it was listed, so the item is complete but the copy into the tree
    // fails.
    fs::remove(files.imagefsOther[0].path);
    EXPECT_FALSE(Rebuild(NvFileSystem::Imagefs, whole, files));
    EXPECT_EQ(reporter_.Messages().back(), "Open " + files.imagefsOther[0].path + " fail!");
    // The folder for the new image does not exist, so neither rebuild got as far as leaving output
    // there.
    EXPECT_FALSE(fs::exists(work() + "/ap_imagefs_new"));
}

TEST_F(NvRebuildTest, ToolFailuresGiveTheirMessageAndNoImage) {
    WriteProductIni("");
    const std::string image = MakeImage("ap_nvrofs.img", {{"nvroall.bin", Bytes(64, 0)}});
    NvMemberFiles files;
    files.nvro = {Member("ap_nvro.bin", {1, 2})};

    fs::remove(program() + "/imagefs_tool/jffs2_extract/jffs2extract.sh");
    EXPECT_FALSE(Rebuild(NvFileSystem::Nvrofs, image, files));
    const auto messages = reporter_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The shell's own error text for status 2 comes first, then the message that names the failed
    // tool.
    EXPECT_EQ(messages[0], ShellErrorText(2));
    EXPECT_EQ(messages[1], "execute jffs2_extract.exe error!");

    // The unpacking script is put back so that the second rebuild gets past it and fails in the
    // packer.
    fs::copy(
        std::string(std::getenv("VZ_PROGRAM_DIR")) + "/imagefs_tool/jffs2_extract/jffs2extract.sh",
        program() + "/imagefs_tool/jffs2_extract/jffs2extract.sh");
    const std::string packer = program() + "/imagefs_tool/pack_image/mkjffs2.sh";
    WriteFile(packer, "#!/bin/sh\nexit 3\n");
    fs::permissions(packer, fs::perms::owner_all);
    reporter_.Clear();
    EXPECT_FALSE(Rebuild(NvFileSystem::Nvrofs, image, files));
    // Here one message is expected, without a shell error text before it, unlike the missing
    // script above.
    EXPECT_EQ(reporter_.Messages(), std::vector<std::string>{"execute mkjffs2.exe error!"});
    EXPECT_FALSE(fs::exists(work() + "/ap_nvrofs_new/ap_nvrofs.img"));
}

TEST_F(NvRebuildTest, OldImageComesOutOfTheCombinedImageUnderItsEntryName) {
    WriteProductIni("");
    const Bytes nvroall = test::RandomBytes(0x100, 14);
    const Bytes jffs2 = ReadFile(MakeImage("x.img", {{"nvroall.bin", nvroall}}));
    auto fixture = test::CombinedFixture::Typical();
    // The partition is written in capitals and the file name does not contain nvrofs, so the entry
    // can only be found by its partition, with letter case ignored.
    fixture.entries[1] = {"nv_other.img", "NVROFS", jffs2, 0x100, "jffs2"};
    const std::string combined = input() + "/all.bin";
    WriteFile(combined, fixture.Build());

    // The listed path is empty, so the combined image is the only source.
    const auto old = PlaceOldNvImage(NvFileSystem::Nvrofs, work(), "", combined, reporter_);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->readBackNeeded);
    EXPECT_EQ(old->name, "nv_other.img");
    // The entry's data is copied out exactly, without its neighbours in the combined image.
    EXPECT_EQ(ReadFile(work() + "/ap_nvrofs_old/nv_other.img"), jffs2);
    NvMemberFiles files;
    files.nvro = {Member("ap_nvro_0x8.bin", {9, 9})};
    const auto item = RebuildNvImage(NvFileSystem::Nvrofs, folders(), old->name, files, reporter_);
    ASSERT_TRUE(item) << ::testing::PrintToString(reporter_.Logs());
    // Only bytes 8 and 9 change, both to 9.
    EXPECT_EQ(Unpack(item->path).at("nvroall.bin"), Patched(nvroall, 8, {9, 9}));

    // No imagefs entry in it: the partition has to be read back.
    const auto imagefs = PlaceOldNvImage(NvFileSystem::Imagefs, work(), "", combined, reporter_);
    ASSERT_TRUE(imagefs);
    EXPECT_TRUE(imagefs->readBackNeeded);
}

TEST_F(NvRebuildTest, OldImageMustBeThereAndHaveAPlainName) {
    NvMemberFiles files;
    EXPECT_FALSE(
        RebuildNvImage(NvFileSystem::Nvrofs, folders(), "ap_nvrofs.img", files, reporter_));
    // The folder is named in full because nothing was placed there: a rebuild needs
    // PlaceOldNvImage, or a read from the device, to come first.
    EXPECT_EQ(reporter_.Logs().back(), work() + "/ap_nvrofs_old/ap_nvrofs.img not exist!");

    // A name is joined to a folder path, so each of these would lead out of the folder, name the
    // folder's parent, name the folder itself or reach into a subfolder. All are refused with the
    // name in the message, before any look for the file.
    for (const char* name : {"../ap_nvrofs.img", "..", "", "a/b.img"}) {
        reporter_.Clear();
        EXPECT_FALSE(RebuildNvImage(NvFileSystem::Imagefs, folders(), name, files, reporter_));
        EXPECT_EQ(reporter_.Messages(), std::vector<std::string>{MsgF(msg::kUnusableName, name)})
            << name;
    }

    // With neither a listed file nor a combined image the call still succeeds. It answers with the
    // usual name and creates the old-image folder, so the partition's content can be read back to
    // that place.
    const auto old = PlaceOldNvImage(NvFileSystem::Imagefs, work(), "", "", reporter_);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->readBackNeeded);
    EXPECT_EQ(old->name, "ap_imagefs.img");
    EXPECT_TRUE(fs::is_directory(NvOldFolder(work(), NvFileSystem::Imagefs)));
}

}  // namespace
}  // namespace vz
