// The upload job against the simulated device, with the shipped tool scripts and a real JFFS2
// image made by mkfs.jffs2 in the device's flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "config/scratch_space.h"
#include "host_fixture.h"
#include "jobs/device_task.h"
#include "jobs/upload_job.h"
#include "protocol/boot_rom_stage.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using e2e::HasLine;
using e2e::LineIndex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Tree = std::map<std::string, Bytes>;

// Runs the upload job end to end against a simulated device and checks what it leaves behind. The
// fixture builds a program folder, a release and a partition table in a temporary folder. A test
// then starts the device, usually fills a partition, and hands Run a request for either a single
// read or an NV backup. Results are judged from outside, by the files in the output folder, the
// recorded log lines and messages, and in one case the device's own log. StartDevice has to come
// before Run, and partition contents are set between the two.
constexpr std::uint32_t kNvrofsSize = 0x20000;
constexpr const char* kUnpackStart = "开始拆分,请稍等......";
constexpr const char* kUnpackDone = "拆分完成！";

class UploadJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected log lines and messages are partly Chinese literals, so the language is
        // fixed before anything is reported.
        SetLanguage(Language::Chinese);
        root_ = dir_.File("root");
        program_ = dir_.File("program");
        fs::create_directories(root_);
        fs::create_directories(dir_.File("rel"));
        fs::create_directories(out());
        // The program folder has to exist before the real tool scripts are copied into it below.
        e2e::WriteProgramFolder(program_);
        const char* built = std::getenv("VZ_PROGRAM_DIR");
        // Building a path from a null pointer is undefined, so a missing VZ_PROGRAM_DIR ends the
        // setup here with a clear failure.
        ASSERT_NE(built, nullptr);
        fs::copy(fs::path(built) / "imagefs_tool", program_ + "/imagefs_tool",
                 fs::copy_options::recursive);
        release_ = e2e::MakeRelease(dir_.File("rel"));
        // The partitions lie back to back: nvrofs ends at 0x20000 where cpuap starts, cpuap ends
        // at 0x28000, imagefs at 0x48000. An offset error in a read would therefore fetch a
        // neighbour's bytes instead of failing on a gap.
        table_ = e2e::MakeTable({{"nvrofs", 0, kNvrofsSize},
                                 {"cpuap", 0x20000, 0x8000},
                                 {"imagefs", 0x28000, 0x20000},
                                 {"kernel", 0x48000, 0x10000}});
        // Replaces the table MakeRelease wrote. The same bytes go to the device in StartDevice, so
        // host and device agree on where a partition lies.
        test::WriteFile(release_.partitionTable, table_);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed before a device was created, hence the null check.
        if (device_) device_->Stop();
    }

    // Returns void because ASSERT_TRUE leaves the function with a bare return. Faults have to be
    // given here, since they are handed over when the device is constructed.
    void StartDevice(sim::Faults faults = {}) {
        sim::DeviceOptions o;
        // Must be the folder that Run puts into the task's scope, otherwise the task would look
        // for the device somewhere else.
        o.deviceRoot = root_;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.uploadPacketSize = 0x1000;
        o.initialPartitionTable = table_;
        o.faults = std::move(faults);
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Packs files, a map from relative path to content, with mkfs.jffs2. The counter gives each
    // call its own tree and image, "tree1" and "tree1.img" first, so leftovers of an earlier call
    // can't get into a later image. The options make the image little-endian and drop the file
    // owners of the build machine.
    Bytes Jffs2(const Tree& files) {
        const std::string tree = dir_.File("tree" + std::to_string(++trees_));
        return test::MakeJffs2Image(tree, files, tree + ".img", "-U -l");
    }

    // The release's boot files followed by files, or files alone.
    bool Run(const UploadJobRequest& request, std::vector<std::string> files = {},
             bool withBootFiles = true) {
        DeviceTaskSettings settings;
        settings.programFolder = program_;
        settings.scope.deviceRoot = root_;
        // The task is kept in a member, so it is still alive when a test looks at the results.
        // Files found gone after Run were removed by the job itself, not by the task's destructor.
        task_ = std::make_unique<DeviceTask>(reporter_, images_, std::move(settings));
        if (withBootFiles) {
            // Held in a local because both iterators given to insert must come from the same
            // vector. The boot files land in front, so a listed product.ini follows them.
            const std::vector<std::string> boot = release_.BootFiles();
            files.insert(files.begin(), boot.begin(), boot.end());
        }
        return RunUploadTask(*task_, files, request).ok();
    }

    // Builds a request that reads length bytes from offset within the partition into output. The
    // mode is left at its default.
    static UploadJobRequest Single(const char* partition, std::uint32_t offset,
                                   std::uint32_t length, const std::string& output) {
        UploadJobRequest r;
        r.read = UploadRequest{partition, offset, length, output, "compat_read"};
        return r;
    }
    // Items name their own output files, but the backup folder is always out(), so a path
    // elsewhere can be used to test the refusal.
    UploadJobRequest Backup(std::vector<NvBackupItem> items) const {
        UploadJobRequest r;
        r.mode = UploadMode::NvBackup;
        r.backupFolder = out();
        r.items = std::move(items);
        return r;
    }

    std::string out() const { return dir_.File("out"); }
    std::string Out(const char* name) const { return out() + "/" + name; }
    std::vector<std::string> Logs() const { return reporter_.Logs(); }

    // Declared first and so destroyed last: the folders outlive the device and the task that work
    // in them.
    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    Bytes table_;
    test::RecordingReporter reporter_;
    LoadedImages images_;
    std::unique_ptr<DeviceTask> task_;
    std::unique_ptr<sim::SimulatedDevice> device_;  // stopped before the task goes
    int trees_ = 0;
};

