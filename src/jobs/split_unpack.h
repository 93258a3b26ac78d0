#pragma once

#include <string>

#include "common/reporter.h"
#include "jobs/split_job.h"

namespace vz {

// The unpack step of the split job: extracts the written file-system image through the
// program folder's imagefs_tool scripts (folders temp and temp_extract in a private folder of
// its own, removed with the last copy of the callback; for imagefs the copy of product.ini)
// and copies the unpacked files next to the image. The reporter must outlive the callback.
decltype(SplitRequest::unpack) MakeSplitUnpacker(std::string programFolder, Reporter& reporter);

}  // namespace vz
