// The Windows installer under wine: a silent install into Program Files, the installed programs
// started (the desktop program offscreen) as a user would, working in the per-user folders, and
// a silent uninstall that removes the program's files and entries but keeps the user's
// settings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "host_fixture.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

const fs::path kDrive = VZ_WINEPREFIX "/drive_c";
const fs::path kInstalled = kDrive / "Program Files/Vezodeviru";
const fs::path kStartMenu = kDrive / "ProgramData/Microsoft/Windows/Start Menu/Programs/Vezodeviru";
constexpr const char* kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vezodeviru";

std::string Wine(const std::string& args) {
    return "WINEPREFIX=" VZ_WINEPREFIX " WINEDEBUG=-all " VZ_WINE " " + args;
}

int Shell(const std::string& command) {
    int status = -1;
    test::RunCapture(command + " </dev/null >/dev/null 2>&1", &status);
    return status;
}

// The profile folder of wine's user (named after the Linux user).
fs::path UserProfile() {
    for (const auto& entry : fs::directory_iterator(kDrive / "users")) {
        if (entry.path().filename() != "Public" && fs::is_directory(entry.path() / "AppData")) {
            return entry.path();
        }
    }
    return {};
}

std::string Output(const std::string& command) {
    return test::RunCapture(command + " </dev/null 2>/dev/null");
}

bool SameFile(const fs::path& a, const fs::path& b) {
    return fs::is_regular_file(fs::symlink_status(a)) && fs::is_regular_file(b) &&
           test::ReadFile(a.string()) == test::ReadFile(b.string());
}

const std::string kInstalledCli = "'C:\\Program Files\\Vezodeviru\\vezodeviru-cli.exe'";

// The installed desktop program, offscreen, started in its folder as the Start menu entry
// starts it; its process id.
pid_t StartInstalledProgram(const test::TempDir& dir) {
    const std::string pidFile = dir.File("pid");
    const int status =
        Shell("cd '" + kInstalled.string() + "' && { " +
              Wine("'C:\\Program Files\\Vezodeviru\\Vezodeviru.exe' -platform offscreen") +
              " & echo $! >" + pidFile + "; }");
    return status == 0 ? std::stoi(test::ReadText(pidFile)) : -1;
}

// An NV download by the installed command line, which works in the per-user folders: the
// device's ids come from the user's settings, the NV tools run from their copies, and the
// calibration bytes land in the device's nvroall.bin.
void DownloadACalibrationFileWithTheInstalledCli(const fs::path& settings,
                                                 const test::TempDir& dir) {
    const std::string root = dir.File("root");
    fs::create_directories(root);
    fs::create_directories(dir.File("rel"));
    fs::create_directory_symlink(VZ_WINEPREFIX "/dosdevices", root + "/dev");
    const e2e::Release release = e2e::MakeRelease(dir.File("rel"));
    const Bytes table = e2e::MakeTable({{"nvrofs", 0x0, 0x40000}, {"kernel", 0x40000, 0x10000}});
    test::WriteFile(release.partitionTable, table);
    sim::DeviceOptions o;
    o.deviceRoot = root;
    o.ttyPrefix = "com3";  // COM30, ...: apart from the other wine tests
    o.enumerationDelayMs = 20;
    o.packetSize = 0x2000;
    o.initialPartitionTable = table;
    sim::SimulatedDevice device(std::move(o));
    ASSERT_TRUE(device.Start()) << device.LastError();
    const Bytes nvroall = test::RandomBytes(0x3000, 21);
    ASSERT_TRUE(device.SetPartitionContents(
        "nvrofs", test::MakeJffs2Image(dir.File("nvrofs"), {{"nvroall.bin", nvroall}},
                                       dir.File("nvrofs.img"), "-U -l --pad")));
    const Bytes calibration = test::RandomBytes(0x40, 22);
    test::WriteFile(dir.File("rel/ap_nvro_0x100.bin"), calibration);
    // English settings with the device's ids, as the user would write them.
    e2e::WriteProgramFolder(dir.File("settings"), true);
    fs::copy_file(dir.File("settings/config/CommEnv.ini"), settings / "CommEnv.ini",
                  fs::copy_options::overwrite_existing);

    std::string args = " download --yes --wait 30";
    for (const std::string& file : {release.tloader, release.tboot, release.partitionTable,
                                    release.productIni, dir.File("rel/ap_nvro_0x100.bin")}) {
        args += " Z:" + file;
    }
    const std::string err = dir.File("download.txt");
    const int status = Shell("{ VEZODEVIRU_DEVICE_ROOT=Z:" + root + " " +
                             Wine(kInstalledCli + args) + " 2>" + err + "; }");
    ASSERT_EQ(status, 0) << test::ReadText(err);
    const std::optional<Bytes> nvrofs = device.PartitionContents("nvrofs");
    ASSERT_TRUE(nvrofs);
    const std::map<std::string, Bytes> files = test::UnpackJffs2(*nvrofs, dir.File("unpacked"));
    ASSERT_TRUE(files.count("nvroall.bin"));
    EXPECT_EQ(files.at("nvroall.bin"), test::Patched(nvroall, 0x100, calibration));

    // The doctor checks what this system needs: the tools as they are named here, and neither
    // udev nor the Linux packer.
    const std::string doctor = Output(Wine(kInstalledCli + " doctor"));
    EXPECT_EQ(doctor.find("udev"), std::string::npos) << doctor;
    EXPECT_EQ(doctor.find("mkfs.jffs2"), std::string::npos) << doctor;
    for (const char* tool : {"jffs2extract.exe", "vzjffs2x.exe", "mkjffs2.exe"}) {
        bool found = false;
        std::istringstream lines(doctor);
        for (std::string line; std::getline(lines, line);) {
            found = found || (line.rfind("[ OK ]", 0) == 0 && line.find(tool) != std::string::npos);
        }
        EXPECT_TRUE(found) << tool << " in\n" << doctor;
    }
}

