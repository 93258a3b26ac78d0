/*
 * Makes and takes apart JFFS2 images for tests by running outside programs through the shell.
 * Files are written to a folder that mkfs.jffs2 packs into an image; in the other direction the
 * image is written to disk, unpacked by the built extractor and read back into a map. A non-zero
 * exit status in either direction is recorded as a test failure and gives an empty result, so the
 * calling test keeps running.
 */
#include "support/jffs2_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace vz::test {

int PackJffs2(const std::string& tree, const std::string& image, const std::string& options,
              std::string* output) {
    int status = -1;
    // options goes in unquoted so that the shell splits it into separate arguments, while both
    // paths are quoted to stay whole.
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

std::map<std::string, Bytes> UnpackJffs2(const Bytes& image, const std::string& scratch) {
    namespace fs = std::filesystem;
    // Gives each call in this process its own stem, unpack_0 and then unpack_1, so that unpacks
    // into the same scratch folder don't mix their files.
    static std::atomic<int> count{0};
    const std::string stem = scratch + "/unpack_" + std::to_string(count++);
    std::map<std::string, Bytes> files;
    const char* built = std::getenv("VZ_PROGRAM_DIR");
    EXPECT_NE(built, nullptr);
    if (built == nullptr) return files;
    fs::create_directories(scratch);
    WriteFile(stem + ".img", image);
    int status = -1;
    const std::string log =
        RunCapture(ShellQuote(std::string(built) + "/imagefs_tool/jffs2_extract/vzjffs2x") + " " +
                       ShellQuote(stem + ".img") + " " + ShellQuote(stem) + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << log;
    if (status != 0) return files;
    for (const auto& entry : fs::directory_iterator(stem)) {
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
}

Bytes Patched(Bytes base, std::size_t at, const Bytes& patch) {
    // A base of 4 bytes with a 3-byte patch at 6 grows to 9, and bytes 4 and 5 become zero.
    if (base.size() < at + patch.size()) base.resize(at + patch.size());
    std::copy(patch.begin(), patch.end(), base.begin() + static_cast<std::ptrdiff_t>(at));
    return base;
}

}  // namespace vz::test
