#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vz::jffs2 {

// One page packed for a data node as mkfs.jffs2 packs it by default: zlib, else rtime, else
// the bytes as they are. A compressor may take fewer bytes than offered when its output would
// not fit in `room`.
struct PackedData {
    std::uint8_t compr = 0;
    std::uint32_t dsize = 0;             // bytes of the page taken
    std::span<const std::uint8_t> data;  // what the node stores: csize bytes
};

// page: the bytes still to store; room: at most this many bytes of node data. The result may
// point into page or into buffer.
PackedData PackPage(std::span<const std::uint8_t> page, std::uint32_t room,
                    std::vector<std::uint8_t>& buffer);

}  // namespace vz::jffs2
