/*
 * Unpacks a JFFS2 image file into a folder: the image is read whole into memory, scanned for
 * nodes, and the scan is handed to the tree writer. Problems that stop the work end in Refuse,
 * while damage is collected from both stages, reported at the end and given its own exit code. The
 * output folder is created after the scan is accepted, so a refused image does not create one.
 */
#include "extract.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "jffs2_image.h"
#include "platform/file.h"
#include "tree_writer.h"

namespace {

// Far above any flash partition; keeps a wrong argument from filling the memory.
constexpr std::uint64_t kMaxImage = std::uint64_t{1} << 30;

// Prints the reason and returns the failure code, so a caller can report and leave in one
// statement.
int Refuse(std::FILE* err, const std::string& text) {
    std::fprintf(err, "vzjffs2x: %s\n", text.c_str());
    return vz::jffs2::kFailed;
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
    // Checked before the read, so an oversized file is never loaded; exactly 1 GiB still passes.
    if (*size > kMaxImage) {
        error = path + " is too large for a JFFS2 image";
        return false;
    }
    auto read = vz::platform::ReadFileRange(*file, 0, *size);
    if (!read) {
        error = "cannot read " + path;
        return false;
    }
    // The caller's buffer is replaced on success alone; every failure path sets the error text
    // instead.
    image = std::move(*read);
    return true;
}

}  // namespace

namespace vz::jffs2 {

int ExtractImage(const std::string& imagePath, const std::string& outDir, bool verbose,
                 std::FILE* out, std::FILE* err) {
    std::vector<std::uint8_t> image;
    std::string error;
    if (!ReadImage(imagePath, image, error)) return Refuse(err, error);

    const vz::jffs2::Scan scan = vz::jffs2::ScanImage(image);
    if (!scan.unsupported.empty()) return Refuse(err, imagePath + ": " + scan.unsupported);
    if (scan.nodes == 0) return Refuse(err, imagePath + " holds no JFFS2 nodes");
    if (verbose) {
        std::fprintf(out, "%s: %zu nodes, %s-endian\n", imagePath.c_str(), scan.nodes,
                     scan.bigEndian ? "big" : "little");
    }

    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(outDir), ec);
    // The result of the creation is not consulted: what counts is that a folder is there now,
    // whether new or old. A plain file of that name ends here.
    if (!std::filesystem::is_directory(PathFromUtf8(outDir), ec)) {
        return Refuse(err, "cannot create the folder " + outDir);
    }
    const vz::jffs2::WriteResult written = vz::jffs2::WriteTree(scan, outDir, verbose);
    // Notes come before the error checks, so they are shown even when writing failed.
    for (const std::string& note : written.notes) {
        std::fprintf(err, "vzjffs2x: %s\n", note.c_str());
    }
    if (!written.error.empty()) return Refuse(err, written.error);
    if (!written.unsupported.empty()) return Refuse(err, imagePath + ": " + written.unsupported);

    std::size_t damaged = 0;
    // Scan problems are listed first, then those of the writer; two and one make a total of three.
    for (const auto* list : {&scan.damaged, &written.damaged}) {
        for (const std::string& text : *list) {
            std::fprintf(err, "vzjffs2x: %s: %s\n", imagePath.c_str(), text.c_str());
            ++damaged;
        }
    }
    // Damage brings out the summary even without verbose, to show how much was still written.
    if (verbose || damaged > 0) {
        std::fprintf(out, "%zu files, %zu folders, %zu links written\n", written.files,
                     written.folders, written.links);
    }
    if (damaged > 0) {
        std::fprintf(err, "vzjffs2x: %s is damaged (%zu problems); the tree may be incomplete\n",
                     imagePath.c_str(), damaged);
        return kDamaged;
    }
    return kOk;
}

}  // namespace vz::jffs2
