#pragma once

#include <string>
#include <vector>

#include "cli/terminal_reporter.h"

namespace vz::cli {

// Exit statuses of the command-line tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Context {
    std::string programFolder;
    TerminalReporter& reporter;
};

int RunMerge(Context& ctx, const std::string& output, const std::vector<std::string>& files,
             const std::string& internalVersion, const std::string& externalVersion);
int RunVerify(Context& ctx, const std::string& image);
int RunInfo(Context& ctx, const std::string& image);
int RunSplit(Context& ctx, const std::string& image, const std::string& folder);
int RunGenPartition(Context& ctx, const std::string& ini, const std::string& output);
int RunClassify(Context& ctx, const std::vector<std::string>& files);

}  // namespace vz::cli
