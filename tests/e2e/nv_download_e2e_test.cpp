// Downloads that rebuild the NV file systems around listed NV files, against the simulated
// device, with the shipped tool scripts, mkfs.jffs2 and vzjffs2x.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "catalogue/message_catalogue.h"
#include "config/scratch_space.h"
#include "fault_text.h"
#include "formats/combined_writer.h"
#include "host_fixture.h"
#include "jobs/device_task.h"
#include "protocol/boot_rom_stage.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Files = std::map<std::string, Bytes>;
using test::Patched;

constexpr std::uint32_t kNvrofsSize = 0x40000;
// Roomy enough for the 0x1A000 random bytes that one test packs into imagefs, which the 0x10000 of
// the shared NV table would not hold.
constexpr std::uint32_t kImagefsSize = 0x100000;

// Matches the beginning of a line only, and is false for an empty log. Checks that something did
// not happen rely on the prefix being spelled as the device logs it.
bool StartsWithAny(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// A recorder that runs a step of the test's own when the job asks its question.
class HookedReporter : public test::RecordingReporter {
  public:
    std::function<void()> onQuestion;

  protected:
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view caption) override {
        // Runs before the base class records the question and answers it, so the hook sees the job
        // halted in the middle of its work. An empty std::function would throw when called, hence
        // the test.
        if (onQuestion) onQuestion();
        return RecordingReporter::OnQuestion(text, icon, caption);
    }
};

