#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vz::lzdec {

constexpr std::size_t kAloneHeaderSize = 13;

struct AloneHeader {
    std::uint8_t properties = 0;
    std::uint32_t dictionary = 0;
    std::uint32_t size = 0;  // the high half of the size field is ignored
    bool size_unknown = false;
};

struct DecoderSettings {
    std::uint32_t lc = 0;
    std::uint32_t lp = 0;
    std::uint32_t pb = 0;
    std::uint32_t dictionary = 0;
};

// bytes holds at least kAloneHeaderSize bytes.
AloneHeader ParseAloneHeader(const std::uint8_t* bytes);

// The smallest 2^n or 3 * 2^(n-1) (n = 12..31) not below size.
std::uint32_t RoundDictionarySize(std::uint32_t size);

// Empty when pb or the dictionary size is out of range; lc + lp is left to the codec.
std::optional<DecoderSettings> DecoderSettingsFor(const AloneHeader& header);

}  // namespace vz::lzdec
