// The Windows installer under wine: a silent install into Program Files, the installed program
// started (offscreen) as a user would, and a silent uninstall that removes the program's files
// and entries but keeps the user's settings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

    // The installed program keeps its settings per user; it waits at the login, so it is
    // ended once they are there. (Its per-user program folder links the shipped files; wine
    // makes no symbolic links, so only the settings are looked at here.)
    test::TempDir dir;
    const std::string pidFile = dir.File("pid");
    ASSERT_EQ(Shell("cd '" + kInstalled.string() + "' && { " +
                    Wine("'C:\\Program Files\\Vezodeviru\\Vezodeviru.exe' -platform offscreen") +
                    " & echo $! >" + pidFile + "; }"),
              0);
    const pid_t pid = std::stoi(test::ReadText(pidFile));
    const bool prepared = WaitFor([&] { return fs::exists(settings / "CommEnv.ini"); });
    const bool alive = ::kill(pid, 0) == 0;
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(alive) << "the installed program ended by itself";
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
