// The host's device tasks against the simulated device, through the real termios channel and
// the real sysfs discovery on pseudo-terminals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "fault_text.h"
#include "host_fixture.h"
#include "jobs/device_task.h"
#include "protocol/boot_rom_stage.h"
#include "simulated_device.h"
#include "support/message_number.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using e2e::HasLine;
using e2e::LineIndex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

// Builds the expected log line from the error code and the text of a numbered message. The
// temporary string behind c_str() lives until the full expression ends, so MsgF can still read it.
std::string ErrorCode(int code, int message) {
    return MsgF(msg::kErrorCodeLine, code, test::MsgNo(message).c_str());
}
// A write or read failure names the command's values where its text has placeholders; the
// line goes on with the file, which the callers leave to the prefix match.
std::string CommandErrorCode(int code, int message, const std::string& words) {
    // With the words "kernel 0x00000800 0x5123", the run "[partition] [offset] [size]" in the
    // message becomes exactly those words. If a message lacks that run, find returns npos and
    // replace throws std::out_of_range, which fails the test.
    std::string text = test::MsgNo(message);
    const std::string placeholders = "[partition] [offset] [size]";
    text.replace(text.find(placeholders), placeholders.size(), words);
    return MsgF(msg::kErrorCodeLine, code, text.c_str());
}
// The command name goes into the inner message first, and the result becomes the text of an error
// line with code 554. The fault cases use this for every command that is expected to get no
// answer.
std::string NoReply(const char* command) {
    return MsgF(msg::kErrorCodeLine, 554, MsgF(msg::kNoReplyForCommand, command).c_str());
}
std::string DeviceSaid(const char* reply) {
    return MsgF(msg::kTBootReply, reply);
}

// Matches beginnings, so "TBoot: erase" counts "TBoot: erase all" as well as "TBoot: erase
// kernel". Tests use this to show that no further command of the same family was sent.
int CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

enum class TaskKind { Download, EraseSome, GetInfo, Upload };

// Each test has its own device root, program folder and release; the device comes and goes
// on pseudo-terminals registered below the root.
class HostSimTest : public ::testing::Test {
  protected:
    // The rel folder has to exist before MakeRelease writes into it. The device root is made here
    // too, because the simulated device and the host's discovery both work below it.
    void SetUp() override {
        root_ = dir_.File("root");
        program_ = dir_.File("program");
        fs::create_directories(root_);
        fs::create_directories(dir_.File("rel"));
        e2e::WriteProgramFolder(program_);
        release_ = e2e::MakeRelease(dir_.File("rel"));
    }

    // The device's event callback holds a pointer to this fixture, so the device is stopped while
    // the whole fixture still exists. Tests that refuse their input early may never start one,
    // hence the null check.
    void TearDown() override {
        if (device_) device_->Stop();
    }

    sim::DeviceOptions Options() {
        sim::DeviceOptions o;
        o.deviceRoot = root_;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        // The release's kernel file is 0x5123 bytes, so it takes three packets of this size:
        // 0x2000, 0x2000 and 0x1123. Several fault cases aim at the second packet and depend on
        // there being more than one.
        o.packetSize = 0x2000;
        // The upload in Run reads 0x3000 bytes, which makes three packets of 0x1000. Cases that
        // spoil upload packet 2 therefore have a good packet before it and one still to come.
        o.uploadPacketSize = 0x1000;
        // The callback captures this fixture, so a device made from these options must not outlive
        // it.
        o.onEvent = [this](const std::string& event) { OnDeviceEvent(event); };
        return o;
    }
    // A device that already holds a table (the release's unless given).
    sim::DeviceOptions OptionsWithTable(Bytes table = {}) {
        // An empty argument selects the release's own table. A device holding that table raises no
        // question about differing tables, which keeps the comparison out of tests that are not
        // about it.
        sim::DeviceOptions o = Options();
        o.initialPartitionTable = table.empty() ? release_.table : std::move(table);
        return o;
    }

    void StartDevice(sim::DeviceOptions options) {
        // The new simulator is constructed before the assignment destroys the previous one. Tests
        // that start a device in a loop therefore stop the old one at the end of each round.
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(options));
        // A failed ASSERT returns from this helper alone, so the calling test carries on with its
        // next statement, though it is already marked as failed.
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Every call replaces the previous task, so a returned reference is valid until the next call.
    // The reporter and the loaded images belong to the fixture and are shared by all of its tasks.
    // Line settings are read here, so a test has to change them before it calls this.
    DeviceTask& Task(int waitSeconds = 0) {
        DeviceTaskSettings settings;
        settings.programFolder = program_;
        settings.scope.deviceRoot = root_;
        settings.waitSeconds = waitSeconds;
        settings.lineSettings = lineSettings_;
        // The device's event callback reads task_ under the same mutex, so it sees either the old
        // task or the new one and never a pointer that is being replaced.
        std::lock_guard lock(stopMutex_);
        task_ = std::make_unique<DeviceTask>(reporter_, images_, std::move(settings));
        return *task_;
    }

    // Makes the stop request as soon as the device logs an entry that starts with prefix.
    void StopWhenDeviceLogs(std::string prefix) {
        // Call this before StartDevice, as the tests do, so that an early log entry cannot pass
        // before the prefix is set. An empty prefix means that no stop is pending.
        std::lock_guard lock(stopMutex_);
        stopOn_ = std::move(prefix);
    }

    // One task of each kind on the release; an upload writes Part("k.bin").
    bool Run(TaskKind kind, int waitSeconds = 0) {
        // A single task object carries out the whole operation, and the result is reduced to
        // success or failure. Tests that need the fault itself call Task() and keep the Status.
        DeviceTask& task = Task(waitSeconds);
        switch (kind) {
            case TaskKind::Download:
                return task
                    .Download({release_.tloader, release_.tboot, release_.partitionTable,
                               release_.kernel})
                    .ok();
            case TaskKind::EraseSome:
                return task.Erase(release_.BootFiles(), {"kernel"}).ok();
            case TaskKind::GetInfo: {
                std::string result;
                return task.GetInfo(release_.BootFiles(), "getvar plat", result);
            }
            case TaskKind::Upload:
                // Reads 0x3000 bytes from offset 0 of the kernel partition. Expected lines
                // elsewhere repeat these values as "kernel 0x00000000 0x3000", so both have to
                // change together.
                return task.Upload(release_.BootFiles(), {"kernel", 0, 0x3000, Part("k.bin")}).ok();
        }
        // Reached only if kind holds a value outside the enumeration, since each case of the
        // switch returns.
        return false;
    }

    std::vector<std::string> Logs() const { return reporter_.Logs(); }
    std::vector<std::string> DeviceLog() const { return device_->Log(); }
    std::string Part(const char* name) const { return dir_.File(name); }

    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    test::RecordingReporter reporter_;
    LoadedImages images_;
    LineSettings lineSettings_;

