/*
 * Unpacks the payload of one node into a buffer whose size the caller has already set to the
 * expected length. Decompress picks the routine by compression type, and each call starts afresh
 * with no state kept between nodes. After a failure the buffer may already be partly written.
 */
#include "decompress.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "jffs2_image.h"

namespace vz::jffs2 {

namespace {

// The input is pairs of a byte and a repeat count. The table holds, for each byte value, the
// output index just after its last occurrence, or 0 if it has not occurred. The pairs (a,0) (b,0)
// (a,2) give "ababa": the last one copies two bytes from index 1.
std::string Rtime(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    std::array<std::size_t, 256> positions{};
    std::size_t pos = 0;
    std::size_t outpos = 0;
    while (outpos < out.size()) {
        if (in.size() - pos < 2) return "rtime data ends early";
        const std::uint8_t value = in[pos++];
        out[outpos++] = value;
        std::size_t repeat = in[pos++];
        // Read before the table is updated; otherwise the copy would start at the byte about to be
        // written.
        std::size_t backoffs = positions[value];
        positions[value] = outpos;
        if (repeat > out.size() - outpos) return "rtime data runs past the node";
        // Byte by byte: the source may overlap what is being written.
        while (repeat-- > 0) out[outpos++] = out[backoffs++];
    }
    return {};
}

std::string Zlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    z_stream z{};
    // Old images stored raw deflate data; a valid zlib header tells them apart.
    const bool header =
        in.size() >= 2 && (in[0] & 0x0F) == Z_DEFLATED && ((in[0] << 8) + in[1]) % 31 == 0;
    // Negative window bits make zlib expect raw deflate data with no header or checksum.
    if (inflateInit2(&z, header ? MAX_WBITS : -MAX_WBITS) != Z_OK) return "zlib init failed";
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // The output must be full in both cases. Raw data may stop there without its end marker being
    // seen, while a zlib stream must also reach its end, where its checksum is verified.
    const bool whole = z.avail_out == 0 && (rc == Z_STREAM_END || (!header && rc == Z_BUF_ERROR));
    inflateEnd(&z);
    if (!whole) return "zlib data is damaged";
    return {};
}

}  // namespace

std::string ComprName(std::uint8_t compr) {
    static constexpr const char* kNames[] = {"none",     "zero", "rtime", "rubinmips", "copy",
                                             "dynrubin", "zlib", "lzo",   "lzma"};
    if (compr < std::size(kNames)) return kNames[compr];
    return "type " + std::to_string(compr);
}

std::string Decompress(std::uint8_t compr, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out) {
    switch (compr) {
        case kComprNone:
            // Surplus input is accepted; just the first out.size() bytes are copied.
            if (in.size() < out.size()) return "uncompressed data shorter than stated";
            std::copy_n(in.begin(), out.size(), out.begin());
            return {};
        case kComprZero:
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return {};
        case kComprRtime:
            return Rtime(in, out);
        case kComprZlib:
            return Zlib(in, out);
        default:
            return "compression " + ComprName(compr) + " is not supported";
    }
}

}  // namespace vz::jffs2
