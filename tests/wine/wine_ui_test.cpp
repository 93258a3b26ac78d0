// The Windows desktop program under wine against the simulated device: the views run in the
// Windows test program vz_com_port_views_test (offscreen), the device's ports are COM ports of
// the wine prefix, and this side checks what reached the device and the files written.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"
#include "simulated_device.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

class WineUiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(VZ_WINEPREFIX "/dosdevices"))
            << "no wine prefix at " VZ_WINEPREFIX;
        fs::create_directories(dir_.File("root"));
        fs::create_directories(dir_.File("rel"));
        fs::create_directory_symlink(VZ_WINEPREFIX "/dosdevices", dir_.File("root/dev"));
        release_ = e2e::MakeRelease(dir_.File("rel"));

        sim::DeviceOptions o;
        o.deviceRoot = dir_.File("root");
        o.ttyPrefix = "com2";  // COM20, COM21, ...: apart from the command line's wine test
        o.enumerationDelayMs = 20;
        o.packetSize = 0x2000;
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Runs the named cases of the Windows test program; its exit status. Its report goes to
    // views.txt: under wine a Windows test program's standard output does not arrive.
    int RunViews(const std::string& cases) const {
        const std::string command =
            "cd " VZ_WINDOWS_BUILD_DIR "/tests && LC_ALL=C.UTF-8 WINEPREFIX=" VZ_WINEPREFIX
            " WINEDEBUG=-all VZ_WINE_CASE=Z:" +
            dir_.path() + " VEZODEVIRU_DEVICE_ROOT=Z:" + dir_.File("root") +
            " VZ_PROGRAM_DIR=Z:" VZ_WINDOWS_BUILD_DIR "/program VZ_SOURCE_DIR=Z:" VZ_SOURCE_DIR
            " " VZ_WINE " " VZ_WINDOWS_BUILD_DIR
            "/tests/vz_com_port_views_test.exe -platform offscreen " +
            cases + " -o Z:" + dir_.File("views.txt") + ",txt >/dev/null 2>&1 </dev/null";
        int status = -1;
        test::RunCapture(command, &status);
        return status;
    }

    test::TempDir dir_;
    e2e::Release release_;
    std::unique_ptr<sim::SimulatedDevice> device_;
};

TEST_F(WineUiTest, TheDownloadViewFlashesTheReleaseThroughACOMPort) {
    ASSERT_EQ(RunViews("downloadFromTheShellThroughACOMPort"), 0)
        << test::ReadText(dir_.File("views.txt"));
    EXPECT_EQ(device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
    EXPECT_EQ(device_->PartitionContents("imagefs"), e2e::Flashed(0x8000, 0, release_.imagefsData));
}

TEST_F(WineUiTest, TheMergeViewWritesWhatTheLinuxCommandLineWrites) {
    ASSERT_EQ(RunViews("mergeFromTheShellWritesTheCombinedImage"), 0)
        << test::ReadText(dir_.File("views.txt"));
    e2e::WriteProgramFolder(dir_.File("program"));
    std::string command = VZ_CLI_PATH " --program-folder " + dir_.File("program") +
                          " --lang zh merge -o " + dir_.File("cli.bin");
    for (const std::string& f : {release_.tloader, release_.tboot, release_.partitionTable,
                                 release_.productIni, release_.kernel, release_.imagefs}) {
        command += " " + f;
    }
    int status = -1;
    test::RunCapture(command + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::ReadFile(dir_.File("out/view.bin")), test::ReadFile(dir_.File("cli.bin")));
}

}  // namespace
}  // namespace vz
