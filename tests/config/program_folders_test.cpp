#include "config/program_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

class ProgramFoldersTest : public ::testing::Test {
  protected:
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
    EXPECT_FALSE(fs::exists(dir_.File("home")));
}

TEST_F(ProgramFoldersTest, AnInstalledProgramWorksInTheUsersFoldersSeededFromTheShippedOnes) {
    test::WriteFile(shipped_ + "/" + kPackageMarker, "");
    const std::string program = dir_.File("home/.local/share/vezodeviru");
    const std::string config = dir_.File("home/.config/vezodeviru");

    ProgramFolders folders = PrepareProgramFolders(shipped_);
    EXPECT_TRUE(folders.perUser);
    EXPECT_TRUE(folders.problem.empty()) << folders.problem;
    EXPECT_EQ(folders.program, program);
    EXPECT_EQ(folders.config, config);
    EXPECT_EQ(folders.shipped, shipped_);
    // The core finds everything below the one program folder, as in the build tree.
    EXPECT_EQ(test::ReadText(program + "/config/CommEnv.ini"), "[PID_LIST]\n");
    EXPECT_FALSE(fs::is_symlink(config + "/CommEnv.ini"));
    EXPECT_EQ(test::ReadText(program + "/imagefs_tool/pack_image/mkjffs2.sh"), "#!/bin/sh\n");
    // The scripts write their logs into their own folder: it must be a real one.
    EXPECT_FALSE(fs::is_symlink(program + "/imagefs_tool/pack_image"));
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
    EXPECT_TRUE(folders.problem.empty()) << folders.problem;
    EXPECT_EQ(test::ReadText(config + "/CommEnv.ini"), "[PID_LIST]\nVID_1209&PID_0001\n");
    EXPECT_EQ(test::ReadText(config + "/NVBackup.ini"), "[GeneralSetting]\n");
    EXPECT_TRUE(fs::exists(program + "/imagefs_tool/pack_image/new.sh"));
    EXPECT_FALSE(fs::is_symlink(program + "/lib/LangENG.rcc"));
}

TEST_F(ProgramFoldersTest, WithoutHomeTheProblemIsSaid) {
    test::WriteFile(shipped_ + "/" + kPackageMarker, "");
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    const ProgramFolders folders = PrepareProgramFolders(shipped_);
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(folders.problem.empty());
    EXPECT_EQ(folders.program, shipped_);
}

}  // namespace
}  // namespace vz
