#include "config/scratch_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/private_folder.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

std::string OwnedBy(const platform::ProcessStamp& stamp, const char* unique) {
    return "vz-" + std::to_string(stamp.pid) + "-" + std::to_string(stamp.started) + "-" + unique;
}

// Sessions that start at once, on threads of one process, never share a folder; each folder
// is private and goes with its owner, read-only leftovers of a tool included.
TEST(ScratchSpaceTest, FoldersAreDistinctPrivateAndGoWithTheirOwner) {
    test::TempDir root;
    constexpr int kSessions = 8;
    std::vector<ScratchSpace> spaces;
    for (int i = 0; i < kSessions; ++i) spaces.emplace_back(root.path());
    std::vector<std::string> folders(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] { folders[i] = spaces[i].Folder().optional().value_or(""); });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), kSessions);
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_FALSE(folders[i].empty());
        EXPECT_EQ(fs::path(folders[i]).parent_path(), fs::path(ScratchRoot(root.path())));
        EXPECT_EQ(spaces[i].Folder().optional(), folders[i]);
#ifndef _WIN32
        EXPECT_EQ(fs::status(folders[i]).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    }

    fs::create_directories(folders[0] + "/tree/fs_1");
    test::WriteFile(folders[0] + "/tree/fs_1/nvroall.bin", "x");
    fs::permissions(folders[0] + "/tree/fs_1", fs::perms::owner_read | fs::perms::owner_exec);
    spaces[0].Release();
    EXPECT_FALSE(fs::exists(folders[0]));
    EXPECT_TRUE(spaces[0].Current().empty());

    // A moved owner keeps the folder; the one it came from no longer owns it.
    ScratchSpace moved = std::move(spaces[1]);
    spaces.clear();
    EXPECT_TRUE(fs::exists(folders[1]));
    EXPECT_FALSE(fs::exists(folders[2]));
    moved.Release();
    EXPECT_TRUE(fs::is_empty(ScratchRoot(root.path())));
}

// A folder is stale only when its owner has ended: a live process's stays, and so does
// whatever is no scratch folder of this program.
TEST(ScratchSpaceTest, TheNextStartRemovesOnlyFoldersOfEndedProcesses) {
    test::TempDir root;
    const std::string scratch = ScratchRoot(root.path());
    const platform::ProcessStamp self = platform::CurrentProcessStamp();
    ASSERT_TRUE(platform::ProcessIsAlive(self));
    ASSERT_EQ(platform::StampOfProcess(self.pid), self);
    // Above any process id the system hands out.
    const platform::ProcessStamp ended{0x7FFFFFF0u, 1};
    EXPECT_FALSE(platform::ProcessIsAlive(ended));

    struct Entry {
        std::string name;
        bool folder;
        bool stays;
    };
    std::vector<Entry> entries = {
        {OwnedBy(self, "live01"), true, true},
        {OwnedBy({self.pid, 0}, "nostart"), true, true},
        {OwnedBy(ended, "ended1"), true, false},
        {OwnedBy(ended, "file01"), false, true},
        {"vz-12-noend", true, true},
        {"notes", true, true},
    };
    // The same id with another start time is another process: the owner has ended.
    if (self.started != 0)
        entries.push_back({OwnedBy({self.pid, self.started + 1}, "reused"), true, false});
    for (const Entry& e : entries) {
        if (e.folder) {
            fs::create_directories(scratch + "/" + e.name + "/inner");
            test::WriteFile(scratch + "/" + e.name + "/inner/file", "x");
        } else {
            fs::create_directories(scratch);
            test::WriteFile(scratch + "/" + e.name, "x");
        }
    }

    ScratchSpace next(root.path());
    ASSERT_TRUE(next.Folder());
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(scratch + "/" + e.name), e.stays) << e.name;
    EXPECT_TRUE(fs::exists(next.Current()));
}

TEST(ScratchSpaceTest, AWorkRootWhereNoFolderCanBeMadeNamesThePlace) {
    test::TempDir root;
    test::WriteFile(ScratchRoot(root.path()), "a file in the way");
    ScratchSpace space(root.path());
    const Result<std::string> folder = space.Folder();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.fault(), Fault::FileAccess);
    EXPECT_NE(folder.failure().text.find(ScratchRoot(root.path())), std::string::npos)
        << folder.failure().text;

    // A session made without a program folder has nowhere to put one.
    ScratchSpace rootless;
    EXPECT_FALSE(rootless.Folder());
    EXPECT_TRUE(rootless.Current().empty());
}

}  // namespace
}  // namespace vz
