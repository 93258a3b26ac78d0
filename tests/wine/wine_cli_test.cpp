// The Windows build of vezodeviru-cli under wine against the simulated device: the device's
// ports appear to the Windows program as COM ports (a pseudo-terminal behind each
// dosdevices/comN link), found through a test device tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "host_fixture.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the Windows command line as a real process under wine and compares what it leaves behind,
// in the simulated device's partitions or in files, with known input bytes. SetUp builds a program
// folder, a release and a running device inside one temporary folder; Cli then starts the program
// with its device root pointing there. The link from the root's dev to wine's dosdevices is what
// lets both sides meet, since the device makes its ports there and wine shows them as COM ports. A
// second fixture further down skips the command line and device and calls the JFFS2 tools
// directly.
class WineCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected texts come from Msg in this process, so its language has to match the
        // English that the child process prints.
        SetLanguage(Language::English);
        ASSERT_TRUE(fs::is_directory(VZ_WINEPREFIX "/dosdevices"))
            << "no wine prefix at " VZ_WINEPREFIX;
        root_ = dir_.File("root");
        program_ = dir_.File("program");
        fs::create_directories(root_);
        fs::create_directories(dir_.File("rel"));
        // The device's ports are made as links in wine's device folder, where COMn lives.
        fs::create_directory_symlink(VZ_WINEPREFIX "/dosdevices", root_ + "/dev");
        e2e::WriteProgramFolder(program_, true);
        release_ = e2e::MakeRelease(dir_.File("rel"));
        StartDevice({});
    }

    // A device with no partition table, or with this one.
    void StartDevice(const Bytes& table) {
        // SetUp has already started a device without a table, so a test that wants one calls this
        // again. The running device is stopped first because the assignment destroys it only after
        // make_unique has built its successor, and both use the same root and port prefix.
        if (device_) device_->Stop();
        sim::DeviceOptions o;
        o.deviceRoot = root_;
        o.ttyPrefix = "com1";  // COM10, COM11, ...
        o.enumerationDelayMs = 20;
        o.packetSize = 0x2000;
        o.rebootToBootRom = true;  // ready for the next command
        o.initialPartitionTable = table;
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Linux paths are the same files on wine's drive Z:.
    static std::string Z(const std::string& path) { return "Z:" + path; }

    struct Run {
        int status;
        std::string out, err;
    };
    // Standard output is captured through the pipe, while standard error goes to a file that each
    // run overwrites and that is read once the process has ended. Input comes from /dev/null, so a
    // prompt meets end of file instead of hanging the test. The shell splits the command unquoted,
    // so paths and args must hold no spaces or shell characters unless the caller quotes them.
    Run Cli(const std::string& args) const {
        const std::string err = dir_.File("stderr.txt");
        const std::string command = "LC_ALL=C.UTF-8 WINEPREFIX=" VZ_WINEPREFIX
                                    " WINEDEBUG=-all VEZODEVIRU_DEVICE_ROOT=" +
                                    Z(root_) + " " VZ_WINE " " VZ_WINDOWS_CLI " --program-folder " +
                                    Z(program_) + " " + args + " 2>" + err + " </dev/null";
        int status = -1;
        std::string out = test::RunCapture(command, &status);
        return {status, std::move(out), test::ReadText(err)};
    }
    std::string BootFiles() const {
        return Z(release_.tloader) + " " + Z(release_.tboot) + " " + Z(release_.partitionTable);
    }

    // Members are destroyed in reverse order: device_ goes first, while the folder that holds its
    // root still exists, and dir_ goes last.
    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    std::unique_ptr<sim::SimulatedDevice> device_;
};

