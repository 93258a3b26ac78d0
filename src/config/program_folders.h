#pragma once

#include <string>

// Where the program's writable files live. A program folder this user may write (the build
// tree, an unpacked archive) keeps them in its own config/ and work folders. An installed one
// (not writable, or marked as installed by the package) is used through a per-user program
// folder in the user's data folder: the shipped files appear there as links, the folders and
// the jobs' scratch/ are real folders, and its config/ is the user's configuration folder, seeded
// from the shipped defaults. The core and the tool scripts then find everything where they
// always do, below one program folder.
namespace vz {

// Present only in the program folder that the Debian package installs.
inline constexpr const char* kPackageMarker = "installed-by-package";

struct ProgramFolders {
    std::string shipped;  // where the executables and the shipped files are
    std::string program;  // the program folder the program works with
    std::string config;   // the folder that holds the configuration files
    bool perUser = false;
    std::string problem;  // why the per-user folders could not be prepared; empty when fine
};

// Resolves, and for an installed program prepares, the folders for shippedFolder. Missing
// configuration files are copied from the shipped config/; files already there are kept.
ProgramFolders PrepareProgramFolders(const std::string& shippedFolder);

}  // namespace vz
