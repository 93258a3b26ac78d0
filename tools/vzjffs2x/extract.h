#pragma once

#include <cstdio>
#include <string>

namespace vz::jffs2 {

// Exit status of the extractor.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;   // bad call, unreadable, unsupported or not JFFS2
inline constexpr int kDamaged = 2;  // what was sound is written, but the tree may miss data

// Writes the files of the JFFS2 image into outDir (created when missing); notes go to out,
// problems to err.
int ExtractImage(const std::string& imagePath, const std::string& outDir, bool verbose,
                 std::FILE* out, std::FILE* err);

}  // namespace vz::jffs2