TEST_F(WineCliTest, DownloadOfACombinedImageThroughACOMPortThenUploadBack) {
    // Names beyond the system's code page: the arguments and paths stay UTF-8 throughout.
    const std::string combined =
        e2e::MakeCombinedImage(release_, program_, dir_.File("rel/发布-é.bin"));
    const Run download = Cli("download --yes --wait 30 " + Z(combined));
    ASSERT_EQ(download.status, 0) << download.err;
    // Only the start of the port name is checked, so COM10, COM11 and so on all match.
    EXPECT_THAT(download.err, HasSubstr(Msg(msg::kDevicePortFound) + "//./COM1"));
    EXPECT_THAT(download.err, HasSubstr(Msg(msg::kDownloadComplete)));
    // The kernel bytes are expected from 0x800 on, the imagefs bytes from 0.
    EXPECT_EQ(device_->PartitionContents("kernel"),
              e2e::Flashed(0x10000, 0x800, release_.kernelData));
    EXPECT_EQ(device_->PartitionContents("imagefs"), e2e::Flashed(0x8000, 0, release_.imagefsData));

    const std::string out = dir_.File("内核.bin");
    // The offset has no 0x prefix, yet it has to mean 0x800, where the download put the kernel
    // data; read as decimal 800 it would return other bytes. The length covers just the data, so
    // the file can be compared with kernelData directly.
    const Run upload = Cli("upload --wait 30 --partition kernel --offset 800 --length 0x5123 -o " +
                           Z(out) + " " + BootFiles());
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(test::ReadFile(out), release_.kernelData);
}

// The NV rebuild with the native tools: the device's nvrofs is read back, unpacked, patched
// and packed again by mkjffs2.exe, then written.
TEST_F(WineCliTest, ACalibrationFileIsWrittenIntoTheDevicesNvroall) {
    fs::copy(VZ_WINDOWS_BUILD_DIR "/program/imagefs_tool", program_ + "/imagefs_tool",
             fs::copy_options::recursive);
    constexpr std::uint32_t kNvrofsSize = 0x40000;
    // The kernel starts at 0x40000, right where nvrofs ends.
    const Bytes table =
        e2e::MakeTable({{"nvrofs", 0x0, kNvrofsSize}, {"kernel", kNvrofsSize, 0x10000}});
    // BootFiles names this file, so it is rewritten with the same table the device is started
    // with; the two must agree.
    test::WriteFile(release_.partitionTable, table);
    StartDevice(table);
    const Bytes nvroall = test::RandomBytes(0x3000, 21);
    const Bytes version = {'v', '1'};
    // The partition is filled after the restart, as the device from SetUp had no table.
    // version.txt is there to show that a file the calibration doesn't touch survives the rebuild.
    ASSERT_TRUE(device_->SetPartitionContents(
        "nvrofs", test::MakeJffs2Image(dir_.File("nvrofs"),
                                       {{"nvroall.bin", nvroall}, {"version.txt", version}},
                                       dir_.File("nvrofs.img"), "-U -l --pad")));
    // The file name carries the offset: these 0x40 bytes replace 0x100 to 0x13F of nvroall.bin,
    // and the rest of its 0x3000 bytes must stay. A different seed keeps the patch distinct from
    // what it replaces.
    const Bytes calibration = test::RandomBytes(0x40, 22);
    test::WriteFile(dir_.File("rel/ap_nvro_0x100.bin"), calibration);

    const Run download = Cli("download --yes --wait 30 " + BootFiles() + " " +
                             Z(release_.productIni) + " " + Z(dir_.File("rel/ap_nvro_0x100.bin")));
    ASSERT_EQ(download.status, 0) << download.err;
    EXPECT_THAT(download.err, HasSubstr(Msg(msg::kDownloadComplete)));

    // An upload of a JFFS2 partition unpacks it (jffs2extract.exe) beside the image.
    fs::create_directories(dir_.File("back"));
    // The length is the whole partition, 0x40000 bytes, so the unpacker gets the complete image.
    const Run upload = Cli("upload --wait 30 --partition nvrofs --length 0x40000 -o " +
                           Z(dir_.File("back/ap_nvrofs.img")) + " " + BootFiles());
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(test::ReadFile(dir_.File("back/nvroall.bin")),
              test::Patched(nvroall, 0x100, calibration));
    EXPECT_EQ(test::ReadFile(dir_.File("back/version.txt")), version);
}

