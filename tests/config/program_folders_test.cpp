/*
 * Runs PrepareProgramFolders on a small shipped tree in a temporary folder and checks which
 * folders the program then works in. Without the package marker a writable shipped folder is used
 * as it is. With the marker, the user's own program and config folders are filled from the shipped
 * ones, by links where the system makes them and by copies where it does not. Copies are recorded
 * in a list inside the program folder, and later starts use the shipped files, the copies and that
 * list to refresh, remove or leave each file.
 */
#include "config/program_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "config/ini_file.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// The shipped tree holds one sample of each kind of file that is treated differently: a settings
// file, a tool script in a nested folder, a language pack and a guide with a space in its name.
class ProgramFoldersTest : public ::testing::Test {
  protected:
    // The XDG variables point below the temporary folder, so per-user folders never land in the
    // real home. The home folder itself is not created here, which lets a test see whether a start
    // has made one.
    void SetUp() override {
        shipped_ = dir_.File("opt/vezodeviru");
        fs::create_directories(shipped_ + "/config");
        fs::create_directories(shipped_ + "/imagefs_tool/pack_image");
        fs::create_directories(shipped_ + "/lib");
        test::WriteFile(shipped_ + "/config/CommEnv.ini", "[PID_LIST]\n");
        test::WriteFile(shipped_ + "/imagefs_tool/pack_image/mkjffs2.sh", "#!/bin/sh\n");
        test::WriteFile(shipped_ + "/lib/LangENG.rcc", "qres");
        test::WriteFile(shipped_ + "/User Guide.pdf", "%PDF-1.4");
        ::setenv("XDG_CONFIG_HOME", dir_.File("home/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir_.File("home/.local/share").c_str(), 1);
    }
    // Environment variables belong to the whole process and would otherwise reach the tests that
    // run after this one.
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    test::TempDir dir_;
    std::string shipped_;
};

TEST_F(ProgramFoldersTest, AWritableProgramFolderKeepsItsOwnConfig) {
    const ProgramFolders folders = PrepareProgramFolders(shipped_);
    EXPECT_FALSE(folders.perUser);
    EXPECT_EQ(folders.program, shipped_);
    EXPECT_EQ(folders.config, shipped_ + "/config");
    // No per-user folder may appear as a side effect when the shipped one is used directly.
    EXPECT_FALSE(fs::exists(dir_.File("home")));
}

TEST_F(ProgramFoldersTest, AnInstalledProgramWorksInTheUsersFoldersSeededFromTheShippedOnes) {
    // The shipped folder is as writable as in the test before; the marker alone switches to
    // per-user folders.
    test::WriteFile(shipped_ + "/" + kPackageMarker, "");
    const std::string program = dir_.File("home/.local/share/vezodeviru");
    const std::string config = dir_.File("home/.config/vezodeviru");

    ProgramFolders folders = PrepareProgramFolders(shipped_);
    EXPECT_TRUE(folders.perUser);
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    EXPECT_EQ(folders.program, program);
    EXPECT_EQ(folders.config, config);
    EXPECT_EQ(folders.shipped, shipped_);
    // The core finds everything below the one program folder, as in the build tree.
    EXPECT_EQ(test::ReadText(program + "/config/CommEnv.ini"), "[PID_LIST]\n");
    // Settings are edited by the user, so they must be a real file. Writing through a link would
    // change the shipped one.
    EXPECT_FALSE(fs::is_symlink(config + "/CommEnv.ini"));
    EXPECT_EQ(test::ReadText(program + "/imagefs_tool/pack_image/mkjffs2.sh"), "#!/bin/sh\n");
    // The scripts write their logs into their own folder: it must be a real one.
    EXPECT_FALSE(fs::is_symlink(program + "/imagefs_tool/pack_image"));
    // Within the real folder each script is only a link, so it follows updates of the shipped file
    // without being copied again.
    EXPECT_TRUE(fs::is_symlink(program + "/imagefs_tool/pack_image/mkjffs2.sh"));
    EXPECT_TRUE(fs::exists(program + "/User Guide.pdf"));
    EXPECT_TRUE(fs::exists(program + "/lib/LangENG.rcc"));
    EXPECT_FALSE(fs::exists(program + "/" + kPackageMarker));

    // Later starts keep the user's settings, seed files the package added, drop links to
    // files it removed.
    test::WriteFile(program + "/config/CommEnv.ini", "[PID_LIST]\nVID_1209&PID_0001\n");
    test::WriteFile(shipped_ + "/config/NVBackup.ini", "[GeneralSetting]\n");
    test::WriteFile(shipped_ + "/imagefs_tool/pack_image/new.sh", "");
    fs::remove(shipped_ + "/lib/LangENG.rcc");
    folders = PrepareProgramFolders(shipped_);
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    // The change was written below the program folder and is read here from the config folder, so
    // this also shows that both paths lead to the same file.
    EXPECT_EQ(test::ReadText(config + "/CommEnv.ini"), "[PID_LIST]\nVID_1209&PID_0001\n");
    EXPECT_EQ(test::ReadText(config + "/NVBackup.ini"), "[GeneralSetting]\n");
    EXPECT_TRUE(fs::exists(program + "/imagefs_tool/pack_image/new.sh"));
    // Asks for the link itself, because fs::exists follows links and would also be false for one
    // left dangling.
    EXPECT_FALSE(fs::is_symlink(program + "/lib/LangENG.rcc"));
}

TEST_F(ProgramFoldersTest, WithoutHomeTheProblemIsSaid) {
    test::WriteFile(shipped_ + "/" + kPackageMarker, "");
    // Copied into a string before HOME is unset, since the pointer from getenv need not stay valid
    // after that.
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    const ProgramFolders folders = PrepareProgramFolders(shipped_);
    // Put back before the checks, so that a failing one cannot leave later tests without HOME.
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(folders.Problem().empty());
    // With no per-user place to go to, the program stays in the shipped folder and the problem
    // text tells why.
    EXPECT_EQ(folders.program, shipped_);
}

// Takes the place of the function that makes links. Returning false says that no link was made,
// which brings the copying path into play on systems that do support links.
bool NoLinks(const std::string&, const std::string&) {
    return false;
}

// Where the system makes no links (Windows without developer mode, wine) the shipped files are
// copied, and the settings are found without a link to them.
class ProgramFoldersWithoutLinksTest : public ProgramFoldersTest {
  protected:
    void SetUp() override {
        // Has to run first: it sets shipped_, from which the paths below are built.
        ProgramFoldersTest::SetUp();
        test::WriteFile(shipped_ + "/" + kPackageMarker, "");
        // The literal is split because a hex escape takes in all hex digits that follow, and the E
        // of ELF is one.
        test::WriteFile(shipped_ + "/vezodeviru-cli",
                        "\x7f"
                        "ELF");
        fs::permissions(shipped_ + "/vezodeviru-cli", fs::perms::owner_exec, fs::perm_options::add);
        // The tool's copy is later checked for this permission; a script copied without it could
        // not be run.
        fs::permissions(Shipped(kTool), fs::perms::owner_exec, fs::perm_options::add);
    }

    static ProgramFolders Prepare(const std::string& shipped) {
        // Static and given the path, so threads can call it without touching the fixture.
        return PrepareProgramFolders(shipped, &NoLinks);
    }
    ProgramFolders Prepare() const { return Prepare(shipped_); }
    std::string Shipped(std::string_view relative) const {
        return shipped_ + "/" + std::string(relative);
    }
    std::string Copy(std::string_view relative) const {
        return program_ + "/" + std::string(relative);
    }
    // New contents and a later time, as an update of the program gives a file.
    void Update(std::string_view relative, std::string_view text) const {
        // The file must exist already, as its old time is read before the write. An hour is added
        // to that time because two writes in quick succession could otherwise carry the same
        // timestamp and look like no change.
        const fs::file_time_type before = fs::last_write_time(Shipped(relative));
        test::WriteFile(Shipped(relative), text);
        fs::last_write_time(Shipped(relative), before + std::chrono::hours(1));
    }
    bool IsCopyOf(std::string_view relative, std::string_view text) const {
        // symlink_status does not follow links, so a link to a file with the right text does not
        // pass as a copy.
        return fs::is_regular_file(fs::symlink_status(Copy(relative))) &&
               test::ReadText(Copy(relative)) == text;
    }

    static constexpr std::string_view kPack = "lib/LangENG.rcc";
    static constexpr std::string_view kTool = "imagefs_tool/pack_image/mkjffs2.sh";
    static constexpr std::string_view kGuide = "User Guide.pdf";
    // Initialised from dir_, which the base class has constructed by then. shipped_ could not be
    // used here, as it is still empty until SetUp runs.
    const std::string program_ = dir_.File("home/.local/share/vezodeviru");
    const std::string config_ = dir_.File("home/.config/vezodeviru");
};

TEST_F(ProgramFoldersWithoutLinksTest, TheFirstStartCopiesTheShippedFiles) {
    const ProgramFolders folders = Prepare();
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    EXPECT_EQ(folders.program, program_);
    EXPECT_TRUE(IsCopyOf(kPack, "qres"));
    EXPECT_TRUE(IsCopyOf(kTool, "#!/bin/sh\n"));
    EXPECT_TRUE(IsCopyOf(kGuide, "%PDF-1.4"));
    EXPECT_NE(fs::status(Copy(kTool)).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The programs run from the shipped folder; only the tools below run in this one.
    EXPECT_FALSE(fs::exists(Copy("vezodeviru-cli")));
    // The settings are the user's, found through no link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Copy("config"))));
    // The program folder has no config entry in this mode, so code that joins "config" to it by
    // hand would miss the settings. These two functions find the user's folder instead.
    EXPECT_EQ(ConfigFolderOf(folders.program), config_);
    EXPECT_EQ(ConfigFilePath(folders.program, "CommEnv.ini"), config_ + "/CommEnv.ini");
    EXPECT_EQ(test::ReadText(config_ + "/CommEnv.ini"), "[PID_LIST]\n");

    // A later start with nothing changed copies nothing again.
    const fs::file_time_type past = fs::last_write_time(Copy(kPack)) - std::chrono::hours(24);
    // The copy is dated back a day, and a new copy would lose that date. It also shows that a
    // changed time on the copy alone, with its size still right, is no reason to copy again.
    fs::last_write_time(Copy(kPack), past);
    EXPECT_TRUE(Prepare().problems.empty());
    EXPECT_EQ(fs::last_write_time(Copy(kPack)), past);
}

TEST_F(ProgramFoldersWithoutLinksTest, AnUpdateRefreshesTheCopiesAndKeepsTheUsersFiles) {
    ASSERT_TRUE(Prepare().problems.empty());
    test::WriteFile(config_ + "/CommEnv.ini", "[PID_LIST]\nVID_1209&PID_0001\n");
    // Put there before the shipped folder has a file of this name, so no start has recorded it as
    // a copy. When the package brings its own new.sh, the user's file keeps the place.
    test::WriteFile(Copy("imagefs_tool/pack_image/new.sh"), "the user's own");
    test::WriteFile(Copy(kGuide), "%PDF");  // a copy cut short, or changed by hand

    // Settings are seeded once: even a newer shipped file does not replace the one the user has.
    Update("config/CommEnv.ini", "[PID_LIST]\nVID_0000&PID_0000\n");
    test::WriteFile(Shipped("config/NVBackup.ini"), "[GeneralSetting]\n");
    Update(kPack, "QRES");  // the same size: told apart by its time
    Update(kTool, "#!/bin/sh\nexit 0\n");
    test::WriteFile(Shipped("imagefs_tool/pack_image/new.sh"), "shipped");

    const ProgramFolders folders = Prepare();
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    EXPECT_TRUE(IsCopyOf(kPack, "QRES"));
    EXPECT_TRUE(IsCopyOf(kTool, "#!/bin/sh\nexit 0\n"));
    // The shipped guide did not change. Its copy has 4 bytes instead of 8, and that difference is
    // enough to have it restored.
    EXPECT_TRUE(IsCopyOf(kGuide, "%PDF-1.4"));
    EXPECT_TRUE(IsCopyOf("imagefs_tool/pack_image/new.sh", "the user's own"));
    EXPECT_EQ(test::ReadText(config_ + "/CommEnv.ini"), "[PID_LIST]\nVID_1209&PID_0001\n");
    EXPECT_EQ(test::ReadText(config_ + "/NVBackup.ini"), "[GeneralSetting]\n");
}

TEST_F(ProgramFoldersWithoutLinksTest, AFileThatAnUpdateRemovedTakesItsCopyAlong) {
    ASSERT_TRUE(Prepare().problems.empty());
    // Neither this log nor the notes below came from the shipped folder, so clearing out old
    // copies must pass them by, although they lie in the same folders.
    test::WriteFile(Copy("imagefs_tool/pack_image/mkjffs2.log"), "a tool's log");
    test::WriteFile(Copy("lib/notes.txt"), "the user's own");
    fs::remove(Shipped(kTool));
    fs::remove(Shipped(kGuide));
    // A file that became a folder finds its place free.
    fs::remove(Shipped(kPack));
    fs::create_directory(Shipped(kPack));
    test::WriteFile(Shipped("lib/LangENG.rcc/inside"), "in the folder");

    const ProgramFolders folders = Prepare();
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    EXPECT_FALSE(fs::exists(Copy(kTool)));
    EXPECT_FALSE(fs::exists(Copy(kGuide)));
    // The old copy was a file of the same name as the new folder, so it has to be removed before
    // the folder's contents can be copied.
    EXPECT_TRUE(IsCopyOf("lib/LangENG.rcc/inside", "in the folder"));
    EXPECT_TRUE(IsCopyOf("imagefs_tool/pack_image/mkjffs2.log", "a tool's log"));
    EXPECT_TRUE(IsCopyOf("lib/notes.txt", "the user's own"));
}

TEST_F(ProgramFoldersWithoutLinksTest, AFailedCopyKeepsTheOldOneSaysWhyAndIsTriedAgain) {
    ASSERT_TRUE(Prepare().problems.empty());
    Update(kPack, "qres, the update's");
    // What stands at the copy's temporary name cannot be cleared away.
    fs::create_directory(Copy(std::string(kPack) + ".vz-new"));
    // Makes the folder non-empty, so a plain remove of the temporary name fails.
    test::WriteFile(Copy(std::string(kPack) + ".vz-new/blocker"), "");

    ProgramFolders folders = Prepare();
    // One file failed, so there is one problem, and its text names both the source and the target.
    ASSERT_EQ(folders.problems.size(), 1u) << folders.Problem();
    EXPECT_NE(folders.Problem().find(Shipped(kPack)), std::string::npos) << folders.Problem();
    EXPECT_NE(folders.Problem().find(Copy(kPack)), std::string::npos) << folders.Problem();
    // New contents go to the temporary name first, so a failure before the swap leaves the earlier
    // copy whole.
    EXPECT_TRUE(IsCopyOf(kPack, "qres"));

    fs::remove_all(Copy(std::string(kPack) + ".vz-new"));
    folders = Prepare();
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    // The failed copy was not recorded as done, otherwise this start would have found nothing to
    // do.
    EXPECT_TRUE(IsCopyOf(kPack, "qres, the update's"));
}

TEST_F(ProgramFoldersWithoutLinksTest, TheCopyListRedoesACopyCutShortAndReachesNothingOutside) {
    // As a crash in the middle of a copy leaves the folder: the copy listed, not finished.
    fs::create_directories(program_ + "/lib");
    // Half of "qres", standing at the final name.
    test::WriteFile(Copy(kPack), "qr");
    const std::string outside = dir_.File("home/.local/outside.txt");
    test::WriteFile(outside, "not the program's");
    test::WriteFile(Copy(".vz-copies"),
                    "18446744073709551615 0 lib/LangENG.rcc\n"
                    "a line that is no entry\n"
                    "4 0 ../outside.txt\n"
                    "4 0 " +
                        outside + "\n");

    const ProgramFolders folders = Prepare();
    EXPECT_TRUE(folders.problems.empty()) << folders.Problem();
    EXPECT_TRUE(IsCopyOf(kPack, "qres"));
    // The last line of the list gives the absolute path of this file, for which nothing is
    // shipped. Treating it as an outdated copy would have deleted it.
    EXPECT_EQ(test::ReadText(outside), "not the program's");
}

TEST_F(ProgramFoldersWithoutLinksTest, StartsAtTheSameTimePrepareTheFolderOnce) {
    // Sized before the threads start, so each can write to its own element and no reference moves.
    std::vector<ProgramFolders> results(4);
    std::vector<std::thread> starts;
    for (ProgramFolders& result : results) {
        starts.emplace_back([&result, shipped = shipped_] { result = Prepare(shipped); });
    }
    for (std::thread& start : starts) start.join();
    for (const ProgramFolders& result : results) {
        EXPECT_TRUE(result.problems.empty()) << result.Problem();
    }
    EXPECT_TRUE(IsCopyOf(kPack, "qres"));
    std::ifstream list(Copy(".vz-copies"));
    int entries = 0;
    for (std::string line; std::getline(list, line);) ++entries;
    // The tool, the pack and the guide, one line each. Settings and the program file are not
    // listed, and starts that each added their own lines would give more.
    EXPECT_EQ(entries, 3);
}

}  // namespace
}  // namespace vz