// Tests adjust table_, faults_ or product.ini first, then call StartDevice, Download and finally
// DeviceFiles to see what the device ended up with. SetUp does not start the device, so that these
// changes still reach it.
class NvDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(rel_);
        e2e::WriteProgramFolder(program_);
        const char* built = std::getenv("VZ_PROGRAM_DIR");
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // for a device that was never made.
        ASSERT_NE(built, nullptr);
        fs::copy(std::string(built) + "/imagefs_tool", program_ + "/imagefs_tool",
                 fs::copy_options::recursive);
        release_ = e2e::MakeRelease(rel_);
        table_ = e2e::MakeTable({{"nvrofs", 0x0, kNvrofsSize},
                                 {"kernel", kNvrofsSize, 0x10000},
                                 {"imagefs", kNvrofsSize + 0x10000, kImagefsSize}});
        // Replaces the table that MakeRelease wrote, so the file on disk and table_ describe the
        // same layout: kernel at 0x40000, imagefs at 0x50000.
        test::WriteFile(release_.partitionTable, table_);
    }
    void TearDown() override {
        if (device_) device_->Stop();
    }

    // Brings up the simulated device with table_ and faults_ as they are at this moment, then
    // fills the partitions. An ASSERT in here leaves only this helper, not the calling test.
    void StartDevice(const Files& nvrofs, const Files& imagefs = {}) {
        sim::DeviceOptions o;
        o.deviceRoot = root_;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.initialPartitionTable = table_;
        for (const std::string& text : faults_) {
            std::string error;
            EXPECT_TRUE(sim::ParseFaultText(text, o.faults, error)) << error;
        }
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
        // An empty map means that the partition is left as the device set it up, not that it gets
        // an image without files.
        if (!nvrofs.empty()) {
            ASSERT_TRUE(device_->SetPartitionContents("nvrofs", Image("dev_nvrofs.img", nvrofs)));
        }
        if (!imagefs.empty()) {
            ASSERT_TRUE(
                device_->SetPartitionContents("imagefs", Image("dev_imagefs.img", imagefs)));
        }
    }

    // A JFFS2 image of the files, as the device's build makes them.
    Bytes Image(const std::string& name, const Files& files) {
        // The name keeps the source tree and the image of each call apart: "listed.img" gives
        // tree_listed.img and listed.img.
        return test::MakeJffs2Image(dir_.File("tree_" + name), files, dir_.File(name));
    }

    // The files of a partition of the device, unpacked with the shipped extractor script,
    // large files joined again when asked.
    Files DeviceFiles(const char* partition, bool joinLargeFiles = false) {
        const std::string image = dir_.File(std::string("back_") + partition + ".img");
        // The partition must exist in the device's table, as the optional is dereferenced
        // unchecked.
        test::WriteFile(image, *device_->PartitionContents(partition));
        const std::string out = dir_.File(std::string("back_") + partition);
        const std::string tool = program_ + "/imagefs_tool";
        // Starts at a failing value, so a run that sets no status is not taken for a success.
        int status = -1;
        std::string log = test::RunCapture("cd " + test::ShellQuote(tool + "/jffs2_extract") +
                                               " && ./jffs2extract.sh " + test::ShellQuote(out) +
                                               " " + test::ShellQuote(image) + " x.log 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << log;
        if (joinLargeFiles) {
            // The single quotes carry the inner double quotes through the shell, so the script
            // receives them as part of its argument. Only ap_cpuap.bin is named for joining; other
            // files stay as they were unpacked.
            log = test::RunCapture("cd " + test::ShellQuote(tool + "/pack_image") +
                                       " && ./mkjffs2.sh " + test::ShellQuote(out + "/fs_1") +
                                       " '\"merge,imagefs\"' " +
                                       test::ShellQuote(program_ + "/config/product.ini") + " " +
                                       test::ShellQuote(out + "/fs_1/ap_cpuap.bin") + " x.log 2>&1",
                                   &status);
            EXPECT_EQ(status, 0) << log;
        }
        Files files;
        // Looks at the top level only and keys each file by its bare name. A folder that was not
        // unpacked makes the iterator throw, which fails the test.
        for (const auto& entry : fs::directory_iterator(out + "/fs_1")) {
            files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
        }
        return files;
    }

    // The name matters as much as the bytes: the tests expect ap_nvro_0x100.bin to land at offset
    // 0x100 and x_nvro.bin, which has no offset, at 0.
    std::string Member(const std::string& name, const Bytes& bytes) {
        const std::string path = rel_ + "/" + name;
        test::WriteFile(path, bytes);
        return path;
    }

    std::vector<std::string> WithBootFiles(std::vector<std::string> files) const {
        // Includes product.ini, without which a download with NV files is refused. Tests of other
        // lists build theirs by hand.
        std::vector<std::string> all = {release_.tloader, release_.tboot, release_.partitionTable,
                                        release_.productIni};
        all.insert(all.end(), files.begin(), files.end());
        return all;
    }

    bool Download(const std::vector<std::string>& files) {
        DeviceTaskSettings settings;
        settings.programFolder = program_;
        settings.scope.deviceRoot = root_;
        // Kept in a member and assigned before the download begins, so that a question hook can
        // reach the session during the run and a test can inspect it afterwards.
        task_ = std::make_unique<DeviceTask>(reporter_, images_, std::move(settings));
        return task_->Download(files).ok();
    }

    std::vector<std::string> DeviceLog() const { return device_->Log(); }

    // Must stay ahead of the paths below, whose initialisers call it: members are initialised in
    // the order of declaration. For the same reason task_ follows reporter_ and images_, so it is
    // destroyed before the objects it was given.
    test::TempDir dir_;
    std::string root_ = dir_.File("root");
    std::string program_ = dir_.File("program");
    std::string rel_ = dir_.File("rel");
    e2e::Release release_;
    Bytes table_;
    HookedReporter reporter_;
    LoadedImages images_;
    std::vector<std::string> faults_;  // the device's, set before StartDevice
    std::unique_ptr<DeviceTask> task_;
    std::unique_ptr<sim::SimulatedDevice> device_;
};