TEST_F(UploadJobTest, SingleUploadOfAPlainPartitionWritesOnlyTheOutputFile) {
    StartDevice();
    const Bytes cpuap = test::RandomBytes(0x8000, 3);
    ASSERT_TRUE(device_->SetPartitionContents("cpuap", cpuap));

    // Neither end falls on the partition's bounds, and 0x2345 is two packets of 0x1000 plus 0x345,
    // so a short last piece is covered too. The expected bytes run from 0x100 up to, but not
    // including, 0x2445.
    ASSERT_TRUE(Run(Single("cpuap", 0x100, 0x2345, Out("cpuap.bin"))));
    EXPECT_EQ(test::ReadFile(Out("cpuap.bin")),
              Bytes(cpuap.begin() + 0x100, cpuap.begin() + 0x100 + 0x2345));
    EXPECT_FALSE(fs::exists(UploadPartialPath(Out("cpuap.bin"))));
    EXPECT_FALSE(fs::exists(program_ + "/temp"));
    EXPECT_FALSE(fs::exists(program_ + "/temp_extract"));
    EXPECT_THAT(Logs(), Contains(Msg(msg::kUploadSucceeded)));
    EXPECT_THAT(Logs(), Not(Contains(kUnpackStart)));
    EXPECT_EQ(reporter_.Events().back().kind, test::RecordingReporter::Event::Kind::ProgressEnd);
}

TEST_F(UploadJobTest, AFailedReadLeavesNoOutputFile) {
    sim::Faults faults;
    faults.commands.push_back({sim::Command::Read, "FAIL INVALID OFFSET", 1});
    StartDevice(std::move(faults));
    // An older output file is put in place first. It must survive the failed read unchanged, which
    // shows the job doesn't truncate the target before the data has arrived.
    test::WriteFile(Out("cpuap.bin"), std::string("before"));
    EXPECT_FALSE(Run(Single("cpuap", 0, 0x1000, Out("cpuap.bin"))));
    EXPECT_EQ(test::ReadFile(Out("cpuap.bin")), Bytes({'b', 'e', 'f', 'o', 'r', 'e'}));
    EXPECT_FALSE(fs::exists(UploadPartialPath(Out("cpuap.bin"))));
    EXPECT_THAT(Logs(), Contains(Msg(msg::kUploadFailed)));
}

// The name is matched with its letter case: only "nvrofs" is a file system to unpack.
class UploadJobNvrofsTest : public UploadJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadJobNvrofsTest, SingleUploadOfNvrofsIsUnpackedNextToTheOutput) {
    const bool exactName = GetParam();
    StartDevice();
    const Bytes nvroall = test::RandomBytes(5000, 4);
    // Two files, so that unpacking is seen to deliver the whole tree and not just nvroall.bin.
    const Bytes image = Jffs2({{"nvroall.bin", nvroall}, {"other.bin", Bytes(100, 9)}});
    ASSERT_TRUE(device_->SetPartitionContents("nvrofs", image));