  private:
    void OnDeviceEvent(const std::string& event) {
        // The lock is held through the StopSession call, so Task() cannot destroy the session
        // while the stop request is being made.
        std::lock_guard lock(stopMutex_);
        // The device may log entries before any task exists, which is why task_ is checked as
        // well.
        if (!stopOn_.empty() && event.starts_with(stopOn_) && task_) {
            // Clearing the prefix makes this a single request: later entries with the same
            // beginning do not stop the session again.
            stopOn_.clear();
            StopSession(task_->Session(), StopRequest::ForOwner());
        }
    }

    // Guards stopOn_ and task_, which are shared between the test and the device's event callback.
    std::mutex stopMutex_;
    std::string stopOn_;
    std::unique_ptr<DeviceTask> task_;

  protected:
    // Members are destroyed in reverse order of declaration. Standing last, the device goes first,
    // while task_, stopOn_ and the mutex that its callback uses are still alive.
    std::unique_ptr<sim::SimulatedDevice> device_;  // stopped before the task goes
};

TEST_F(HostSimTest, DownloadOfSeparateFilesLeavesExactlyTheImagesInFlash) {
    StartDevice(Options());
    ASSERT_TRUE(Task().Download({release_.tloader, release_.tboot, release_.partitionTable,
                                 release_.kernel, release_.imagefs}));

    // The expected partition is 0x10000 bytes with the file's data starting at 0x800, the same
    // offset that appears in the write command as 00000800.
    EXPECT_EQ(device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
    EXPECT_EQ(device_->PartitionContents("imagefs"), e2e::Flashed(0x8000, 0, release_.imagefsData));
    // No nvro image is listed, so that partition must remain entirely 0xFF.
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0xFF));
    EXPECT_EQ(device_->PartitionTable(), release_.table);
    EXPECT_EQ(device_->RebootCount(), 1);

    const auto loaders = device_->Loaders();
    // The size is asserted before indexing. The order matters too: TLoader has to arrive first,
    // and TBoot second at its own address.
    ASSERT_EQ(loaders.size(), 2u);
    EXPECT_EQ(loaders[0].address, e2e::kTLoaderAddress);
    EXPECT_EQ(loaders[0].image, release_.tloaderData);
    EXPECT_EQ(loaders[1].address, e2e::kTBootAddress);
    // The first 64 bytes of the TBoot file are not sent to the device, while the TLoader file
    // above is expected whole.
    EXPECT_EQ(loaders[1].image, Bytes(release_.tbootData.begin() + 64, release_.tbootData.end()));

    const auto logs = Logs();
    EXPECT_LT(LineIndex(logs, MsgF(msg::kFileNDownloaded, 2)),
              LineIndex(logs, Msg(msg::kDownloadComplete)));
    // Pins the full sequence of reports, including the repeated 100, so an additional or missing
    // progress step fails here even if the final value is right.
    EXPECT_THAT(reporter_.ProgressValues(), ElementsAre(0, 2, 7, 55, 100, 100));
}