TEST_F(WineCliTest, MergeThenSplitUnpacksTheImagefsImageWithTheNativeTools) {
    fs::copy(VZ_WINDOWS_BUILD_DIR "/program/imagefs_tool", program_ + "/imagefs_tool",
             fs::copy_options::recursive);
    const std::string rel = dir_.File("rel2");
    fs::create_directories(rel + "/imagefs");
    auto tboot = test::RandomBytes(100, 2);
    // Random bytes here would give an arbitrary load address, so these four are fixed.
    tboot[20] = 0x00, tboot[21] = 0x08, tboot[22] = 0x00, tboot[23] = 0x00;  // load address
    test::WriteFile(rel + "/tloader.bin", test::RandomBytes(300, 1));
    test::WriteFile(rel + "/tboot.bin", tboot);
    test::WriteFile(rel + "/product.ini", "[imagefs]\r\nlargefile_split_enable=no\r\n");
    const Bytes app = test::RandomBytes(777, 4);
    test::WriteFile(rel + "/imagefs/app.bin", app);
    ASSERT_EQ(test::PackJffs2(rel + "/imagefs", rel + "/ap_imagefs.img", "-U -l -e 0x1000"), 0);
    // The partition is 0x1000 bytes, the same as the erase block given to PackJffs2 above.
    test::WriteFile(rel + "/partition.ini",
                    "[PartitionHead]\npartition_entrys=1\n"
                    "[Partition0]\npartition_name=imagefs\npartition_type=jffs2\n"
                    "partition_size=0x1000\n");
    // This has to run before the merge, which takes the generated partition.bin as one of its
    // inputs.
    ASSERT_EQ(
        Cli("genpartition " + Z(rel + "/partition.ini") + " " + Z(rel + "/partition.bin")).status,
        0);
    std::string files;
    for (const char* f :
         {"tloader.bin", "tboot.bin", "partition.bin", "product.ini", "ap_imagefs.img"}) {
        // Each name brings its own leading space, so the list can follow the output path directly.
        files += " " + Z(rel + "/" + f);
    }
    const Run merge = Cli("merge -o " + Z(dir_.File("combined.bin")) + files);
    ASSERT_EQ(merge.status, 0) << merge.err;

    fs::create_directories(dir_.File("split"));
    const Run split = Cli("split " + Z(dir_.File("combined.bin")) + " " + Z(dir_.File("split")));
    ASSERT_EQ(split.status, 0) << split.err;
    // The image must come back byte for byte, and app.bin must also lie unpacked beside it.
    EXPECT_EQ(test::ReadFile(dir_.File("split/ap_imagefs.img")),
              test::ReadFile(rel + "/ap_imagefs.img"));
    EXPECT_EQ(test::ReadFile(dir_.File("split/app.bin")), app);
}

// The native tool fronts with the calls the jobs make (working folder: the tool's own).
class WineToolsTest : public ::testing::Test {
  protected:
    // Relative paths in args are resolved in folder, because the shell changes there first. The
    // tool's output is discarded, so a failing check shows the log file the tool was told to
    // write.
    int Tool(const std::string& folder, const std::string& exe, const std::string& args) const {
        const std::string command = "cd " + folder +
                                    " && WINEPREFIX=" VZ_WINEPREFIX " WINEDEBUG=-all " VZ_WINE " " +
                                    exe + " " + args + " </dev/null >/dev/null 2>&1";
        int status = -1;
        test::RunCapture(command, &status);
        return status;
    }
    int Shell(const std::string& command) const {
        int status = -1;
        test::RunCapture("cd " + dir_.path() + " && " + command + " >/dev/null 2>&1", &status);
        return status;
    }
    test::TempDir dir_;
};

