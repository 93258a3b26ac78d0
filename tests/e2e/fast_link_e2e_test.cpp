// The fast reply mode and the verification after write against the simulated device, through
// the real termios channel on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "catalogue/message_catalogue.h"
#include "fault_text.h"
#include "formats/checksum.h"
#include "host_fixture.h"
#include "jobs/device_task.h"
#include "simulated_device.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

std::string Md5Hex(const Bytes& data) {
    return Md5::ToHex(Md5::Of(data));
}

// Compares whole lines, so a line that merely contains the text is not counted. An expected count
// of 0 therefore rules out only that exact text.
int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets its own folders, release, reporter and image store. SetUp prepares the files but
// starts no device: a test calls StartDevice first, with the faults it wants, and then runs a job
// through Task or Download.
class FastLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.File("root");
        program_ = dir_.File("program");
        fs::create_directories(root_);
        fs::create_directories(dir_.File("rel"));
        e2e::WriteProgramFolder(program_);
        release_ = e2e::MakeRelease(dir_.File("rel"));
    }
    // Runs even when a test stops at a failed ASSERT. device_ is still null if a fault text did
    // not parse, hence the check.
    void TearDown() override {
        if (device_) device_->Stop();
    }

    // Returns void because ASSERT_TRUE needs that. A failed assertion here leaves this helper
    // only; the calling test goes on to its next statement.
    void StartDevice(const std::vector<std::string>& faults = {}) {
        sim::DeviceOptions o;
        o.deviceRoot = root_;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.packetSize = 0x2000;
        o.uploadPacketSize = 0x1000;
        o.initialPartitionTable = release_.table;
        for (const std::string& text : faults) {
            std::string error;
            ASSERT_TRUE(sim::ParseFaultText(text, o.faults, error)) << error;
        }
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Replaces the previous task, so the returned reference holds only until the next call. The
    // task is built on reporter_ and images_, which are shared by every task of one test.
    DeviceTask& Task(bool fast, bool verify) {
        DeviceTaskSettings settings;
        settings.programFolder = program_;
        settings.waitSeconds = 20;
        // The same folder that StartDevice gives the simulated device, so both sides work under
        // one root.
        settings.scope.deviceRoot = root_;
        settings.replyMode.fast = fast;
        settings.verifyAfterWrite = verify;
        task_ = std::make_unique<DeviceTask>(reporter_, images_, std::move(settings));
        return *task_;
    }

    bool Download(bool fast, bool verify) {
        return Task(fast, verify)
            .Download({release_.tloader, release_.tboot, release_.partitionTable, release_.kernel,
                       release_.imagefs})
            .ok();
    }

    // Members are destroyed in reverse order: the device first, then the task, then the images and
    // reporter the task was built with, and last the folder they all work in. Keep that order when
    // adding fields.
    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    test::RecordingReporter reporter_;
    LoadedImages images_;
    std::unique_ptr<DeviceTask> task_;
    std::unique_ptr<sim::SimulatedDevice> device_;  // stopped before the task goes
};