TEST_F(HostSimTest, DownloadOfACombinedImageTakesASeparatelyListedPartitionFromItsFile) {
    const std::string combined = e2e::MakeCombinedImage(release_, program_, Part("release.bin"));
    fs::create_directories(Part("other"));
    const std::string imagefs = Part("other/ap_imagefs.img");
    // These bytes differ from the release's own imagefs data, so the flash contents show which of
    // the two sources was written.
    const Bytes imagefsData = test::RandomBytes(0x1800, 99);
    test::WriteFile(imagefs, imagefsData);

    StartDevice(Options());
    ASSERT_TRUE(Task().Download({combined, imagefs}));

    EXPECT_EQ(device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
    EXPECT_EQ(device_->PartitionContents("imagefs"), e2e::Flashed(0x8000, 0, imagefsData));
    // Exactly one write is expected. The copy inside the combined image has to be left out, not
    // written first and then overwritten by the separate file.
    EXPECT_EQ(CountStartingWith(DeviceLog(), "TBoot: compat_write imagefs"), 1);
    EXPECT_EQ(device_->RebootCount(), 1);
    const auto logs = Logs();
    EXPECT_LT(LineIndex(logs, Msg(msg::kCombinedDownloadStarting)),
              LineIndex(logs, Msg(msg::kCombinedImageDownloaded)));
    EXPECT_LT(LineIndex(logs, Msg(msg::kCombinedImageDownloaded)),
              LineIndex(logs, Msg(msg::kDownloadComplete)));
}

TEST_F(HostSimTest, DownloadRefusesAListWithoutItsBootFilesBeforeTheDevice) {
    StartDevice(Options());
    // The list lacks both TBoot and the partition table. The refusal comes as a message to the
    // user, before the starting line is logged and before the device receives anything.
    EXPECT_FALSE(Task().Download({release_.tloader, release_.kernel}));
    EXPECT_THAT(reporter_.Messages(), ElementsAre(Msg(msg::kBootFilesNotSelected)));
    EXPECT_THAT(Logs(), Not(Contains(Msg(msg::kDownloadProgramStarting))));
    EXPECT_TRUE(DeviceLog().empty());
}

// An image outside the table ends the download after the loaders, before anything is written,
// with the reason and the file it concerns; a name that gives no partition is one of them.
TEST_F(HostSimTest, DownloadOfAnImageOutsideThePartitionTableEndsBeforeWriting) {
    // The last name puts 0x1000 bytes at 0xF800 of the kernel partition. That ends at 0x10800,
    // past the partition's 0x10000 bytes, and so gives message 197. The first two names lead to no
    // partition in the table and share message 319.
    const struct {
        const char* name;
        int message;
    } cases[] = {{"ap_nothere_0x0.bin", 319}, {"readme", 319}, {"ap_kernel_0xF800.bin", 197}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reporter is shared by all rounds, so without this the messages of an earlier case
        // would break the exact match below.
        reporter_.Clear();
        const std::string image = Part(c.name);
        test::WriteFile(image, test::RandomBytes(0x1000, 5));
        StartDevice(Options());

        EXPECT_FALSE(Task().Download(
            {release_.tloader, release_.tboot, release_.partitionTable, release_.kernel, image}));

        EXPECT_THAT(reporter_.Messages(), ElementsAre(test::MsgNo(c.message)));
        EXPECT_THAT(Logs(), Contains(MsgF(msg::kFileConcerned, image.c_str())));
        // The valid kernel image stands earlier in the list, yet it must not be written either:
        // the whole list is checked before the first write.
        EXPECT_THAT(DeviceLog(), Not(Contains(StartsWith("TBoot: compat_write"))));
        device_->Stop();
    }
}

TEST_F(HostSimTest, EraseAllSendsOneEraseAllCommand) {
    StartDevice(OptionsWithTable());
    // The partition is filled first, so that finding 0xFF afterwards proves an erase and not
    // merely a device that started blank.
    ASSERT_TRUE(device_->SetPartitionContents("kernel", release_.kernelData));
    ASSERT_TRUE(Task().EraseAll(release_.BootFiles()));
    // The prefix also covers erases of single partitions, so a count of one shows that "erase all"
    // was not accompanied by any of those.
    EXPECT_EQ(CountStartingWith(DeviceLog(), "TBoot: erase"), 1);
    EXPECT_THAT(DeviceLog(), Contains("TBoot: erase all"));
    EXPECT_EQ(device_->PartitionContents("kernel"), Bytes(0x10000, 0xFF));
}

TEST_F(HostSimTest, EraseOfSomePartitionsErasesOnlyThoseInTableOrder) {
    StartDevice(OptionsWithTable());
    const Bytes nv = test::RandomBytes(0x1000, 5);
    ASSERT_TRUE(device_->SetPartitionContents("nvro", nv));
    ASSERT_TRUE(device_->SetPartitionContents("kernel", release_.kernelData));
    ASSERT_TRUE(device_->SetPartitionContents("imagefs", release_.imagefsData));

    // Three things are checked at once: "IMAGEFS" matches without regard to case, the repeated
    // kernel is erased once, and the table's order wins over the list's. Three names therefore
    // give two commands, with kernel ahead of imagefs.
    ASSERT_TRUE(Task().Erase(release_.BootFiles(), {"IMAGEFS", "kernel", "kernel"}));
    const auto log = DeviceLog();
    EXPECT_LT(LineIndex(log, "TBoot: erase kernel"), LineIndex(log, "TBoot: erase imagefs"));
    EXPECT_EQ(CountStartingWith(log, "TBoot: erase"), 2);
    EXPECT_EQ(device_->PartitionContents("kernel"), Bytes(0x10000, 0xFF));
    EXPECT_EQ(device_->PartitionContents("imagefs"), Bytes(0x8000, 0xFF));
    // nvro was filled with known bytes above and not named in the list, so it must come through
    // the erase unchanged.
    EXPECT_EQ(device_->PartitionContents("nvro"), nv);
}

TEST_F(HostSimTest, EraseRefusesUnknownPartitionsAndAsksBeforeNvro) {
    // No device is started in this test, so both refusals have to come before any connection. One
    // unknown name refuses the whole request, even though kernel is valid.
    EXPECT_FALSE(Task().Erase(release_.BootFiles(), {"kernel", "bogus"}));
    EXPECT_THAT(reporter_.Messages(), ElementsAre(MsgF(msg::kNoErasablePartition, "bogus")));

    reporter_.Clear();
    // The reporter answers no, which makes the erase fail without a single log line. The question
    // shows the name in the table's spelling, nvro, although the request said NVRO.
    reporter_.answer = false;
    EXPECT_FALSE(Task().Erase(release_.BootFiles(), {"NVRO"}));
    EXPECT_THAT(reporter_.Texts(test::RecordingReporter::Event::Kind::Question),
                ElementsAre(MsgF(msg::kAskEraseNvro, "nvro")));
    EXPECT_TRUE(Logs().empty());
}

TEST_F(HostSimTest, GetInfoReturnsTheDevicesAnswer) {
    sim::DeviceOptions options = Options();
    options.variables["num"] = "0123456789abcdef";
    StartDevice(std::move(options));
    std::string result;
    // The leading spaces must not reach the device, whose log shows "TBoot: getvar num". The
    // answer comes back with its OKAY and in capitals, although the variable was set in lower
    // case.
    ASSERT_TRUE(Task().GetInfo(release_.BootFiles(), "  getvar num", result));
    EXPECT_EQ(result, "OKAY 0123456789ABCDEF");
    EXPECT_THAT(DeviceLog(), Contains("TBoot: getvar num"));
    EXPECT_EQ(Task().Session().state.GetInfoResult(), "");  // a new task starts empty
}

// One task object serves a board that keeps running the TBoot it loaded: the erase, the query
// and the upload after the first go on with it; a download still loads its own and so asks
// for a replug.
TEST_F(HostSimTest, ResidentTBootServesTheNextTasksButNotADownload) {
    StartDevice(OptionsWithTable());
    ASSERT_TRUE(device_->SetPartitionContents("kernel", release_.kernelData));
    // The reference is kept for the whole test, because another call to Task() would replace the
    // object that remembers the running TBoot.
    DeviceTask& task = Task();
    std::string result;
    ASSERT_TRUE(task.GetInfo(release_.BootFiles(), "getvar plat", result));
    const std::string kept = MsgF(msg::kResidentTBootKept, "1-1");
    // The first task loads TBoot itself, so there is nothing to carry on with and the line must be
    // missing. From the next task on it is expected.
    EXPECT_THAT(Logs(), Not(Contains(kept)));

    reporter_.Clear();
    ASSERT_TRUE(task.Erase(release_.BootFiles(), {"imagefs"}));
    EXPECT_THAT(Logs(), Contains(kept));
    reporter_.Clear();
    ASSERT_TRUE(task.Upload(release_.BootFiles(), {"kernel", 0, 0x100, Part("k.bin")}));
    EXPECT_THAT(Logs(), Contains(kept));
    EXPECT_EQ(test::ReadFile(Part("k.bin")),
              Bytes(release_.kernelData.begin(), release_.kernelData.begin() + 0x100));
    // Three tasks have run, but the device has received just two loaders, TLoader and TBoot, both
    // during the first one.
    EXPECT_EQ(device_->Loaders().size(), 2u);

    reporter_.Clear();
    // The download needs the boot ROM for its own loaders, but the board is still in TBoot, so it
    // fails and tells the user about that state. The reporter was cleared just before, so the
    // lines checked here come from this call.
    EXPECT_FALSE(task.Download(
        {release_.tloader, release_.tboot, release_.partitionTable, release_.kernel}));
    EXPECT_THAT(Logs(), Contains(Msg(msg::kStillInTBoot)));
    EXPECT_THAT(Logs(), Not(Contains(kept)));
}

// The parameter says whether the device adds a CRC to its upload packets. Both settings must
// produce the same file.
class HostSimUploadTest : public HostSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostSimUploadTest, UploadWritesExactlyTheDevicesBytes) {
    sim::DeviceOptions options = OptionsWithTable();
    options.uploadCrc = GetParam();
    StartDevice(std::move(options));
    const Bytes kernel = test::RandomBytes(0x10000, 21);
    ASSERT_TRUE(device_->SetPartitionContents("kernel", kernel));

    const std::string out = Part("kernel.out");
    // Neither the offset nor the length is a multiple of the 0x1000 packet size. The 0x4567 bytes
    // come as four full packets and a last one of 0x567, and the range read is 0x123 up to, but
    // not including, 0x468A.
    ASSERT_TRUE(Task().Upload(release_.BootFiles(), {"kernel", 0x123, 0x4567, out}));
    EXPECT_EQ(test::ReadFile(out), Bytes(kernel.begin() + 0x123, kernel.begin() + 0x123 + 0x4567));
    // Data is collected under a separate partial path. After a success nothing may be left there,
    // so the finished file exists only under its own name.
    EXPECT_FALSE(fs::exists(UploadPartialPath(out)));
    EXPECT_THAT(Logs(), Contains(Msg(msg::kUploadSucceeded)));
    EXPECT_EQ(reporter_.ProgressValues().back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Crc, HostSimUploadTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "On" : "Off"; });

