// jffs2extract OUTDIR IMAGE LOG: the native form of jffs2extract.sh for systems without a
// shell. Unpacks the JFFS2 image IMAGE (either byte order) into OUTDIR/fs_1, which holds exactly
// what the image holds afterwards; the extractor's messages are appended to LOG. Exit code 0
// on success.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "extract.h"
#include "tool_main.h"

namespace {
namespace fs = std::filesystem;

std::string Now() {
    const std::time_t t = std::time(nullptr);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return text;
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        std::fputs("usage: jffs2extract OUTDIR IMAGE LOG\n", stderr);
        return 2;
    }
    const std::string& out = args[0];
    const std::string& image = args[1];
    std::FILE* log = vz::jffs2::OpenLog(args[2]);
    if (log == nullptr) {
        std::fprintf(stderr, "jffs2extract: cannot open the log %s\n", args[2].c_str());
        return 1;
    }
    std::fprintf(log, "== %s extract %s into %s/fs_1\n", Now().c_str(), image.c_str(), out.c_str());
    std::error_code ec;
    int status = 0;
    if (!fs::is_regular_file(vz::PathFromUtf8(image), ec)) {
        std::fprintf(log, "image %s not found\n", image.c_str());
        status = 1;
    } else {
        const fs::path tree = vz::PathFromUtf8(out) / "fs_1";
        fs::create_directories(vz::PathFromUtf8(out), ec);
        // The tree must hold exactly what the image holds, not what an earlier run left.
        fs::remove_all(tree, ec);
        if (ec) {
            std::fprintf(log, "cannot remove %s: %s\n", vz::PathToUtf8(tree).c_str(),
                         ec.message().c_str());
            status = 1;
        } else {
            status = vz::jffs2::ExtractImage(image, vz::PathToUtf8(tree), false, log, log);
            if (status == 0) std::fputs("extract done\n", log);
        }
    }
    std::fclose(log);
    return status;
}