TEST_F(NvDownloadTest, NvroFilesAloneReadTheDevicesNvrofsBackAndPatchIt) {
    const Bytes nvroall = test::RandomBytes(0x3000, 21);
    const Bytes calibration = test::RandomBytes(0x40, 22);
    const Bytes head = test::RandomBytes(0x10, 23);
    // version.txt is there to show that the image is patched and not replaced: no listed file
    // names it, yet it must survive.
    StartDevice({{"nvroall.bin", nvroall}, {"version.txt", Bytes{'v', '1'}}});

    ASSERT_TRUE(Download(
        WithBootFiles({Member("ap_nvro_0x100.bin", calibration), Member("x_nvro.bin", head)})))
        << testing::PrintToString(reporter_.Logs());

    EXPECT_TRUE(StartsWithAny(DeviceLog(), "TBoot: compat_read nvrofs"));
    const Files files = DeviceFiles("nvrofs");
    // The patches cover 0x100 to 0x13F and 0 to 0xF. They do not overlap, so the order in which
    // they are applied makes no difference.
    EXPECT_EQ(files.at("nvroall.bin"), Patched(Patched(nvroall, 0x100, calibration), 0, head));
    EXPECT_EQ(files.at("version.txt"), (Bytes{'v', '1'}));
    EXPECT_THAT(reporter_.Texts(test::RecordingReporter::Event::Kind::Question),
                ElementsAre(Msg(msg::kAskDownloadNvro)));
    // One loader run serves both sessions: the read-back leaves TBoot ready.
    EXPECT_EQ(device_->Loaders().size(), 2u);
}

// EndName uses these values as indexes into its names, so both lists must keep the same order.
enum class JobEnd { Success, DeviceFailure, Stop };

class NvDownloadScratchTest : public NvDownloadTest,
                              public ::testing::WithParamInterface<JobEnd> {};

// The read-back and the rebuilt image live in the job's own folder while it runs, and the
// folder goes with the job however it ends.
TEST_P(NvDownloadScratchTest, TheJobsFolderIsGoneHoweverItEnds) {
    // Has to be set before StartDevice, which parses the faults into the device's options.
    if (GetParam() == JobEnd::DeviceFailure) faults_ = {"reply:write=FAIL FLASH WRITE"};
    StartDevice({{"nvroall.bin", test::RandomBytes(0x800, 24)}});
    std::vector<fs::path> during;
    fs::perms mode{};
    bool rebuiltThere = false;
    // The question comes while the job still runs, so this is the moment to look at its folder.
    // The locals are captured by reference, which holds because the hook is called only during the
    // Download below.
    reporter_.onQuestion = [&] {
        for (const auto& entry : fs::directory_iterator(ScratchRoot(program_))) {
            during.push_back(entry.path());
            // The mask drops bits beyond the plain permissions, so the mode can be compared
            // exactly with owner_all: access for the owner and nobody else.
            mode = fs::status(entry.path()).permissions() & fs::perms::all;
            rebuiltThere = fs::exists(entry.path() / "ap_nvrofs_new" / "ap_nvrofs.img");
        }
        // The stop is requested from inside the question, which is still answered afterwards; the
        // job must then end unsuccessfully all the same.
        if (GetParam() == JobEnd::Stop) StopSession(task_->Session(), StopRequest::ForOwner());
    };

    const bool ok = Download(WithBootFiles({Member("ap_nvro_0x100.bin", Bytes(16, 0x5A))}));
    EXPECT_EQ(ok, GetParam() == JobEnd::Success) << testing::PrintToString(reporter_.Logs());

    // Fatal, because during[0] is read below. It also shows that the hook ran and that the job
    // used a single folder.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(rebuiltThere);
    EXPECT_EQ(mode, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(during[0]));
    EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
}