TEST_F(HostSimTest, UploadToAFolderThatDoesNotExistFailsBeforeTheDevice) {
    StartDevice(OptionsWithTable());
    EXPECT_FALSE(Task().Upload(release_.BootFiles(), {"kernel", 0, 0x100, Part("no/such.bin")}));
    // The file and the reason in words, not a code.
    const std::string partial = UploadPartialPath(Part("no/such.bin"));
    // The message names the partial path because that is the file the task tries to create, and
    // the reason names the missing parent folder. Creating it before the device is contacted is
    // what keeps the device's log empty below.
    EXPECT_THAT(reporter_.Messages(),
                ElementsAre(Msg(msg::kNewBinCreateFailed) + "\n" +
                            MsgF(msg::kCreateFailed, partial.c_str(),
                                 MsgF(msg::kDoesNotExist, Part("no").c_str()).c_str())));
    EXPECT_TRUE(DeviceLog().empty());
}

// The partition-table comparison: the device holds another table and the user answers.
enum class TableChange { Acceptable, Unacceptable };

// One row of the comparison test: which task runs, how the device's table differs, what the user
// answers, and what has to follow from that.
struct QuestionCase {
    const char* name;
    TaskKind task;
    TableChange change;
    bool answer;
    bool succeeds;
    std::vector<std::string> deviceEntries;  // in the device's log, in this order
    // Beginnings of entries, so "TBoot: erase" rules out every kind of erase command.
    std::vector<std::string> absentEntries;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages.
void PrintTo(const QuestionCase& c, std::ostream* os) {
    *os << c.name;
}

class HostSimQuestionTest : public HostSimTest,
                            public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(HostSimQuestionTest, TheAnswerDecidesWhatTheDeviceIsAsked) {
    const QuestionCase& c = GetParam();
    std::vector<e2e::Partition> other = e2e::ReleasePartitions();
    // The indexes rely on the order of ReleasePartitions, with nvro first and kernel second. The
    // release's kernel is 0x10000 bytes, so doubling it makes the tables differ while nvro stays
    // the same.
    other[1].size = 0x20000;                                            // kernel: acceptable
    // The release's nvro is 0x1000 bytes. Changing its size is what turns the question into the
    // one about erasing everything, nvro included.
    if (c.change == TableChange::Unacceptable) other[0].size = 0x2000;  // nvro differs
    const Bytes deviceTable = e2e::MakeTable(other);
    StartDevice(OptionsWithTable(deviceTable));
    reporter_.answer = c.answer;

    EXPECT_EQ(Run(c.task), c.succeeds);

    const bool download = c.task == TaskKind::Download;
    // The question has three parts: what differs, what a yes would erase, and what a no would do.
    // The last part depends on the task, since a no ends a download but lets the other tasks go
    // on.
    const std::string question =
        c.change == TableChange::Acceptable
            ? Msg(msg::kAskTablesDifferNvSame) + Msg(msg::kEraseAllButNvroWarning) +
                  Msg(download ? msg::kNoStopsDownload : msg::kNoContinues)
            : Msg(msg::kAskTablesDifferNvDiffers) + Msg(msg::kEraseAllWarning) +
                  Msg(download ? msg::kNoStopsDownload : msg::kNoContinues);
    EXPECT_THAT(reporter_.Texts(test::RecordingReporter::Event::Kind::Question),
                ElementsAre(question));
    const auto log = DeviceLog();
    // Starting at -1 lets the first expected entry stand at index 0. Each later one must have a
    // higher index than the one before, while unrelated entries may lie between them.
    int last = -1;
    for (const std::string& entry : c.deviceEntries) {
        const int at = LineIndex(log, entry);
        EXPECT_GT(at, last) << entry;
        last = at;
    }
    for (const std::string& entry : c.absentEntries) {
        EXPECT_THAT(log, Not(Contains(StartsWith(entry))));
    }
    // Only a download that is refused over an nvro change is expected to post this line, so the
    // other combinations skip the check.
    if (c.change == TableChange::Unacceptable && download && !c.answer) {
        EXPECT_THAT(Logs(), Contains(Msg(msg::kTablesDifferNvDiffers)));
    }
    // A yes leaves the release's table on the device; a no leaves the one it started with, even
    // where the task itself goes on and succeeds.
    EXPECT_EQ(device_->PartitionTable(), c.answer ? release_.table : deviceTable);
    if (c.task == TaskKind::Upload) {
        // Finished as the task asked, but nothing of the partition stands in for it.
        const auto logs = Logs();
        EXPECT_LT(LineIndex(logs, Msg(msg::kErasedAtTableComparison)),
                  LineIndex(logs, Msg(msg::kUploadSucceeded)));
        // The erase has removed what the upload was to read. The task still counts as successful,
        // but it must not leave a file that could pass for the partition's contents.
        EXPECT_FALSE(fs::exists(Part("k.bin")));
        EXPECT_FALSE(fs::exists(UploadPartialPath(Part("k.bin"))));
    }
}

// The names tell task, answer and outcome. A yes gives "erase auto" while nvro is the same in both
// tables and "erase all" once it differs. In "kernel 00000800 5123" the offset and the size are
// hexadecimal, taken from the kernel file placed at 0x800 with 0x5123 bytes.
// "EraseYesToAnNvChangeErasesAllAndEnds" also shows that no single erase follows once everything
// is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSimQuestionTest,
    ::testing::Values(QuestionCase{"DownloadYesErasesAutoAndWrites",
                                   TaskKind::Download,
                                   TableChange::Acceptable,
                                   true,
                                   true,
                                   {"TBoot: erase auto", "TBoot: compat_write kernel 00000800 5123",
                                    "TBoot: reboot"},
                                   {}},
                      QuestionCase{"DownloadNoWritesNothing",
                                   TaskKind::Download,
                                   TableChange::Acceptable,
                                   false,
                                   false,
                                   {},
                                   {"TBoot: erase", "TBoot: compat_write"}},
                      QuestionCase{"DownloadNoToAnNvChangePostsItsLine",
                                   TaskKind::Download,
                                   TableChange::Unacceptable,
                                   false,
                                   false,
                                   {},
                                   {"TBoot: compat_write"}},
                      QuestionCase{"DownloadYesToAnNvChangeErasesAll",
                                   TaskKind::Download,
                                   TableChange::Unacceptable,
                                   true,
                                   true,
                                   {"TBoot: erase all", "TBoot: compat_write kernel 00000800 5123"},
                                   {}},
                      QuestionCase{"GetInfoNoGoesOn",
                                   TaskKind::GetInfo,
                                   TableChange::Acceptable,
                                   false,
                                   true,
                                   {"TBoot: getvar plat"},
                                   {"TBoot: erase"}},
                      QuestionCase{"EraseYesToAnNvChangeErasesAllAndEnds",
                                   TaskKind::EraseSome,
                                   TableChange::Unacceptable,
                                   true,
                                   true,
                                   {"TBoot: erase all"},
                                   {"TBoot: erase kernel"}},
                      QuestionCase{"UploadYesErasesAndReadsNothing",
                                   TaskKind::Upload,
                                   TableChange::Acceptable,
                                   true,
                                   true,
                                   {"TBoot: erase auto"},
                                   {"TBoot: compat_read", "TBoot: part_valid_space_query"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostSimTest, StopWhileWaitingForADeviceEndsWithUserQuit) {
    // The task is made on this thread before the stopper starts, so both use the same session. No
    // device is started, which leaves the download waiting for a port.
    DeviceTask& task = Task();
    std::thread stopper([&task] {
        // The delay gives the download time to reach its wait, so the connecting line is expected
        // ahead of the stop line.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StopSession(task.Session(), StopRequest::ForOwner());
    });
    const Status downloaded =
        task.Download({release_.tloader, release_.tboot, release_.partitionTable, release_.kernel});
    // Joined before the first ASSERT, because an early return would destroy a joinable thread and
    // end the process through std::terminate. It also keeps the captured task reference valid for
    // as long as the thread runs.
    stopper.join();
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.fault(), Fault::Stopped);
    const auto logs = Logs();
    EXPECT_LT(LineIndex(logs, Msg(msg::kConnecting)), LineIndex(logs, Msg(msg::kUserQuit)));
    EXPECT_EQ(logs.back(), Msg(msg::kTLoaderDownloadFailed));
    // Progress never leaves 0, since no loader was sent. The second 0 is a report of its own, not
    // a duplicate that may be dropped.
    EXPECT_THAT(reporter_.ProgressValues(), ElementsAre(0, 0));
}

TEST_F(HostSimTest, WaitLimitWithoutADeviceMakesTheStopRequest) {
    std::string result;
    // The argument limits the wait for a port to one second. No device is started, so the limit is
    // bound to be reached.
    EXPECT_FALSE(Task(1).GetInfo(release_.BootFiles(), "getvar plat", result));
    const auto logs = Logs();
    EXPECT_GE(LineIndex(logs, MsgF(msg::kNoPortWithin, 1)), 0);
    // The stop comes from the task's own limit, so the log must not blame the user for it.
    EXPECT_THAT(logs, Not(Contains(Msg(msg::kUserQuit))));
    EXPECT_EQ(logs.back(), Msg(msg::kTLoaderDownloadFailed));

    // The task's own stop is no user's: a give-up of its own kind, told by its own line.
    const Status downloaded = Task(1).Download(
        {release_.tloader, release_.tboot, release_.partitionTable, release_.kernel});
    ASSERT_FALSE(downloaded);
    // A stop by the owner gives Fault::Stopped, whereas the limit gives Fault::TimedOut. Callers
    // can tell the two apart without reading the log.
    EXPECT_EQ(downloaded.fault(), Fault::TimedOut);
    // The failure carries both the message's identifier and its finished text with the number of
    // seconds filled in.
    EXPECT_EQ(downloaded.failure().message, msg::kNoPortWithin);
    EXPECT_EQ(downloaded.failure().text, MsgF(msg::kNoPortWithin, 1));
}

TEST_F(HostSimTest, StopInALoaderStageEndsBeforeTheImageIsSent) {
    // Set before the device starts, so the stop is requested at the first sync entry, when the
    // port is open but no image has been sent.
    StopWhenDeviceLogs("boot ROM: sync");
    StartDevice(Options());
    EXPECT_FALSE(Task().Download(
        {release_.tloader, release_.tboot, release_.partitionTable, release_.kernel}));
    const auto logs = Logs();
    EXPECT_LT(LineIndex(logs, Msg(msg::kPortOpened)), LineIndex(logs, Msg(msg::kUserQuit)));
    EXPECT_EQ(logs.back(), Msg(msg::kTLoaderDownloadFailed));
    // The device has taken no loader at all, and the next check shows that not even the start of
    // an image was logged.
    EXPECT_TRUE(device_->Loaders().empty());
    EXPECT_THAT(DeviceLog(), Not(Contains(StartsWith("boot ROM: image"))));
}

TEST_F(HostSimTest, StopInAWriteLoopEndsBeforeTheLastPacket) {
    // The stop is requested at the first data entry, so the host may still send a packet that was
    // under way, but it must not finish the file.
    StopWhenDeviceLogs("TBoot: data");
    StartDevice(Options());
    const Status downloaded = Task().Download(
        {release_.tloader, release_.tboot, release_.partitionTable, release_.kernel});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.fault(), Fault::Stopped);
    const auto logs = Logs();
    EXPECT_THAT(logs, Contains(Msg(msg::kUserQuit)));
    EXPECT_THAT(logs, Not(Contains(Msg(msg::kDownloadComplete))));
    // 0x5123 bytes in packets of 0x2000: three packets make the file.
    EXPECT_LT(CountStartingWith(DeviceLog(), "TBoot: data"), 3);
    EXPECT_EQ(device_->RebootCount(), 0);
    // Whatever progress the loaders had brought, a stopped download ends by reporting 0 again.
    EXPECT_EQ(reporter_.ProgressValues().back(), 0);
}

// The environment pane offers rates without a B constant and one and a half stop bits.
TEST_F(HostSimTest, UnusualLineSettingsConnectAndWork) {
    for (const LineSettings settings :
         {LineSettings{8, 0, 1, 43000}, LineSettings{8, 0, 0, 56000}}) {
        SCOPED_TRACE(settings.baudRate);
        reporter_.Clear();
        // Set before Run, because the task copies the settings when it is created.
        lineSettings_ = settings;
        // Each round needs a new device, since the one from the round before is left running TBoot
        // after its query.
        StartDevice(OptionsWithTable());
        EXPECT_TRUE(Run(TaskKind::GetInfo));
        EXPECT_THAT(Logs(), Not(Contains(Msg(msg::kPortSetupFailed))));
        device_->Stop();
    }
}

// Each fault of the simulator: the documented lines, a failed task (unless the host copes with the
// fault), no hang, and no output file that looks complete.
struct FaultCase {
    const char* name;
    // Each text is parsed into the same set of faults, so one case can combine several.
    std::vector<std::string> faults;
    TaskKind task;
    bool succeeds;
    // Beginnings of lines in the host's log, in this order.
    std::function<std::vector<std::string>()> lines;
    // The cases in which the device never comes back set this to 1, so the run ends with the line
    // about no port within one second.
    int waitSeconds = 0;
    // Where the host cannot know how far the device got: one of these beginnings follows.
    std::function<std::vector<std::string>()> oneOf = {};
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs one task per case against a device with the given faults. A case with succeeds set is a
// fault the host has to cope with, such as slow enumeration or replies in lower case.
class HostSimFaultTest : public HostSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HostSimFaultTest, PostsItsLinesAndEnds) {
    const FaultCase& c = GetParam();
    sim::DeviceOptions options = OptionsWithTable();
    for (const std::string& faultText : c.faults) {
        std::string error;
        // A fault text that does not parse ends the test here, so a misspelt fault cannot pass as
        // a device that behaves normally.
        ASSERT_TRUE(sim::ParseFaultText(faultText, options.faults, error)) << error;
    }
    StartDevice(std::move(options));