TEST_F(FastLinkTest, FastDownloadLeavesTheImagesInFlash) {
    StartDevice();
    ASSERT_TRUE(Download(true, false));
    EXPECT_EQ(device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
    EXPECT_EQ(device_->PartitionContents("imagefs"), e2e::Flashed(0x8000, 0, release_.imagefsData));
    EXPECT_EQ(device_->RebootCount(), 1);
    const auto logs = reporter_.Logs();
    // Task sets only the fast flag, so the gap in the log must be the default one.
    EXPECT_EQ(Count(logs, MsgF(msg::kReplyModeFast, kDefaultReplyGapMs)), 1);
    EXPECT_EQ(Count(logs, Msg(msg::kReplyModeDefault)), 0);
    EXPECT_EQ(Count(logs, Msg(msg::kDownloadComplete)), 1);
}

// Both images are read back before the reboot; the binary upload packets, NUL bytes and all,
// come through the fast mode whole.
TEST_F(FastLinkTest, VerificationAfterWritePassesOnAGoodDevice) {
    StartDevice();
    ASSERT_TRUE(Download(true, true));
    EXPECT_EQ(device_->RebootCount(), 1);
    const auto logs = reporter_.Logs();
    EXPECT_EQ(Count(logs, MsgF(msg::kVerifyingPartition, "kernel")), 1);
    EXPECT_EQ(
        Count(logs, MsgF(msg::kPartitionVerified, "kernel", Md5Hex(release_.kernelData).c_str())),
        1);
    EXPECT_EQ(
        Count(logs, MsgF(msg::kPartitionVerified, "imagefs", Md5Hex(release_.imagefsData).c_str())),
        1);
    EXPECT_LT(e2e::LineIndex(logs, MsgF(msg::kPartitionVerified, "imagefs",
                                        Md5Hex(release_.imagefsData).c_str())),
              e2e::LineIndex(logs, Msg(msg::kDownloadComplete)));
    const auto device = device_->Log();
    // Matches by prefix, so the rest of the command may vary. If no such line exists, read is
    // end(), which is not less than reboot, and the order check below fails too.
    const auto read = std::find_if(device.begin(), device.end(), [](const std::string& l) {
        return l.starts_with("TBoot: compat_read imagefs 0 2345");
    });
    const auto reboot = std::find(device.begin(), device.end(), "TBoot: reboot");
    EXPECT_NE(reboot, device.end());
    EXPECT_LT(read, reboot);
    EXPECT_FALSE(fs::exists(program_ + "/temp/verify_readback.bin"));
}

TEST_F(FastLinkTest, VerificationAfterWriteCatchesAWrongStoredByte) {
    StartDevice({"bad-store:imagefs:0x100"});
    EXPECT_FALSE(Download(true, true));
    Bytes stored = release_.imagefsData;
    // XOR with 0xFF inverts all eight bits, so 0x12 would become 0xED. This rebuilds what the
    // faulty device is expected to hold at offset 0x100; the mismatch message must give the MD5 of
    // these bytes first and that of the release second.
    stored[0x100] ^= 0xFF;
    const auto logs = reporter_.Logs();
    // The fault touches imagefs alone, so the kernel must still be reported as verified.
    EXPECT_EQ(
        Count(logs, MsgF(msg::kPartitionVerified, "kernel", Md5Hex(release_.kernelData).c_str())),
        1);
    EXPECT_EQ(Count(logs, MsgF(msg::kVerifyMismatch, "imagefs", Md5Hex(stored).c_str(),
                               Md5Hex(release_.imagefsData).c_str())),
              1);
    EXPECT_EQ(Count(logs, Msg(msg::kDownloadComplete)), 0);
    // The device was not told to reboot: the unit can be written again as it is.
    EXPECT_EQ(device_->RebootCount(), 0);
}

// A device that pauses 100 ms inside its replies: the default mode reads each reply whole,
// the fast mode with its 20 ms gap takes the first piece for the reply.
TEST_F(FastLinkTest, APauseInsideRepliesNeedsTheDefaultMode) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        // On the second pass the first device is still running. StartDevice constructs the new one
        // before the assignment releases the old, so the old one is stopped here.
        if (device_) device_->Stop();
        // Without this the counts below would include the lines of the previous mode.
        reporter_.Clear();
        StartDevice({"split-reply:100"});
        std::string result;
        EXPECT_EQ(Task(fast, false).GetInfo(release_.BootFiles(), "getvar plat", result), !fast);
        EXPECT_EQ(result, fast ? "" : "OKAY KT48");
        const auto logs = reporter_.Logs();
        // In fast mode the 100 ms pause outlasts the 20 ms gap, so "OK" is logged as a full reply,
        // GetInfo fails and result stays empty. In default mode the pieces join to "OKAY KT48",
        // and no line shows a bare "OK".
        EXPECT_EQ(Count(logs, MsgF(msg::kTBootReply, "OK")), fast ? 1 : 0);
        EXPECT_EQ(Count(logs, Msg(msg::kReplyModeDefault)), fast ? 0 : 1);
    }
}

}  // namespace
}  // namespace vz