std::string EndName(const ::testing::TestParamInfo<JobEnd>& info) {
    // Indexed by the enum's value, so JobEnd::Stop, 2, gives "Stop". The names become part of the
    // test names and must be unique and free of spaces.
    constexpr const char* kNames[] = {"Success", "DeviceFailure", "Stop"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, NvDownloadScratchTest,
                         ::testing::Values(JobEnd::Success, JobEnd::DeviceFailure, JobEnd::Stop),
                         EndName);

TEST_F(NvDownloadTest, AListedImageIsRebuiltWithoutReadingTheDevice) {
    // The device's own nvroall.bin is a plain 0x11 fill, so a result patched from it instead of
    // from the listed image could not match.
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}});
    const Bytes listed = test::RandomBytes(0x2000, 31);
    const std::string ready =
        Member("ap_nvrofs.img", Image("listed.img", {{"nvroall.bin", listed}}));
    const Bytes calibration = test::RandomBytes(0x20, 32);

    ASSERT_TRUE(Download(WithBootFiles({ready, Member("ap_nvro_0x80.bin", calibration)})))
        << testing::PrintToString(reporter_.Logs());

    // The prefix names no partition, so a read-back of imagefs would fail this too.
    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot: compat_read"));
    EXPECT_EQ(DeviceFiles("nvrofs").at("nvroall.bin"), Patched(listed, 0x80, calibration));
}

TEST_F(NvDownloadTest, ACombinedImagesNvrofsIsRebuiltAndReplacesItsEntry) {
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}});
    const Bytes inner = test::RandomBytes(0x1800, 41);
    const std::string nvrofs =
        Member("ap_nvrofs.img", Image("inner.img", {{"nvroall.bin", inner}}));
    std::vector<MergeRow> rows;
    for (const std::string& file : {release_.tloader, release_.tboot, release_.partitionTable,
                                    release_.productIni, release_.kernel, nvrofs}) {
        rows.push_back({file, true});
    }
    const std::string combined = dir_.File("all.img");
    // The build gets its own LoadedImages, so nothing it loads is left in images_ for the download
    // under test.
    LoadedImages scratch;
    NullReporter quiet;
    ASSERT_TRUE(
        BuildCombinedImage(rows, combined, "KT48-E2E", "V1", program_, scratch, quiet).written);
    // With the file gone, the download can take nvrofs only from inside the combined image. This
    // must come after the build, which reads it.
    fs::remove(nvrofs);
    const Bytes calibration = test::RandomBytes(0x30, 42);

    // The combined image already holds the boot files and product.ini, so the list is not passed
    // through WithBootFiles.
    ASSERT_TRUE(Download({combined, Member("ap_nvro_0x200.bin", calibration)}))
        << testing::PrintToString(reporter_.Logs());

    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot: compat_read"));
    EXPECT_EQ(DeviceFiles("nvrofs").at("nvroall.bin"), Patched(inner, 0x200, calibration));
    // The rest of the combined image must still be written: the kernel lands at 0x800 in an
    // otherwise erased partition.
    EXPECT_EQ(*device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
}

TEST_F(NvDownloadTest, ImagefsMembersPatchTheNvContainersAndKeepLargeFilesWhole) {
    // Turns splitting on with pieces of 0x8000 bytes. The 0x1A000 bytes of ap_cpuap.bin exceed
    // three pieces, 0x18000, by 0x2000.
    test::WriteFile(release_.productIni,
                    "[imagefs]\r\nlargefile_split_enable=yes\r\nlargefile_split_size=0x8000\r\n");
    const Bytes nvrw = test::RandomBytes(0x800, 51), nvrwo = test::RandomBytes(0x600, 52);
    // The ten bytes of ap_cpuap.bin on the device are to be replaced as a whole, while the two NV
    // containers are patched in place.
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}},
                {{"nvrwall.bin", nvrw}, {"nvrwoall.bin", nvrwo}, {"ap_cpuap.bin", Bytes(10, 1)}});
    const Bytes rw = test::RandomBytes(0x20, 53), rwo = test::RandomBytes(0x10, 54);
    // Larger than the piece size and an erase block: the packer stores it in pieces.
    const Bytes cpuap = test::RandomBytes(0x1A000, 55);

    ASSERT_TRUE(
        Download(WithBootFiles({Member("ap_nvrw_0x40.bin", rw), Member("ap_nvrwo_0x8.bin", rwo),
                                Member("ap_cpuap.bin", cpuap)})))
        << testing::PrintToString(reporter_.Logs());

    EXPECT_TRUE(StartsWithAny(DeviceLog(), "TBoot: compat_read imagefs"));
    // No nvro file was listed: the question is not asked.
    EXPECT_THAT(reporter_.Texts(test::RecordingReporter::Event::Kind::Question), IsEmpty());
    // Joined before comparing, since ap_cpuap.bin is stored in pieces and would not equal the
    // listed file otherwise.
    const Files files = DeviceFiles("imagefs", true);
    EXPECT_EQ(files.at("nvrwall.bin"), Patched(nvrw, 0x40, rw));
    EXPECT_EQ(files.at("nvrwoall.bin"), Patched(nvrwo, 0x8, rwo));
    EXPECT_EQ(files.at("ap_cpuap.bin"), cpuap);
}