    ASSERT_TRUE(Run(Single(exactName ? "nvrofs" : "NVROFS", 0, kNvrofsSize, Out("nv.img"))));
    // Compared with the device's contents and not with image, because the read covers the full
    // 0x20000 bytes and the image may be shorter. The read succeeds in either letter case; only
    // the unpacking differs.
    EXPECT_EQ(test::ReadFile(Out("nv.img")), *device_->PartitionContents("nvrofs"));
    const auto logs = Logs();
    if (exactName) {
        EXPECT_EQ(test::ReadFile(Out("nvroall.bin")), nvroall);
        EXPECT_EQ(test::ReadFile(Out("other.bin")), Bytes(100, 9));
        EXPECT_LT(LineIndex(logs, Msg(msg::kUploadSucceeded)), LineIndex(logs, kUnpackStart));
        EXPECT_LT(LineIndex(logs, kUnpackStart), LineIndex(logs, kUnpackDone));
    } else {
        EXPECT_FALSE(fs::exists(Out("nvroall.bin")));
        EXPECT_FALSE(HasLine(logs, kUnpackStart));
        EXPECT_FALSE(fs::exists(program_ + "/temp"));
    }
    EXPECT_THAT(reporter_.Messages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Name, UploadJobNvrofsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Exact" : "OtherCase"; });

// The configuration copy comes out of the combined image when the list starts with one, else
// from the listed product.ini.
class UploadJobImagefsTest : public UploadJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadJobImagefsTest, SingleUploadOfImagefsMergesTheLargeFiles) {
    const bool combined = GetParam();
    StartDevice();
    const Bytes cpuap = test::RandomBytes(2500, 5);
    // The 2500 bytes are cut as the packer would with a split size of 1024: pieces of 1024, 1024
    // and 452 bytes, numbered from 000. The merge has to join them in that order to give cpuap
    // back.
    const Bytes image =
        Jffs2({{"ap_cpuap.bin.000", Bytes(cpuap.begin(), cpuap.begin() + 1024)},
               {"ap_cpuap.bin.001", Bytes(cpuap.begin() + 1024, cpuap.begin() + 2048)},
               {"ap_cpuap.bin.002", Bytes(cpuap.begin() + 2048, cpuap.end())},
               {"ap_recovery.bin", Bytes(300, 1)},
               {"evb_cpuphy.bin", Bytes(200, 2)},
               {"nvrwall.bin", Bytes(64, 3)}});
    ASSERT_TRUE(device_->SetPartitionContents("imagefs", image));
    const std::string ini =
        "[imagefs]\r\nlargefile_split_enable=yes\r\nlargefile_split_size=1024\r\n";
    test::WriteFile(release_.productIni, ini);
    std::vector<std::string> files = {release_.productIni};
    if (combined) {
        // Replaces the list, so product.ini is no longer listed. The combined image has to be made
        // while the release's product.ini still holds the split settings; the next write removes
        // them from the file on disk.
        files = {e2e::MakeCombinedImage(release_, program_, dir_.File("release.bin"))};
        // Only the combined image's copy can give the packer its settings now.
        test::WriteFile(release_.productIni, std::string("[imagefs]\r\n"));
    }

    // A combined image takes the place of the separate boot files, so they are added only in the
    // other case.
    ASSERT_TRUE(Run(Single("imagefs", 0, 0x20000, Out("ap_imagefs.img")), files, !combined));
    EXPECT_EQ(test::ReadFile(Out("ap_cpuap.bin")), cpuap);
    EXPECT_FALSE(fs::exists(Out("ap_cpuap.bin.000")));
    EXPECT_EQ(test::ReadFile(Out("nvrwall.bin")), Bytes(64, 3));
    // The copy the tools read lived in the job's own folder, which went with the job.
    EXPECT_FALSE(fs::exists(program_ + "/config/product.ini"));
    // is_empty throws when the path doesn't exist, so this also requires the scratch root itself
    // to remain, with nothing in it.
    EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
    EXPECT_TRUE(HasLine(Logs(), kUnpackDone));
}

INSTANTIATE_TEST_SUITE_P(ProductIni, UploadJobImagefsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "FromCombined" : "Listed"; });

