#pragma once

#include <string>
#include <vector>

// What the host offers the tool: the user's folders, file access, processes and fonts.
namespace vz::platform {

// The XDG base folders of the user: $XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or
// ~/.local/share. Empty when neither the variable nor HOME is set.
std::string UserConfigHome();
std::string UserDataHome();

// True when this user may create files in the folder.
bool IsWritableFolder(const std::string& path);

// Makes link a symbolic link to target (a file or a folder); false when that failed.
bool CreateSymbolicLink(const std::string& target, const std::string& link);

struct FileAccess {
    bool exists = false;
    bool readWrite = false;   // this user may open it for reading and writing
    bool executable = false;  // this user may run it
    std::string owner;        // user and group names (numbers when they have no name)
    std::string group;
    unsigned mode = 0;  // permission bits
};
FileAccess AccessOf(const std::string& path);

struct UserIdentity {
    std::string name;
    std::vector<std::string> groups;  // every group the process has, by name
    bool superuser = false;
};
UserIdentity CurrentUser();

struct ProcessInfo {
    int pid = 0;
    std::string name;  // the command name the system shows
};

struct ProcessScan {
    std::vector<ProcessInfo> processes;
    int unreadable = 0;  // processes whose open files this user may not look at
};

// The processes below <root>/proc, in pid order.
std::vector<ProcessInfo> ListProcesses(const std::string& root);
// The processes below <root>/proc, other than this one, that hold the file at path open.
ProcessScan ProcessesHolding(const std::string& root, const std::string& path);

// The first folder of PATH, then of extraFolders, that holds an executable name; empty when
// none does.
std::string FindExecutable(const std::string& name, const std::vector<std::string>& extraFolders);

// What the host's way of giving device access and packing NV images asks of it, for the
// doctor to check only what applies here.
struct HostRequirements {
    bool deviceAccessByUdev = false;  // ports are opened through a udev rule and a group
    std::string systemJffs2Packer;    // a system program the pack script needs; empty: none
    std::string executableSuffix;     // what a program's file name ends with
};
HostRequirements Requirements();

// Font families that cover Chinese, as the font configuration lists them; empty when none is
// installed or the list cannot be read.
std::vector<std::string> ChineseFontFamilies();

}  // namespace vz::platform