// The device holds another table and the user lets it erase: the read-back then finds nothing
// of the old nvrofs image to patch, and the download ends saying so.
TEST_F(NvDownloadTest, AReadBackThatFindsThePartitionsErasedEndsWithItsReason) {
    // Changes only what the device will hold; partition.bin keeps the layout from SetUp. The
    // kernel's size differs, 0x20000 against 0x10000, while nvrofs has the same place and size in
    // both, and yet it counts as erased.
    table_ = e2e::MakeTable({{"nvrofs", 0x0, kNvrofsSize},
                             {"kernel", kNvrofsSize, 0x20000},
                             {"imagefs", kNvrofsSize + 0x20000, kImagefsSize}});
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}});

    EXPECT_FALSE(Download(WithBootFiles({release_.kernel, Member("ap_nvro_0x10.bin", {1, 2})})));

    EXPECT_THAT(reporter_.Logs(),
                Contains(MsgF(msg::kNvPartitionErasedAtTableComparison, "nvrofs")));
    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot: compat_read nvrofs"));
    // The kernel was listed as well, and it must not be written either once the NV part cannot be
    // done.
    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot: compat_write"));
}

TEST_F(NvDownloadTest, NoToTheCalibrationQuestionWritesNothing) {
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}});
    // Taken before the download, to compare with the partition afterwards.
    const Bytes before = *device_->PartitionContents("nvrofs");
    reporter_.answer = false;

    EXPECT_FALSE(Download(WithBootFiles({release_.kernel, Member("ap_nvro_0x10.bin", {1, 2})})));
    EXPECT_EQ(reporter_.Logs().back(), Msg(msg::kCalibrationQuestionDeclined));

    EXPECT_THAT(reporter_.Texts(test::RecordingReporter::Event::Kind::Question),
                ElementsAre(Msg(msg::kAskDownloadNvro)));
    // Texts gives only the wording, so the icon is read from the events, where a question's value
    // holds it.
    for (const auto& e : reporter_.Events()) {
        if (e.kind == test::RecordingReporter::Event::Kind::Question) {
            EXPECT_EQ(e.value, static_cast<int>(MessageIcon::Warning));
        }
    }
    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot: compat_write"));
    EXPECT_EQ(*device_->PartitionContents("nvrofs"), before);
    // The session can still be asked because task_ outlives the download.
    EXPECT_TRUE(task_->Session().services.events.protocolProcess.IsSet());
}

TEST_F(NvDownloadTest, NvFilesWithoutProductIniEndBeforeAnythingIsWritten) {
    StartDevice({{"nvroall.bin", Bytes(0x100, 0x11)}});
    // Listed by hand, because WithBootFiles would add the very product.ini whose absence is
    // tested.
    EXPECT_FALSE(Download({release_.tloader, release_.tboot, release_.partitionTable,
                           Member("ap_nvro_0x10.bin", {1, 2})}));
    EXPECT_THAT(reporter_.Messages(), ElementsAre("必须选择product.ini!"));
    // The bare prefix covers every kind of TBoot line, so the refusal has to come before TBoot
    // does any logged work.
    EXPECT_FALSE(StartsWithAny(DeviceLog(), "TBoot:"));
    EXPECT_THAT(reporter_.ProgressValues(), Not(Contains(100)));
}

}  // namespace
}  // namespace vz
