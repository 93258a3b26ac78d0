// vezodeviru-cli doctor and udev-rule against a fake host: a device tree with a USB serial port,
// fake processes in its proc folder, a program folder whose tools can go missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "catalogue/message_catalogue.h"
#include "cli_run.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The failing cases pick tools by position: entry 1 is deleted and entry 2 loses its run bit, so
// the order matters.
constexpr const char* kTools[] = {"imagefs_tool/jffs2_extract/jffs2extract.sh",
                                  "imagefs_tool/jffs2_extract/vzjffs2x",
                                  "imagefs_tool/pack_image/mkjffs2.sh"};

// Builds one fake host in a temporary folder: root_ holds sys, dev and proc, program_ the settings
// and the tools. The members are public because the lambdas of the case table reach them through a
// DoctorTest&, which protected access from a derived test class does not allow.
class DoctorTest : public ::testing::Test {
  public:
    // Runs before each test, and again by hand before each case of the table, so its steps must
    // bear repeating: it rewrites the settings, the tools and their modes, but deletes nothing
    // that a case has added.
    void SetUp() override {
        SetLanguage(Language::English);
        root_ = dir_.File("root");
        program_ = dir_.File("program");
        WriteEnv(
            "[GeneralSetting]\r\nTLoaderAddr=0x00020000\r\n[PID_LIST]\r\nVID_1209&PID_0001\r\n");
        for (const char* tool : kTools) {
            fs::create_directories(fs::path(program_ + "/" + tool).parent_path());
            test::WriteFile(program_ + "/" + tool, "#!/bin/sh\n");
            fs::permissions(program_ + "/" + tool, fs::perms(0755));
        }
        // A device at USB port 1-1.2 with its port ttyACM0, and an unrelated adapter.
        AddDevice("1-1.2", "1209", "0001", "ttyACM0");
        AddDevice("1-3", "0403", "6001", "ttyUSB0");
        fs::create_directories(root_ + "/proc");
        ::setenv("VEZODEVIRU_DEVICE_ROOT", root_.c_str(), 1);
    }

    void WriteEnv(const std::string& text) {
        fs::create_directories(program_ + "/config");
        test::WriteFile(program_ + "/config/CommEnv.ini", text);
    }

    // Follows the sysfs layout, in which the port hangs below an interface of the device: 1-1.2
    // with ttyACM0 gives sys/bus/usb/devices/1-1.2/1-1.2:1.0/tty/ttyACM0, while idVendor and
    // idProduct lie at device level.
    void AddDevice(const std::string& name, const std::string& vid, const std::string& pid,
                   const std::string& tty) {
        const std::string device = root_ + "/sys/bus/usb/devices/" + name;
        fs::create_directories(device + "/" + name + ":1.0/tty/" + tty);
        test::WriteFile(device + "/idVendor", vid + "\n");
        test::WriteFile(device + "/idProduct", pid + "\n");
        fs::create_directories(root_ + "/dev");
        test::WriteFile(root_ + "/dev/" + tty, "");
        fs::permissions(root_ + "/dev/" + tty, fs::perms(0660));
    }

    // A process of the fake proc folder, with the files it holds open.
    void AddProcess(int pid, const std::string& name, const std::vector<std::string>& open) {
        const std::string folder = root_ + "/proc/" + std::to_string(pid);
        fs::create_directories(folder + "/fd");
        test::WriteFile(folder + "/comm", name + "\n");
        // Open files become numbered links as in a real fd folder, after 0 to 2, the usual
        // standard streams: /dev/null and the port become fd/3 and fd/4.
        int fd = 3;
        for (const std::string& file : open) {
            fs::create_symlink(file, folder + "/fd/" + std::to_string(fd++));
        }
    }

    test::CliRun Doctor(const std::string& prefix = {}) const {
        return test::RunCli(program_, "--lang en doctor", dir_.File("stderr.txt"), nullptr, prefix);
    }
    std::string Port() const { return root_ + "/dev/ttyACM0"; }

    test::TempDir dir_;
    std::string root_, program_;
};

