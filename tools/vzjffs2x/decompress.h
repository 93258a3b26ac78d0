#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vz::jffs2 {

// Unpacks one data node into exactly out.size() bytes. Returns an empty text on success,
// otherwise why it failed.
std::string Decompress(std::uint8_t compr, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out);

// Name of a compression type for messages.
std::string ComprName(std::uint8_t compr);

}  // namespace vz::jffs2
