#pragma once

#include <cstdint>
#include <memory>

#include "common/bytes.h"
#include "formats/image_cache.h"
#include "formats/partition_table.h"

namespace vz {

// The boot images and partition table that a download, upload, erase or merge works with.
// A load replaces the previous content; an empty buffer means nothing is loaded. Each session
// or operation has its own.
struct LoadedImages {
    Bytes tloader;
    Bytes tboot;
    std::uint32_t tbootLoadAddress = 0;
    PartitionTable partitionTable;
    // The copies of the images that the sessions of a station run share, kept across loads;
    // null when the session reads and checks its images on its own.
    std::shared_ptr<ImageCache> shared;
};

}  // namespace vz
