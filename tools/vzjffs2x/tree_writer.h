#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "jffs2_image.h"

namespace vz::jffs2 {

struct WriteResult {
    std::size_t files = 0;
    std::size_t folders = 0;
    std::size_t links = 0;
    std::vector<std::string> damaged;  // entries left out because the image is inconsistent
    std::vector<std::string> notes;    // entries left out that hold no data (devices, fifos)
    std::string unsupported;
    std::string error;  // the output could not be written; writing stopped
};

// Writes the newest state of the scanned file system below outDir, which must exist.
// Nothing is created outside it and no symbolic link is followed.
WriteResult WriteTree(const Scan& scan, const std::string& outDir, bool verbose);

}  // namespace vz::jffs2
