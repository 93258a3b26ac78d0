// vzjffs2x: writes the files of a JFFS2 image into a folder.
// Exit status: 0 done; 1 bad call, unreadable, unsupported or not JFFS2; 2 the image is
// damaged (what was sound is written, but the tree may miss data, so callers must not use it).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract.h"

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
        return vz::jffs2::kFailed;
    }
    return vz::jffs2::ExtractImage(args[0], args[1], verbose, stdout, stderr);
}
