#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vz::jffs2 {

// The CRC-32 that JFFS2 stores: the reflected table CRC started at 0, with no final inversion.
std::uint32_t NodeCrc(const std::uint8_t* data, std::size_t size);

enum : std::uint8_t {
    kComprNone = 0,
    kComprZero = 1,
    kComprRtime = 2,
    kComprRubinMips = 3,
    kComprCopy = 4,
    kComprDynRubin = 5,
    kComprZlib = 6,
    kComprLzo = 7,
    kComprLzma = 8,
};

struct Dirent {
    std::uint32_t pino = 0;
    std::uint32_t version = 0;
    std::uint32_t ino = 0;  // 0: the name was removed
    std::string name;
    std::size_t offset = 0;  // of the node in the image, for messages
};

struct DataNode {
    std::uint32_t version = 0;
    std::uint32_t mode = 0;
    std::uint32_t isize = 0;
    std::uint32_t offset = 0;  // in the file
    std::uint32_t csize = 0;
    std::uint32_t dsize = 0;
    std::uint8_t compr = kComprNone;
    std::span<const std::uint8_t> data;  // csize bytes inside the image
    std::size_t nodeOffset = 0;
};

// What a scan found. Nodes that fail a check are left out and described in `damaged`.
struct Scan {
    bool bigEndian = false;
    std::size_t nodes = 0;  // nodes with a sound header, any type
    std::vector<Dirent> dirents;
    std::map<std::uint32_t, std::vector<DataNode>> inodes;  // by inode number, image order
    std::vector<std::string> damaged;
    std::string unsupported;  // set when the image needs something this reader lacks
};

// Reads every 4-byte aligned node of an image of either byte order. The image must outlive
// the result (data nodes point into it).
Scan ScanImage(std::span<const std::uint8_t> image);

}  // namespace vz::jffs2
