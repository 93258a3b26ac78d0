#pragma once

#include <cstdint>

#include "common/bytes.h"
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
};

}  // namespace vz