TEST_F(WineToolsTest, ExtractorUnpacksAnImageAndTheFrontMergesAndPacksAsMkfsJffs2) {
    const std::string tools = VZ_WINDOWS_BUILD_DIR "/program/imagefs_tool";
    const Bytes nvroall = test::RandomBytes(0x3456, 6);
    // The file in a subfolder with a non-ASCII name checks that the extractor keeps both folders
    // and names.
    const Bytes image = test::MakeJffs2Image(
        dir_.File("tree"), {{"nvroall.bin", nvroall}, {"sub/中文.bin", {1, 2, 3}}},
        dir_.File("nvrofs.img"), "-l");
    ASSERT_FALSE(image.empty());
    // A tree left by an earlier run must not survive.
    fs::create_directories(dir_.File("out/fs_1"));
    test::WriteFile(dir_.File("out/fs_1/stale.bin"), "x");
    ASSERT_EQ(Tool(dir_.path(), tools + "/jffs2_extract/jffs2extract.exe",
                   "out nvrofs.img jffs2extract.log"),
              0)
        << test::ReadText(dir_.File("jffs2extract.log"));
    EXPECT_EQ(test::ReadFile(dir_.File("out/fs_1/nvroall.bin")), nvroall);
    EXPECT_EQ(test::ReadFile(dir_.File("out/fs_1/sub/中文.bin")), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir_.File("out/fs_1/stale.bin")));
    // A missing image has to be reported through a non-zero exit status.
    EXPECT_NE(Tool(dir_.path(), tools + "/jffs2_extract/jffs2extract.exe",
                   "out missing.img jffs2extract.log"),
              0);

    const std::string pack = tools + "/pack_image/mkjffs2.exe";
    // With pieces of 0x1000, the 0x3456 bytes of nvroall.bin become three full pieces, .000 to
    // .002, and a last one, .003, of 0x456 bytes.
    test::WriteFile(dir_.File("product.ini"),
                    "[imagefs]\r\nlargefile_split_size=0x1000\r\n"
                    "[jffs2]\r\nerase_block=0x20000\r\nendian=big\r\npad=0x60000\r\n");
    // After the C++ and shell quoting is undone, the second argument still has literal double
    // quotes around split,imagefs. The split removes the whole file and leaves the pieces in its
    // folder.
    ASSERT_EQ(Tool(dir_.path(), pack,
                   "out/fs_1/nvroall.bin \"\\\"split,imagefs\\\"\" product.ini out/fs_1 mk.log"),
              0)
        << test::ReadText(dir_.File("mk.log"));
    EXPECT_FALSE(fs::exists(dir_.File("out/fs_1/nvroall.bin")));
    EXPECT_EQ(fs::file_size(dir_.File("out/fs_1/nvroall.bin.003")), 0x456u);
    // The path arguments swap roles here: the folder of pieces comes first and the file to rebuild
    // fourth. The pieces must be gone afterwards, or they would be packed into the image below.
    ASSERT_EQ(Tool(dir_.path(), pack,
                   "out/fs_1 \"\\\"merge,imagefs\\\"\" product.ini out/fs_1/nvroall.bin mk.log"),
              0)
        << test::ReadText(dir_.File("mk.log"));
    EXPECT_EQ(test::ReadFile(dir_.File("out/fs_1/nvroall.bin")), nvroall);
    EXPECT_FALSE(fs::exists(dir_.File("out/fs_1/nvroall.bin.000")));

    // Windows keeps no POSIX modes: the packer gives folders 0755 and files 0644, which the
    // tree gets here for mkfs.jffs2; both take the entries' change times.
    ASSERT_EQ(Shell("find out/fs_1 -type d -exec chmod 755 {} + && find out/fs_1 -type f -exec "
                    "chmod 644 {} + && find out/fs_1 -exec touch -d @1700000000 {} +"),
              0);
    // Nothing in the test creates the folder new, so the packer has to make it. The log stays
    // outside out/fs_1 and so out of the image.
    ASSERT_EQ(Tool(dir_.path(), pack, "out/fs_1 mkjffs2 product.ini new/nvrofs.img mk.log"), 0)
        << test::ReadText(dir_.File("mk.log"));
    // The options mirror product.ini: -b for endian=big, then the same erase block and pad size.
    // Only with equal settings, modes and times can the two images be compared byte for byte.
    ASSERT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.jffs2 -U -b -e 0x20000 --pad=0x60000 "
                    "-r out/fs_1 -o mkfs.img"),
              0);
    EXPECT_EQ(test::ReadFile(dir_.File("new/nvrofs.img")), test::ReadFile(dir_.File("mkfs.img")));
}

}  // namespace
}  // namespace vz
