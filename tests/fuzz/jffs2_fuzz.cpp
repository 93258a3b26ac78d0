// The JFFS2 extractor behind jffs2extract.sh: the node scan and the tree it writes, which must
// stay inside its folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "fuzz_support.h"
#include "jffs2_image.h"
#include "tree_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("jffs2");
    const vz::jffs2::Scan scan = vz::jffs2::ScanImage(std::span<const std::uint8_t>(data, size));
    const std::string tree = scratch.EmptyFolder("tree/out");
    vz::jffs2::WriteTree(scan, tree, false);
    // Nothing may appear beside the output folder.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File("tree"), ec)) {
        if (entry.path().filename() != "out") __builtin_trap();
    }
    return 0;
}
