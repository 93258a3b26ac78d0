#pragma once

#include <cstdio>
#include <string>

#include "config/program_folders.h"

namespace vz::cli {

// Checks the host for what a download needs and prints, for each check, what it found and
// what to do. The language packs are those of the programs in executableFolder. Returns 0 when
// nothing stops a download, 1 otherwise.
int RunDoctor(const ProgramFolders& folders, const std::string& executableFolder,
              const std::string& deviceRoot, std::FILE* out);

// The rule file for the PID_LIST of the program folder's CommEnv.ini, on out; on err a warning
// for every PID_LIST line it cannot use.
int RunUdevRule(const std::string& programFolder, std::FILE* out, std::FILE* err);

}  // namespace vz::cli
