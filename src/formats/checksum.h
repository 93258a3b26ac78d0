#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vz {

// MD5 (RFC 1321), incremental.
class Md5 {
  public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    void Update(const void* data, std::size_t size);
    void Update(std::span<const std::uint8_t> data) { Update(data.data(), data.size()); }
    // Ends the computation; the object must be Reset before reuse.
    Digest Final();
    void Reset();

    static Digest Of(std::span<const std::uint8_t> data);
    static std::string ToHex(const Digest& digest);  // lower-case, 32 characters

  private:
    std::array<std::uint32_t, 4> state_;
    std::uint64_t length_ = 0;  // bytes fed so far
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
};

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
// Chains like zlib's crc32: Crc32(Crc32(0, a), b) == Crc32(0, a + b).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
inline std::uint32_t Crc32(std::span<const std::uint8_t> data) {
    return Crc32(0, data.data(), data.size());
}

// XOR of the little-endian 32-bit words of data; a trailing partial word is ignored.
std::uint32_t Xor32(std::span<const std::uint8_t> data);

}  // namespace vz
