#pragma once

// The command line of the native tool fronts as UTF-8, whatever the system's code page, and
// their log files opened for appending.
#include <cstdio>
#include <string>
#include <vector>

#include "common/paths.h"

// Defined by each tool.
int ToolMain(const std::vector<std::string>& args);

namespace vz::jffs2 {

inline std::FILE* OpenLog(const std::string& path) {
#ifdef _WIN32
    return ::_wfopen(PathFromUtf8(path).c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace vz::jffs2

#ifdef _WIN32
// Wide arguments (linked with -municode): the narrow ones pass through the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vz::PathToUtf8(std::filesystem::path(argv[i])));
    return ToolMain(args);
}
#else
int main(int argc, char** argv) {
    return ToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