template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(WineInstaller, SilentInstallStartAndSilentUninstallKeepingTheSettings) {
    ASSERT_TRUE(fs::exists(VZ_SETUP)) << VZ_SETUP;
    const fs::path profile = UserProfile();
    ASSERT_FALSE(profile.empty());
    const fs::path settings = profile / "AppData/Roaming/vezodeviru";
    const fs::path work = profile / "AppData/Local/vezodeviru";
    // A run before this one leaves its settings behind, as a user's would be.
    fs::remove_all(settings);
    fs::remove_all(work);

    ASSERT_EQ(Shell(Wine(std::string("Z:") + VZ_SETUP + " /S")), 0);
    for (const char* file : {"Vezodeviru.exe", "vezodeviru-cli.exe", "lib/LangENG.rcc", "qt.conf",
                             "translations/qtbase_zh_CN.qm", "User Guide.pdf", "uninstall.exe",
                             "config/CommEnv.ini", "installed-by-package"}) {
        EXPECT_TRUE(fs::exists(kInstalled / file)) << file;
    }
    for (const char* link : {"Vezodeviru.lnk", "User Guide.lnk", "Uninstall Vezodeviru.lnk"}) {
        EXPECT_TRUE(fs::exists(kStartMenu / link)) << link;
    }
    EXPECT_EQ(Shell(Wine(std::string("reg query '") + kUninstallKey + "' /v UninstallString")), 0);

    // The installed program keeps its settings per user and works in a per-user program
    // folder. wine makes no symbolic links, so that folder holds copies of the shipped files:
    // the English pack and the NV tools among them, but not the programs, which run from
    // Program Files. It waits at the login, so it is ended once the folders are there.
    test::TempDir dir;
    pid_t pid = StartInstalledProgram(dir);
    const auto copied = [&] {
        for (const char* file : {"lib/LangENG.rcc", "imagefs_tool/jffs2_extract/jffs2extract.exe",
                                 "imagefs_tool/pack_image/mkjffs2.exe", "User Guide.pdf"}) {
            if (!SameFile(work / file, kInstalled / file)) return false;
        }
        return true;
    };
    const bool prepared = WaitFor([&] { return fs::exists(settings / "CommEnv.ini") && copied(); });
    bool alive = ::kill(pid, 0) == 0;
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(alive) << "the installed program ended by itself";
    for (const char* program : {"Vezodeviru.exe", "vezodeviru-cli.exe", "uninstall.exe"}) {
        EXPECT_FALSE(fs::exists(work / program)) << program;
    }

    // The installed command line works in the same folders: an account it adds lands in the
    // user's settings, where the desktop program's login finds it.
    ASSERT_EQ(
        Shell("{ echo 'pass word' | " + Wine(kInstalledCli + " accounts add operator 2") + "; }"),
        0);
    EXPECT_TRUE(fs::exists(settings / "Accounts.ini"));
    EXPECT_NE(Output(Wine(kInstalledCli + " accounts list")).find("operator\t2"),
              std::string::npos);

    // An update of the program: the next start's copies follow the installed files.
    test::WriteFile((kInstalled / "ReleaseNote.md").string(), "# The update's notes\n");
    fs::remove(kInstalled / "imagefs_tool/product.ini.sample");
    Output(Wine(kInstalledCli + " accounts list"));
    EXPECT_TRUE(SameFile(work / "ReleaseNote.md", kInstalled / "ReleaseNote.md"));
    EXPECT_FALSE(fs::exists(work / "imagefs_tool/product.ini.sample"));

    DownloadACalibrationFileWithTheInstalledCli(settings, dir);
    if (HasFatalFailure()) return;

    // Set to English now, the program loads its English pack (without it, it would end at
    // once). Its start is seen in the pack's copy, which it makes again.
    fs::remove(work / "lib/LangENG.rcc");
    pid = StartInstalledProgram(dir);
    const bool restarted = WaitFor([&] { return fs::exists(work / "lib/LangENG.rcc"); });
    // The command line's run takes the time in which a missing pack would have ended it.
    Output(Wine(kInstalledCli + " accounts list"));
    alive = ::kill(pid, 0) == 0;
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(alive) << "the installed program ended by itself in English";
    std::ofstream(settings / "CommEnv.ini", std::ios::app) << "; the user's own line\n";

    ASSERT_EQ(Shell(Wine("'C:\\Program Files\\Vezodeviru\\uninstall.exe' /S")), 0);
    // The uninstaller runs on from a copy of itself and returns at once; the files, the Start
    // menu entries and the key go one after the other.
    EXPECT_TRUE(WaitFor([] { return !fs::exists(kInstalled); }))
        << "left: " << (fs::exists(kInstalled) ? fs::directory_iterator(kInstalled)->path() : "");
    EXPECT_TRUE(WaitFor([] { return !fs::exists(kStartMenu); }));
    EXPECT_TRUE(
        WaitFor([] { return Shell(Wine(std::string("reg query '") + kUninstallKey + "'")) != 0; }));
    EXPECT_NE(test::ReadText((settings / "CommEnv.ini").string()).find("the user's own line"),
              std::string::npos);
}

}  // namespace
}  // namespace vz
