#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/combined_image.h"

namespace vz {

struct SplitRequest {
    std::string imagePath;
    std::string targetFolder;
    // Unpacks a written file-system image (partition "imagefs" or "nvrofs", exact case) next to
    // it; a failure (reported by the unpacker) stops the split. Empty: file-system images are
    // written but not unpacked.
    std::function<Status(const std::string& writtenFile, const CombinedImageEntry& part)> unpack;
};

// Writes every block of a combined image into the target folder. parts receives the list of
// blocks as the split view shows it. Succeeds when every part was written; failures are
// reported.
Status SplitJob(const SplitRequest& request, std::vector<CombinedImageEntry>& parts,
                Reporter& reporter);

}  // namespace vz