    EXPECT_EQ(Run(c.task, c.waitSeconds), c.succeeds);

    const auto logs = Logs();
    auto from = logs.begin();
    // The message texts are looked up when the test runs, because lines is a function and not a
    // stored list. Each search goes on from the previous match, so the lines have to appear in the
    // given order, with others allowed between them.
    for (const std::string& line : c.lines()) {
        from = std::find_if(from, logs.end(),
                            [&](const std::string& l) { return l.starts_with(line); });
        ASSERT_NE(from, logs.end()) << "missing in order: " << line;
    }
    // The search starts at the last line matched above, so an alternative that appears only
    // earlier in the log does not count.
    if (c.oneOf) {
        const auto alternatives = c.oneOf();
        EXPECT_TRUE(std::any_of(from, logs.end(), [&](const std::string& l) {
            return std::any_of(alternatives.begin(), alternatives.end(),
                               [&](const std::string& a) { return l.starts_with(a); });
        }));
    }
    if (HasFailure()) {
        for (const std::string& line : logs) std::fprintf(stderr, "  host: %s\n", line.c_str());
        for (const std::string& e : DeviceLog()) std::fprintf(stderr, "  device: %s\n", e.c_str());
    }
    if (!c.succeeds) {
        EXPECT_THAT(logs, Not(Contains(Msg(msg::kDownloadComplete))));
        // A failed task has to put the progress back to 0, so that a half-filled bar does not
        // remain.
        EXPECT_EQ(reporter_.ProgressValues().back(), 0);
        EXPECT_FALSE(fs::exists(Part("k.bin")));
        EXPECT_FALSE(fs::exists(UploadPartialPath(Part("k.bin"))));
    }
}

std::string Prefix(int message) {
    // Cuts the message before its first format specifier, for lines whose values a case does not
    // pin down. With no '%' in the text, find returns npos and substr gives the whole text.
    const std::string text = test::MsgNo(message);
    return text.substr(0, text.find('%'));
}

// The name of a case tells what goes wrong. The closing line differs with the stage: a fault in
// the first loader ends with the TLoader line, one in the second with the TBoot line, and later
// faults end with the error of the command concerned.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostSimFaultTest,
    ::testing::Values(
        FaultCase{
            "BootRomSyncUnanswered",
            {"no-reply:bootrom.sync"},
            TaskKind::Download,
            false,
            [] {
                return std::vector{NoReply("CMD_SYNC_BYTE"), Msg(msg::kTLoaderDownloadFailed)};
            }},
        FaultCase{"BootRomLengthWrongByte",
                  {"wrong-byte:bootrom.length=0x00"},
                  TaskKind::Download,
                  false,
                  [] {
                      return std::vector{ErrorCode(1, 107), Msg(msg::kTLoaderDownloadFailed)};
                  }},
        FaultCase{"TLoaderImageWrongByte",
                  {"wrong-byte:tloader.image=0x00"},
                  TaskKind::EraseSome,
                  false,
                  [] {
                      // The fault concerns the image that TLoader receives, so the first stage is
                      // expected to finish before the second one fails.
                      return std::vector{Msg(msg::kTLoaderDone), ErrorCode(102, 316),
                                         Msg(msg::kTBootDownloadFailed)};
                  }},
        FaultCase{"TBootSyncWrongByte",
                  {"wrong-byte:sync=0xA5"},
                  TaskKind::Download,
                  false,
                  [] { return std::vector{ErrorCode(200, 356)}; }},
        FaultCase{"TBootSyncUnanswered",
                  {"no-reply:sync"},
                  TaskKind::Download,
                  false,
                  [] { return std::vector{NoReply("CMD_SYNC_BYTE")}; }},
        FaultCase{"SetPartitionsUnanswered",
                  {"no-reply:set-partitions"},
                  TaskKind::GetInfo,
                  false,
                  [] { return std::vector{NoReply("CMD_SET_PARTITION")}; }},
        FaultCase{"SetPartitionsFail",
                  {"reply:set-partitions=FAIL"},
                  TaskKind::GetInfo,
                  false,
                  [] {
                      return std::vector{ErrorCode(202, 359), DeviceSaid("FAIL")};
                  }},
        FaultCase{"TableInvalid",
                  {"reply:table=FAIL INVALID_PARTITION_TABLE"},
                  TaskKind::Download,
                  false,
                  [] {
                      return std::vector{Msg(msg::kTableInvalid),
                                         DeviceSaid("FAIL INVALID_PARTITION_TABLE")};
                  }},
        FaultCase{"WriteInvalidPartition",
                  {"reply:write=FAIL INVALID PARTITION"},
                  TaskKind::Download,
                  false,
                  [] {
                      // The offset is padded to eight digits while the size is not, so the words
                      // have to be written exactly like this for the prefix to match.
                      return std::vector{CommandErrorCode(251, 372, "kernel 0x00000800 0x5123"),
                                         DeviceSaid("FAIL INVALID PARTITION")};
                  }},
        FaultCase{
            "WriteInvalidOffset",
            {"reply:write=FAIL INVALID OFFSET"},
            TaskKind::Download,
            false,
            [] { return std::vector{CommandErrorCode(252, 373, "kernel 0x00000800 0x5123")}; }},
        FaultCase{
            "WriteInvalidLength",
            {"reply:write=FAIL INVALID LENGTH"},
            TaskKind::Download,
            false,
            [] { return std::vector{CommandErrorCode(253, 374, "kernel 0x00000800 0x5123")}; }},
        FaultCase{"DataUnknownReply",
                  {"reply:data@2=HUH"},
                  TaskKind::Download,
                  false,
                  [] {
                      // The fault applies to the reply to the second data packet. Both packets are
                      // therefore logged as sent before the unknown answer is reported.
                      return std::vector{MsgF(msg::kPacketSent, 1), MsgF(msg::kPacketSent, 2),
                                         ErrorCode(254, 375), DeviceSaid("HUH")};
                  }},
        FaultCase{"EraseFail",
                  {"reply:erase=FAIL ERASE"},
                  TaskKind::EraseSome,
                  false,
                  [] {
                      return std::vector{ErrorCode(452, 388), DeviceSaid("FAIL ERASE")};
                  }},
        FaultCase{"EraseInvalidPartition",
                  {"reply:erase=FAIL INVALID PARTITION"},
                  TaskKind::EraseSome,
                  false,
                  [] { return std::vector{ErrorCode(451, 387)}; }},
        FaultCase{
            "ValidSpaceUnanswered",
            {"no-reply:valid-space"},
            TaskKind::Upload,
            false,
            [] {
                return std::vector{NoReply("CMD_GET_UPLD_VALID_SIZE"), Msg(msg::kUploadFailed)};
            }},
        FaultCase{"ReadInvalidOffset",
                  {"reply:read=FAIL INVALID OFFSET"},
                  TaskKind::Upload,
                  false,
                  [] {
                      // The values are those of the upload in Run: the kernel partition, offset 0
                      // and 0x3000 bytes.
                      return std::vector{CommandErrorCode(352, 380, "kernel 0x00000000 0x3000"),
                                         DeviceSaid("FAIL INVALID OFFSET"),
                                         Msg(msg::kUploadFailed)};
                  }},
        FaultCase{"GetVarFail",
                  {"reply:getvar=FAIL"},
                  TaskKind::GetInfo,
                  false,
                  [] {
                      return std::vector{Msg(msg::kInfoReplyMalformed), DeviceSaid("FAIL")};
                  }},
        FaultCase{"UploadCrcCorrupted",
                  {"corrupt-crc:2"},
                  TaskKind::Upload,
                  false,
                  [] {
                      // Packet 1 is good, so the line about received data comes first. The CRC
                      // message contains values, so just its beginning is compared.
                      return std::vector{Msg(msg::kUploadDataReceived), Prefix(203),
                                         Msg(msg::kUploadFailed)};
                  }},
        FaultCase{"UploadPacketShort",
                  {"short-packet:2:0x800"},
                  TaskKind::Upload,
                  false,
                  [] {
                      // The second packet brings 0x800 bytes where 0x1000 were announced. The
                      // upload must report that and not wait forever or accept the shorter data.
                      return std::vector{ErrorCode(356, 384), Msg(msg::kUploadFailed)};
                  }},
        FaultCase{"LowerCaseReplies",
                  {"lower-case"},
                  TaskKind::Download,
                  true,
                  [] { return std::vector{Msg(msg::kDownloadComplete)}; }},
        FaultCase{"DisconnectDuringData",
                  {"disconnect:tboot:0x2800"},
                  TaskKind::Download,
                  false,
                  [] { return std::vector{MsgF(msg::kPacketSent, 1)}; },
                  0,
                  [] {
                      // The port dies after 0x2800 bytes, past the first packet of 0x2000 and
                      // before the second would end at 0x4000. Packet 1 is therefore certain to be
                      // logged, but the host may notice the loss either as a missing reply or as a
                      // failure of the port itself.
                      return std::vector{NoReply("CMD_DATA"), Prefix(178)};
                  }},
        FaultCase{"SlowEnumeration",
                  {"slow-enum:tboot:1500"},
                  TaskKind::GetInfo,
                  true,
                  [] { return std::vector{Msg(msg::kInfoReceived)}; }},
        FaultCase{"NoEnumerationIntoTLoader",
                  {"no-enum:tloader"},
                  TaskKind::Download,
                  false,
                  [] {
                      // TLoader is sent in full, but the device does not enumerate again, so the
                      // second stage waits out its one second and fails.
                      return std::vector{Msg(msg::kTLoaderDone), MsgF(msg::kNoPortWithin, 1),
                                         Msg(msg::kTBootDownloadFailed)};
                  },
                  1},
        FaultCase{"NoEnumerationIntoTBoot",
                  {"no-enum:tboot"},
                  TaskKind::GetInfo,
                  false,
                  [] {
                      // Both loaders are done by now, so the wait that runs out belongs to the
                      // query itself, after its starting line.
                      return std::vector{Msg(msg::kTBootDone), Msg(msg::kGetInfoStarting),
                                         MsgF(msg::kNoPortWithin, 1)};
                  },
                  1}),
    [](const auto& p) { return std::string(p.param.name); });

