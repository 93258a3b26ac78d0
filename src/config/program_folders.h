#pragma once

#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"

// Where the program's writable files live. A program folder this user may write (the build
// tree, an unpacked archive) keeps them in its own config/ and work folders. An installed one
// (not writable, or marked as installed by the package) is used through a per-user program
// folder in the user's data folder: the shipped files appear there as links, or as copies
// where the system makes no links (Windows without developer mode, wine), the folders and the
// jobs' scratch/ are real folders, and its configuration folder is the user's, seeded from the
// shipped defaults. The core and the tool scripts then find everything where they always do,
// below one program folder.
namespace vz {

// Present only in the program folder that the Debian package installs.
inline constexpr const char* kPackageMarker = "installed-by-package";

// One thing the preparation could not do; the texts are made in the language of the moment
// they are shown, which is read from the configuration that is being prepared.
struct FolderProblem {
    MessageId message;
    std::vector<std::string> texts;  // the message's %s, in order (three at most)
};

struct ProgramFolders {
    std::string shipped;  // where the executables and the shipped files are
    std::string program;  // the program folder the program works with
    std::string config;   // the folder that holds the configuration files
    bool perUser = false;
    std::vector<FolderProblem> problems;  // why the per-user folders are incomplete

    // The problems in the current language, one sentence each; empty when there is none.
    std::string Problem() const;
};

// Makes link a symbolic link to target; false when the system refused.
using LinkMaker = bool (*)(const std::string& target, const std::string& link);

// Resolves, and for an installed program prepares, the folders for shippedFolder. Missing
// configuration files are copied from the shipped config/; files already there are kept.
// makeLink stands in for the system's links (nullptr: platform::CreateSymbolicLink).
ProgramFolders PrepareProgramFolders(const std::string& shippedFolder,
                                     LinkMaker makeLink = nullptr);

// The folder that holds programFolder's configuration files: the user's configuration folder
// for a per-user program folder prepared in this process (which needs no link to it), else
// programFolder/config.
std::string ConfigFolderOf(const std::string& programFolder);

}  // namespace vz
