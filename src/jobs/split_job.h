#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "formats/combined_image.h"

namespace vz {

struct SplitRequest {
    std::string imagePath;
    std::string targetFolder;
    // Unpacks a written file-system image (partition "imagefs" or "nvrofs", exact case) next to
    // it; false stops the split. Empty: file-system images are written but not unpacked.
    std::function<bool(const std::string& writtenFile, const CombinedImageEntry& part)> unpack;
};

// Writes every block of a combined image into the target folder. parts receives the list of
// blocks as the split view shows it. Returns true when every part was written.
bool SplitJob(const SplitRequest& request, std::vector<CombinedImageEntry>& parts,
              Reporter& reporter);

}  // namespace vz
