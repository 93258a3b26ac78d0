#include "support/jffs2_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace vz::test {

int PackJffs2(const std::string& tree, const std::string& image, const std::string& options,
              std::string* output) {
    int status = -1;
    std::string out =
        RunCapture("PATH=$PATH:/usr/sbin:/sbin mkfs.jffs2 -e 0x10000 " + options + " -r " +
                       ShellQuote(tree) + " -o " + ShellQuote(image) + " 2>&1",
                   &status);
    if (output != nullptr) *output = std::move(out);
    return status;
}

Bytes MakeJffs2Image(const std::string& tree, const std::map<std::string, Bytes>& files,
                     const std::string& image, const std::string& options) {
    namespace fs = std::filesystem;
    fs::create_directories(tree);
    for (const auto& [name, data] : files) {
        fs::create_directories(fs::path(tree + "/" + name).parent_path());
        WriteFile(tree + "/" + name, data);
    }
    std::string out;
    const int status = PackJffs2(tree, image, options, &out);
    EXPECT_EQ(status, 0) << "mkfs.jffs2 (package mtd-utils): " << out;
    return status == 0 ? ReadFile(image) : Bytes{};
}

Bytes Patched(Bytes base, std::size_t at, const Bytes& patch) {
    if (base.size() < at + patch.size()) base.resize(at + patch.size());
    std::copy(patch.begin(), patch.end(), base.begin() + static_cast<std::ptrdiff_t>(at));
    return base;
}

}  // namespace vz::test