TEST_F(DoctorTest, AHealthyHostPassesAndShowsTheDeviceWithItsPort) {
    const test::CliRun r = Doctor();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[ OK ] " + MsgF(msg::kDoctorDeviceOpenable, "1209:0001", "1-1.2",
                                                  Port().c_str())));
    EXPECT_THAT(r.out, HasSubstr("[INFO] " + MsgF(msg::kDoctorOtherDevice, "0403:6001", "1-3",
                                                  (root_ + "/dev/ttyUSB0").c_str())));
    EXPECT_THAT(r.out, HasSubstr(MsgF(msg::kDoctorDeviceTree, root_.c_str())));
    EXPECT_THAT(r.out, HasSubstr(MsgF(msg::kDoctorSettings, (program_ + "/config").c_str())));
    EXPECT_THAT(r.out, HasSubstr("[ OK ] " + MsgF(msg::kDoctorTLoaderAddr, 0x20000u)));
    EXPECT_THAT(r.out, HasSubstr(Msg(msg::kDoctorAllClear)));
}

// Each case breaks one thing that stops a download; doctor names it and says what to do.
TEST_F(DoctorTest, WhatStopsADownloadFailsTheCheckWithItsRemedy) {
    struct Case {
        const char* what;
        // Both are functions because the paths they use lie in the temporary folder and are known
        // only at run time.
        std::function<void(DoctorTest&)> breakIt;
        std::function<std::vector<std::string>(const DoctorTest&)> lines;
    };
    const std::vector<Case> cases = {
        {"port held by a process",
         [](DoctorTest& t) {
             // Process 4242 yields a failure for holding the port and a warning for being
             // ModemManager, yet the problem count stays 1, as warnings do not add to it.
             t.AddProcess(4242, "ModemManager", {"/dev/null", t.Port()});
             t.AddProcess(4300, "bash", {"/dev/null"});
         },
         [](const DoctorTest& t) {
             return std::vector<std::string>{
                 "[FAIL] " + MsgF(msg::kDoctorHeldBy, t.Port().c_str(), "ModemManager", 4242),
                 Msg(msg::kDoctorCloseHolder), "[WARN] " + MsgF(msg::kDoctorRuns, "ModemManager"),
                 Msg(msg::kDoctorModemManagerHint)};
         }},
        {"missing tool", [](DoctorTest& t) { fs::remove(t.program_ + "/" + kTools[1]); },
         [](const DoctorTest& t) {
             return std::vector<std::string>{
                 "[FAIL] " + MsgF(msg::kDoctorMissing, (t.program_ + "/" + kTools[1]).c_str()),
                 Msg(msg::kDoctorReinstall)};
         }},
        {"script without its run bit",
         [](DoctorTest& t) { fs::permissions(t.program_ + "/" + kTools[2], fs::perms(0644)); },
         [](const DoctorTest& t) {
             return std::vector<std::string>{
                 "[FAIL] " + MsgF(msg::kDoctorNotRunnable, (t.program_ + "/" + kTools[2]).c_str())};
         }},
        {"empty PID_LIST",
         [](DoctorTest& t) { t.WriteEnv("[GeneralSetting]\r\nTLoaderAddr=0x0\r\n[PID_LIST]\r\n"); },
         [](const DoctorTest& t) {
             // With no ids no device can match, but the notice about the missing device is not
             // counted as a second problem, and neither is the address 0x0.
             const std::string env = t.program_ + "/config/CommEnv.ini";
             return std::vector<std::string>{
                 "[FAIL] " + MsgF(msg::kDoctorPidListEmpty, env.c_str()),
                 MsgF(msg::kDoctorHowToAddIds, env.c_str()), Msg(msg::kDoctorNoDevice)};
         }},
        {"bad TLoaderAddr and a PID_LIST line that never matches",
         [](DoctorTest& t) {
             // Only the address counts as a problem, since G is no hex digit. 1209:0002 lacks the
             // VID_ and PID_ form, and vid_1209&pid_0001 repeats the first id in lower case; both
             // give warnings. The last expected text spans two lines, so the list of ids must
             // directly follow the warning.
             t.WriteEnv(
                 "[GeneralSetting]\r\nTLoaderAddr=0x2000G\r\n[PID_LIST]\r\nVID_1209&PID_0001\r\n"
                 "1209:0002\r\nvid_1209&pid_0001\r\n1209:0002\r\nvid_1209&pid_0001\r\n");
         },
         [](const DoctorTest&) {
             // Each line once, and the id it repeats shown once.
             return std::vector<std::string>{
                 "[FAIL] " + MsgF(msg::kDoctorBadTLoaderAddr, "0x2000G"),
                 "[WARN] " + MsgF(msg::kDoctorBadPidLine, "1209:0002") + "\n",
                 "[WARN] " + MsgF(msg::kDoctorRepeatedPidLine, "vid_1209&pid_0001") + "\n[ OK ] " +
                     MsgF(msg::kDoctorPidList, "1209:0001") + "\n"};
         }},
        {"no CommEnv.ini", [](DoctorTest& t) { fs::remove(t.program_ + "/config/CommEnv.ini"); },
         [](const DoctorTest& t) {
             return std::vector<std::string>{
                 "[FAIL] " +
                 MsgF(msg::kDoctorMissing, (t.program_ + "/config/CommEnv.ini").c_str())};
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        // SetUp never clears proc, so process 4242 of the first case would otherwise still hold
        // the port in the later ones.
        fs::remove_all(root_ + "/proc");
        fs::create_directories(root_ + "/proc");
        c.breakIt(*this);
        const test::CliRun r = Doctor();
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        for (const std::string& line : c.lines(*this)) {
            EXPECT_THAT(r.out, HasSubstr(line)) << c.what;
        }
        EXPECT_THAT(r.out, HasSubstr(MsgF(msg::kDoctorProblemCount, 1))) << c.what;
    }
}

// As a user without rights on the port and on the program folder: the port is reported with
// its owner and mode, and the settings come from the user's own, seeded configuration folder.
TEST_F(DoctorTest, APortWithoutAccessFailsForAnUnprivilegedUser) {
    std::string prefix;
    std::string tool = VZ_CLI_PATH;
    std::string base = dir_.path();
    // The checkout and the temporary folder may sit below a folder that the other user cannot
    // enter (a home folder of mode 0700, a mktemp folder as TMPDIR): the fixture and the tool,
    // with its language packs, are copied into a folder below /tmp, which every user can enter.
    std::optional<test::TempDir> shared;
    // Root passes file permission checks whatever the mode, so under root the tool has to run as
    // another user, here 65534.
    if (::geteuid() == 0) {
        if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        }
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        const char* tmpdir = std::getenv("TMPDIR");
        // Copied into a string because the setenv that follows may invalidate the pointer from
        // getenv.
        const std::optional<std::string> saved =
            tmpdir ? std::optional(std::string(tmpdir)) : std::nullopt;
        ::setenv("TMPDIR", "/tmp", 1);
        // TMPDIR points to /tmp only while this folder is made, so later tests see the old
        // environment. The optional is declared outside the branch because the folder must outlast
        // the run of the tool.
        shared.emplace();
        if (saved) {
            ::setenv("TMPDIR", saved->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        base = shared->path();
        fs::copy(dir_.path(), base, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Port(), the expected paths and the device root variable must all move to the copy, as
        // the other user may be unable to enter the first folder.
        root_ = base + "/root";
        program_ = base + "/program";
        ::setenv("VEZODEVIRU_DEVICE_ROOT", root_.c_str(), 1);
        tool = base + "/tool/vezodeviru-cli";
        fs::create_directories(base + "/tool");
        fs::copy_file(VZ_CLI_PATH, tool);
        fs::copy(fs::path(VZ_CLI_PATH).parent_path() / "lib", base + "/tool/lib",
                 fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms(0755));
            }
        }
        // The iterator visits what lies below base but not base itself, which needs its mode set
        // separately.
        fs::permissions(base, fs::perms(0755));
        if (std::system((prefix + "test -x " + tool).c_str()) != 0) {
            GTEST_SKIP() << "an unprivileged user cannot enter " << base;
        }
    } else {
        // Without write bits the tool cannot keep settings here, even as the owner. Under root the
        // copy belongs to root, which shuts out the other user's writes.
        fs::permissions(program_, fs::perms(0555));
    }
    fs::permissions(Port(), fs::perms(0600));
    const std::string xdg = base + "/xdg";
    fs::create_directories(xdg);
    fs::permissions(xdg, fs::perms(0777));
    const std::string env = "XDG_CONFIG_HOME=" + xdg + "/config XDG_DATA_HOME=" + xdg + "/data ";

    int status = -1;
    // env sets the XDG folders and then starts setpriv, which hands them on to the tool. The shell
    // opens stderr.txt before the user changes.
    const std::string out =
        test::RunCapture("env " + env + prefix + tool + " --program-folder " + program_ +
                             " --lang en doctor 2>" + base + "/stderr.txt",
                         &status);
    const test::CliRun r{status, out, test::ReadText(base + "/stderr.txt")};
    // Entries of a folder with mode 0555 cannot be deleted, so the write bit returns before the
    // temporary folder goes.
    fs::permissions(program_, fs::perms(0755));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Owner and group names depend on the user that runs the test.
    const std::string failed =
        MsgF(msg::kDoctorDeviceNotOpenable, "1209:0001", "1-1.2", Port().c_str(), "", "", 0600u);
    // The message is built with empty names and compared only up to its first bracket, which
    // leaves out owner and group; the mode is checked on its own.
    EXPECT_THAT(r.out, HasSubstr("[FAIL] " + failed.substr(0, failed.find('('))));
    EXPECT_THAT(r.out, HasSubstr("mode 0600)"));
    EXPECT_THAT(r.out, HasSubstr(MsgF(msg::kDoctorSettings, (xdg + "/config/vezodeviru").c_str())));
    EXPECT_THAT(r.out,
                HasSubstr(MsgF(msg::kDoctorWorkFolders, (xdg + "/data/vezodeviru").c_str())));
    // The seeded copy is the user's: its PID_LIST found the device.
    EXPECT_TRUE(fs::exists(xdg + "/config/vezodeviru/CommEnv.ini"));
    EXPECT_THAT(r.out, Not(HasSubstr(Msg(msg::kDoctorNoDevice))));
}

TEST(UdevRule, OnePairOfLinesPerWellFormedIdOfTheList) {
    SetLanguage(Language::English);
    test::TempDir dir;
    fs::create_directories(dir.File("config"));
    // Six lines leave two usable ids: 1209:0001 stands there three times, ABCD:12ef once in mixed
    // case, and VID_12&PID_1 twice with too few digits.
    test::WriteFile(dir.File("config/CommEnv.ini"),
                    "[PID_LIST]\r\nVID_1209&PID_0001\r\nvid_ABCD&pid_12ef\r\nVID_1209&PID_0001\r\n"
                    "VID_12&PID_1\r\nVID_1209&PID_0001\r\nVID_12&PID_1\r\n");
    const test::CliRun r = test::RunCli(dir.path(), "udev-rule", dir.File("err.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line it cannot use is named once, on standard error.
    const std::string env = dir.File("config/CommEnv.ini");
    // Compares the whole of standard error, so the order counts: the unusable line comes before
    // the repeated one, although the repeat stands earlier in the file.
    EXPECT_EQ(r.err, MsgF(msg::kPidListLineUnusable, "VID_12&PID_1", env.c_str()) + "\n" +
                         MsgF(msg::kPidListLineRepeated, "VID_1209&PID_0001", env.c_str()) + "\n");
    // ATTRS also searches the parent devices, which the tty needs, as the ids belong to the USB
    // device above it; the other line of a pair uses ATTR on the USB device itself.
    EXPECT_THAT(
        r.out,
        HasSubstr("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0001\", "
                  "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\", "
                  "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"));
    // The ids come out in lower case, as sysfs writes them, since udev compares values with regard
    // to case.
    EXPECT_THAT(r.out, HasSubstr("ATTR{idVendor}==\"abcd\", ATTR{idProduct}==\"12ef\", "
                                 "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"));
    int ttyLines = 0;
    for (std::size_t at = r.out.find("SUBSYSTEM==\"tty\""); at != std::string::npos;
         at = r.out.find("SUBSYSTEM==\"tty\"", at + 1)) {
        ++ttyLines;
    }
    EXPECT_EQ(ttyLines, 2);
}

}  // namespace
}  // namespace vz