// What the device says or does wrong never reads as success, and every failure ends with a
// line that says what failed.
struct DeviceFaultCase {
    const char* name;
    std::vector<std::string> faults;
    // Changes the options directly, for conditions set through them and not by a fault text, such
    // as the valid space or the starting phase. It may be empty.
    std::function<void(sim::DeviceOptions&)> adjust;
    TaskKind task;
    bool succeeds;
    std::function<std::vector<std::string>()> lines;  // in this order
    std::function<std::string()> lastLine;            // empty: not checked
    // Compared as whole lines, unlike the expected ones, which are matched by their beginnings.
    std::function<std::vector<std::string>()> absent = {};
};

void PrintTo(const DeviceFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class HostSimDeviceFaultTest : public HostSimTest,
                               public ::testing::WithParamInterface<DeviceFaultCase> {};

TEST_P(HostSimDeviceFaultTest, NeverReadsAsSuccessAndEndsWithItsLine) {
    const DeviceFaultCase& c = GetParam();
    sim::DeviceOptions options = OptionsWithTable();
    for (const std::string& faultText : c.faults) {
        std::string error;
        ASSERT_TRUE(sim::ParseFaultText(faultText, options.faults, error)) << error;
    }
    // Runs after the fault texts are parsed, so it sees the options in full and can override them.
    if (c.adjust) c.adjust(options);
    StartDevice(std::move(options));

    EXPECT_EQ(Run(c.task), c.succeeds);

    const auto logs = Logs();
    auto from = logs.begin();
    for (const std::string& line : c.lines()) {
        from = std::find_if(from, logs.end(),
                            [&](const std::string& l) { return l.starts_with(line); });
        // This is an EXPECT followed by a break, so the checks below and the dump of both logs
        // still run after a missing line. The break also ends a search that has nothing left to
        // look through.
        EXPECT_NE(from, logs.end()) << "missing in order: " << line;
        if (from == logs.end()) break;
    }
    if (c.lastLine) {
        // An exact match with the very last line: nothing may be logged after the line that gives
        // the outcome.
        EXPECT_EQ(logs.back(), c.lastLine());
    }
    if (c.absent) {
        for (const std::string& line : c.absent()) EXPECT_THAT(logs, Not(Contains(line)));
    }
    if (!c.succeeds) {
        EXPECT_THAT(logs, Not(Contains(Msg(msg::kDownloadComplete))));
        // Both success lines are ruled out whichever task ran, so a failed task cannot announce
        // the success of another kind either.
        EXPECT_THAT(logs, Not(Contains(Msg(msg::kUploadSucceeded))));
        EXPECT_FALSE(fs::exists(Part("k.bin")));
    }
    // Prints the logs of both sides when a check has failed, which shows at which command host and
    // device parted.
    if (HasFailure()) {
        for (const std::string& line : logs) std::fprintf(stderr, "  host: %s\n", line.c_str());
        for (const std::string& e : DeviceLog()) std::fprintf(stderr, "  device: %s\n", e.c_str());
    }
}

// Several replies here contain a word that normally means success, and others announce sizes that
// would upset a transfer loop. They show that the host judges the whole reply and checks each size
// before using it.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostSimDeviceFaultTest,
    ::testing::Values(
        DeviceFaultCase{"DataPacketFailNotOkay",
                        {"reply:data@2=FAIL NOT OKAY"},
                        {},
                        TaskKind::Download,
                        false,
                        [] {
                            // The reply ends in OKAY, so a mere search for that word would take it
                            // for success. It has to be treated as an unknown reply to the packet,
                            // with code 254.
                            return std::vector{MsgF(msg::kPacketSent, 2), ErrorCode(254, 375),
                                               DeviceSaid("FAIL NOT OKAY")};
                        },
                        [] { return Msg(msg::kDownloadFailed); }},
        DeviceFaultCase{
            "EraseFailNotOkay",
            {"reply:erase=FAIL ERASE NOT OKAY"},
            {},
            TaskKind::EraseSome,
            false,
            [] {
                // As the reply is a refusal despite its OKAY, the line that reports kernel as
                // erased must not appear. The last line is left unchecked by the empty function
                // that follows.
                return std::vector{ErrorCode(452, 388), DeviceSaid("FAIL ERASE NOT OKAY")};
            },
            {},
            [] { return std::vector{MsgF(msg::kErasedPartition, "kernel")}; }},
        DeviceFaultCase{
            "GetVarFailNotOkay",
            {"reply:getvar=FAIL NOT OKAY"},
            {},
            TaskKind::GetInfo,
            false,
            [] {
                // Again the word OKAY stands inside a refusal, so the query must not report that
                // information was received.
                return std::vector{Msg(msg::kInfoReplyMalformed), DeviceSaid("FAIL NOT OKAY")};
            },
            {},
            [] { return std::vector{Msg(msg::kInfoReceived)}; }},
        DeviceFaultCase{
            "NoDataSpace",
            {"reply:data=FAIL NO DATA SPACE"},
            {},
            TaskKind::Download,
            false,
            [] {
                // The refusal contains the word DATA, which also begins the normal reply to a
                // write. It is reported with the same code, 254, as any other unexpected answer to
                // a packet.
                return std::vector{ErrorCode(254, 375), DeviceSaid("FAIL NO DATA SPACE")};
            },
            [] { return Msg(msg::kDownloadFailed); }},
        DeviceFaultCase{"PacketSizeZero",
                        {"reply:write=DATACRC0"},
                        {},
                        TaskKind::Download,
                        false,
                        [] {
                            // Packets of zero bytes would never get through a file of 0x5123, so
                            // the download has to end on the announcement instead of looping.
                            return std::vector{MsgF(msg::kPacketSizeAnnounced, 0),
                                               Msg(msg::kWritePacketSizeZero)};
                        },
                        [] { return Msg(msg::kDownloadFailed); }},
        DeviceFaultCase{"PacketLargerThanTheFile",
                        {"reply:write=DATACRC10000"},
                        {},
                        TaskKind::Download,
                        false,
                        [] {
                            // The number in the reply is hexadecimal: 10000 means 0x10000 bytes,
                            // more than the 0x5123 the kernel file has. The host refuses this and
                            // does not read past the end of the file.
                            return std::vector{MsgF(msg::kPacketSizeAnnounced, 0x10000),
                                               MsgF(msg::kPacketPastFileEnd, 0x10000u, 0x5123u)};
                        },
                        [] { return Msg(msg::kDownloadFailed); }},
        DeviceFaultCase{"DownloadCutByADeadPort",
                        {"disconnect:tboot:0x2800"},
                        {},
                        TaskKind::Download,
                        false,
                        [] { return std::vector{MsgF(msg::kPacketSent, 1)}; },
                        [] { return Msg(msg::kDownloadFailed); }},
        // The device holds less than was asked for: the shorter file is the device's answer,
        // but the user hears of it.
        DeviceFaultCase{"UploadClippedByTheValidSpace",
                        {},
                        [](sim::DeviceOptions& o) { o.validSpace["kernel"] = 0x1000; },
                        TaskKind::Upload,
                        true,
                        [] {
                            // The run asks for 0x3000 bytes but the device reports 0x1000 as
                            // valid. The line about the shortfall must come before the one that
                            // reports success.
                            return std::vector{
                                MsgF(msg::kValidSpaceShort, 0x1000u, 0x3000u, "kernel"),
                                Msg(msg::kUploadSucceeded)};
                        },
                        [] { return Msg(msg::kUploadSucceeded); }},
        // An announcement far beyond the read is capped by what is left to read.
        DeviceFaultCase{
            "HugeUploadPacketAnnounced",
            {},
            [](sim::DeviceOptions& o) { o.uploadPacketSize = 0xFFFFFFF0; },
            TaskKind::Upload,
            true,
            [] {
                return std::vector{Msg(msg::kUploadComplete), Msg(msg::kUploadSucceeded)};
            },
            [] { return Msg(msg::kUploadSucceeded); }},
        DeviceFaultCase{"UploadCutByADeadPort",
                        {"disconnect-upload:0x1800"},
                        {},
                        TaskKind::Upload,
                        false,
                        [] {
                            // The port dies at 0x1800, which is one full packet of 0x1000 and
                            // 0x800 bytes of the next. The second packet should have brought
                            // 0x1004 bytes, four more than its data, so the line shows 0x800 of
                            // 0x1004.
                            return std::vector{Msg(msg::kUploadDataReceived),
                                               MsgF(msg::kUploadPacketIncomplete, 0x800u, 0x1004u),
                                               Msg(msg::kUploadFailed)};
                        },
                        [] { return Msg(msg::kUploadFailed); },
                        [] { return std::vector{Msg(msg::kRequestBuildFailed)}; }},
        DeviceFaultCase{"UploadPacketCrcCorrupted",
                        {"corrupt-crc:2"},
                        {},
                        TaskKind::Upload,
                        false,
                        [] {
                            return std::vector{Prefix(203), Msg(msg::kUploadFailed)};
                        },
                        [] { return Msg(msg::kUploadFailed); },
                        [] { return std::vector{Msg(msg::kRequestBuildFailed)}; }},
        // The board still runs TBoot from an earlier session, which answers the boot ROM's
        // sync byte with its own reply.
        DeviceFaultCase{"RerunWhileTheBoardRunsTBoot",
                        {},
                        [](sim::DeviceOptions& o) { o.startPhase = sim::Phase::TBoot; },
                        TaskKind::Download,
                        false,
                        [] {
                            // TBoot's answer to the sync byte is not the one the boot ROM gives,
                            // so the first stage fails. The line that says the board is still in
                            // TBoot has to follow the bare error code, to tell the user why.
                            return std::vector{ErrorCode(0, 106), Msg(msg::kStillInTBoot),
                                               Msg(msg::kTLoaderDownloadFailed)};
                        },
                        [] { return Msg(msg::kTLoaderDownloadFailed); }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vz
