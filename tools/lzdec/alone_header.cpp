/*
 * Splits the fixed header of an LZMA file into its fields, then turns those fields into settings
 * for the decoder. Parsing rejects nothing; range checks wait until the settings are derived.
 */
#include "alone_header.h"

#include "common/bytes.h"

namespace vz::lzdec {

namespace {
constexpr std::uint32_t kMaxDictionary = 128u << 20;
constexpr std::uint32_t kMaxPb = 4;
}  // namespace

AloneHeader ParseAloneHeader(const std::uint8_t* bytes) {
    AloneHeader header;
    header.properties = bytes[0];
    header.dictionary = LoadLE32(bytes + 1);
    header.size = LoadLE32(bytes + 5);
    header.size_unknown = header.size == 0xFFFFFFFFu && LoadLE32(bytes + 9) == 0xFFFFFFFFu;
    return header;
}

std::uint32_t RoundDictionarySize(std::uint32_t size) {
    for (int n = 12; n <= 31; ++n) {
        // For 5000, 4096 is too small and 3 << 11 = 6144 is returned. Even 3 << 30 still fits 32
        // bits.
        const std::uint32_t power = 1u << n;
        if (power >= size) return power;
        const std::uint32_t three = 3u << (n - 1);
        if (three >= size) return three;
    }
    return 0xFFFFFFFFu;  // out of the accepted range anyway
}

std::optional<DecoderSettings> DecoderSettingsFor(const AloneHeader& header) {
    DecoderSettings settings;
    std::uint32_t p = header.properties;
    // The byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0, pb 2.
    settings.lc = p % 9;
    p /= 9;
    settings.lp = p % 5;
    settings.pb = p / 5;
    const std::uint32_t dictionary = header.dictionary & ~1u;
    if (settings.pb > kMaxPb || dictionary > kMaxDictionary) return std::nullopt;
    settings.dictionary = RoundDictionarySize(dictionary);
    return settings;
}

}  // namespace vz::lzdec