// One failing unpack: files is the tree packed into partition, messages the exact list of reported
// messages in order, where an empty list means none may appear.
struct UnpackFailure {
    const char* name;
    const char* partition;
    Tree files;
    std::string productIni;  // listed when not empty
    std::vector<std::string> messages;
    const char* lastLog;  // nullptr: the unpack's copy failure line
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const UnpackFailure& c, std::ostream* os) {
    *os << c.name;
}

// The read succeeded, so the image stays; the unpack stops at its failure.
class UploadJobUnpackFailureTest : public UploadJobTest,
                                   public ::testing::WithParamInterface<UnpackFailure> {};

TEST_P(UploadJobUnpackFailureTest, StopsWithItsReport) {
    const UnpackFailure& c = GetParam();
    StartDevice();
    ASSERT_TRUE(device_->SetPartitionContents(c.partition, Jffs2(c.files)));
    std::vector<std::string> listed;
    if (!c.productIni.empty()) {
        test::WriteFile(release_.productIni, c.productIni);
        listed.push_back(release_.productIni);
    }

    // Both nvrofs and imagefs are 0x20000 bytes long, so one length reads either of them whole.
    EXPECT_FALSE(Run(Single(c.partition, 0, 0x20000, Out("fs.img")), listed));
    EXPECT_TRUE(fs::exists(Out("fs.img")));
    EXPECT_THAT(reporter_.Messages(), ElementsAreArray(c.messages));
    // The tree lies in the job's own folder, gone with the job.
    const std::string copyFailure = Format("Copy Files in [%s/scratch/vz-", program_.c_str());
    if (c.lastLog) {
        // When kUnpackStart is expected as the last line, the failure itself shows up as a message
        // and adds nothing to the log.
        EXPECT_EQ(Logs().back(), c.lastLog);
    } else {
        EXPECT_THAT(Logs().back(), testing::StartsWith(copyFailure));
        EXPECT_THAT(Logs().back(),
                    testing::EndsWith(Format("/temp_extract/fs_1] to [%s] fail!", out().c_str())));
    }
    EXPECT_FALSE(HasLine(Logs(), kUnpackDone));
    // The copy stops at the subfolder; files copied before it stay.
    if (c.lastLog) {
        EXPECT_FALSE(fs::exists(Out("nvrwall.bin")));
    }
}

