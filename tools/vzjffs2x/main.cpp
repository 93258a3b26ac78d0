// vzjffs2x: writes the files of a JFFS2 image into a folder.
// Exit status: 0 done; 1 bad call, unreadable, unsupported or not JFFS2; 2 the image is
// damaged (what was sound is written, but the tree may miss data, so callers must not use it).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "jffs2_image.h"
#include "platform/file.h"
#include "tree_writer.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kDamaged = 2;
// Far above any flash partition; keeps a wrong argument from filling the memory.
constexpr std::uint64_t kMaxImage = std::uint64_t{1} << 30;

int Fail(const std::string& text) {
    std::fprintf(stderr, "vzjffs2x: %s\n", text.c_str());
    return kFailed;
}

bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
    auto file = vz::platform::File::Open(path, vz::platform::File::Mode::Read);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const auto size = file->Size();
    if (!size) {
        error = "cannot read " + path;
        return false;
    }
    if (*size > kMaxImage) {
        error = path + " is too large for a JFFS2 image";
        return false;
    }
    image.resize(static_cast<std::size_t>(*size));
    if (file->Read(image.data(), image.size()) != image.size()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 && args.empty()) {
            verbose = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() != 2) {
        std::fputs("Usage: vzjffs2x [-v] IMAGE OUTDIR\n", stderr);
        return kFailed;
    }
    const std::string& imagePath = args[0];
    const std::string& outDir = args[1];

    std::vector<std::uint8_t> image;
    std::string error;
    if (!ReadImage(imagePath, image, error)) return Fail(error);

    const vz::jffs2::Scan scan = vz::jffs2::ScanImage(image);
    if (!scan.unsupported.empty()) return Fail(imagePath + ": " + scan.unsupported);
    if (scan.nodes == 0) return Fail(imagePath + " holds no JFFS2 nodes");
    if (verbose) {
        std::printf("%s: %zu nodes, %s-endian\n", imagePath.c_str(), scan.nodes,
                    scan.bigEndian ? "big" : "little");
    }

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (!std::filesystem::is_directory(outDir, ec)) {
        return Fail("cannot create the folder " + outDir);
    }
    const vz::jffs2::WriteResult written = vz::jffs2::WriteTree(scan, outDir, verbose);
    for (const std::string& note : written.notes) {
        std::fprintf(stderr, "vzjffs2x: %s\n", note.c_str());
    }
    if (!written.error.empty()) return Fail(written.error);
    if (!written.unsupported.empty()) return Fail(imagePath + ": " + written.unsupported);

    std::size_t damaged = 0;
    for (const auto* list : {&scan.damaged, &written.damaged}) {
        for (const std::string& text : *list) {
            std::fprintf(stderr, "vzjffs2x: %s: %s\n", imagePath.c_str(), text.c_str());
            ++damaged;
        }
    }
    if (verbose || damaged > 0) {
        std::printf("%zu files, %zu folders, %zu links written\n", written.files, written.folders,
                    written.links);
    }
    if (damaged > 0) {
        std::fprintf(stderr, "vzjffs2x: %s is damaged (%zu problems); the tree may be incomplete\n",
                     imagePath.c_str(), damaged);
        return kDamaged;
    }
    return kOk;
}