// The first case lists no product.ini, which imagefs needs. The second turns splitting on but has
// no ap_cpuap.bin pieces to merge. The third uses nvrofs, which needs no product.ini, so the
// unpack gets as far as the copy and fails on the folder "sub".
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadJobUnpackFailureTest,
    ::testing::Values(UnpackFailure{"ImagefsWithoutProductIni",
                                    "imagefs",
                                    {{"nvrwall.bin", Bytes(64, 3)}},
                                    "",
                                    {"必须选择product.ini!"},
                                    kUnpackStart},
                      UnpackFailure{
                          "LargeFileMissing",
                          "imagefs",
                          {{"nvrwall.bin", Bytes(64, 3)}, {"ap_recovery.bin", Bytes(8, 1)}},
                          "[imagefs]\r\nlargefile_split_enable=yes\r\n",
                          {"merge ap_cpuap.bin error!"},
                          kUnpackStart},
                      UnpackFailure{"SubfolderInTheTree",
                                    "nvrofs",
                                    {{"nvrwall.bin", Bytes(64, 3)}, {"sub/inner.bin", Bytes(4, 4)}},
                                    "",
                                    {},
                                    nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UploadJobTest, NvBackupCutsEachItemOutOfTheDevicesNvroall) {
    StartDevice();
    const Bytes nvroall = test::RandomBytes(5000, 6);
    ASSERT_TRUE(device_->SetPartitionContents("nvrofs", Jffs2({{"nvroall.bin", nvroall}})));

    // Offsets and lengths are hexadecimal with or without the prefix: "20" is 32 bytes, so cal.bin
    // holds bytes 256 to 287. A length of zero still creates an empty file.
    ASSERT_TRUE(Run(Backup({{Out("cal.bin"), "nvrofs", "0x100", "20"},
                            {Out("empty.bin"), "nvrofs", "0x10", "0"},
                            {Out("tail.bin"), "nvrofs", "0x1380", "0x10"}})));
    EXPECT_EQ(test::ReadFile(Out("cal.bin")), Bytes(nvroall.begin() + 256, nvroall.begin() + 288));
    EXPECT_TRUE(fs::exists(Out("empty.bin")));
    EXPECT_THAT(test::ReadFile(Out("empty.bin")), IsEmpty());
    // 0x1380 is 4992, leaving 8 of the 5000 bytes. The other 8 of the requested 16 are filled with
    // zeros, and the job logs a line about it but still succeeds.
    Bytes tail(nvroall.begin() + 0x1380, nvroall.end());
    tail.resize(0x10, 0);
    EXPECT_EQ(test::ReadFile(Out("tail.bin")), tail);
    EXPECT_EQ(test::ReadFile(Out("ap_nvrofs.img")), *device_->PartitionContents("nvrofs"));
    EXPECT_EQ(test::ReadFile(Out("nvroall.bin")), nvroall);
    EXPECT_FALSE(fs::exists(UploadPartialPath(Out("ap_nvrofs.img"))));

    const auto logs = Logs();
    EXPECT_TRUE(HasLine(logs, Msg(msg::kUploadSucceeded)));
    EXPECT_TRUE(HasLine(logs, MsgF(msg::kPastContainerEnd, Out("tail.bin").c_str())));
    // A backup goes through the extracted tree without logging the unpack lines of a single
    // upload.
    EXPECT_FALSE(HasLine(logs, kUnpackDone));
    EXPECT_THAT(reporter_.Messages(), IsEmpty());
}

TEST_F(UploadJobTest, NvBackupRefusesANameOutsideTheFolderBeforeTheDevice) {
    StartDevice();
    // The second path begins with the backup folder's text but climbs out of it, so comparing
    // prefixes wouldn't catch it. The first item is valid, yet the device sees no traffic: the
    // list is checked before the work starts.
    EXPECT_FALSE(Run(Backup(
        {{Out("cal.bin"), "nvrofs", "0", "4"}, {Out("../escape.bin"), "nvrofs", "0", "4"}})));
    EXPECT_THAT(reporter_.Messages(),
                ElementsAre(MsgF(msg::kUnusableName, Out("../escape.bin").c_str())));
    EXPECT_TRUE(device_->Log().empty());
}

// The extractor's script is gone: the shell's text, then the tool failure; the read image stays.
class UploadJobMissingToolTest : public UploadJobTest,
                                 public ::testing::WithParamInterface<UploadMode> {};

TEST_P(UploadJobMissingToolTest, ReportsTheToolAndKeepsTheImage) {
    const bool backup = GetParam() == UploadMode::NvBackup;
    StartDevice();
    ASSERT_TRUE(device_->SetPartitionContents("nvrofs", Jffs2({{"nvroall.bin", Bytes(64, 1)}})));
    // Removed after SetUp copied it, so the read can succeed and only the extraction fails.
    fs::remove(program_ + "/imagefs_tool/jffs2_extract/jffs2extract.sh");

    // Uses the file name a backup gives its image, so the checks below hold for both modes.
    UploadJobRequest request = Single("nvrofs", 0, kNvrofsSize, Out("ap_nvrofs.img"));
    if (backup) request = Backup({{Out("cal.bin"), "nvrofs", "0", "4"}});
    EXPECT_FALSE(Run(request));
    EXPECT_THAT(reporter_.Messages(),
                ElementsAre("文件找不到", "execute jffs2_extract.exe error!"));
    // Both modes report the tool failure as a message; only the single upload also writes it to
    // the log.
    EXPECT_EQ(HasLine(Logs(), "execute jffs2_extract.exe error!"), !backup);
    EXPECT_TRUE(fs::exists(Out("ap_nvrofs.img")));
    EXPECT_FALSE(fs::exists(Out("nvroall.bin")));
    EXPECT_FALSE(fs::exists(Out("cal.bin")));
    // The progress display has to be closed even when the job fails after the read.
    EXPECT_EQ(reporter_.Events().back().kind, test::RecordingReporter::Event::Kind::ProgressEnd);
}

INSTANTIATE_TEST_SUITE_P(Mode, UploadJobMissingToolTest,
                         ::testing::Values(UploadMode::Single, UploadMode::NvBackup),
                         [](const auto& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return p.param == UploadMode::Single ? "Single" : "NvBackup";
                         });

}  // namespace
}  // namespace vz
