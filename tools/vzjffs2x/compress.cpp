#include "compress.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "jffs2_image.h"

namespace vz::jffs2 {

namespace {

// The calls below are the ones mkfs.jffs2 makes, so that the same zlib gives the same bytes:
// level 3, partial flushes while the input is fed in pieces no larger than the room left, and
// 12 bytes kept back for the end of the stream.
constexpr int kZlibLevel = 3;
constexpr std::uint32_t kStreamEndSpace = 12;

// Bytes taken and stored, or nothing when the result would not be smaller.
struct Taken {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
};

bool Zlib(std::span<const std::uint8_t> in, std::uint32_t room, std::uint8_t* out, Taken* taken) {
    if (room <= kStreamEndSpace) return false;
    z_stream z{};
    if (deflateInit(&z, kZlibLevel) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.next_out = out;
    const auto size = static_cast<uLong>(in.size());
    bool ok = true;
    while (ok && z.total_out < room - kStreamEndSpace && z.total_in < size) {
        z.avail_out = static_cast<uInt>(room - (z.total_out + kStreamEndSpace));
        z.avail_in = static_cast<uInt>(std::min<uLong>(size - z.total_in, z.avail_out));
        ok = deflate(&z, Z_PARTIAL_FLUSH) == Z_OK;
    }
    if (ok) {
        z.avail_out += kStreamEndSpace;
        z.avail_in = 0;
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
    }
    deflateEnd(&z);
    if (!ok || z.total_out >= z.total_in) return false;
    *taken = {static_cast<std::uint32_t>(z.total_in), static_cast<std::uint32_t>(z.total_out)};
    return true;
}

// Each byte value remembers where it was last seen; a byte is followed by how many of the
// bytes after it repeat those after its last occurrence (at most 255).
bool Rtime(std::span<const std::uint8_t> in, std::uint32_t room, std::uint8_t* out, Taken* taken) {
    std::array<std::size_t, 256> positions{};
    std::size_t pos = 0;
    std::size_t outpos = 0;
    while (pos < in.size() && outpos + 2 <= room) {
        const std::uint8_t value = in[pos];
        out[outpos++] = in[pos++];
        std::size_t back = positions[value];
        positions[value] = pos;
        std::uint8_t run = 0;
        while (back < pos && pos < in.size() && in[pos] == in[back++] && run < 255) {
            ++pos;
            ++run;
        }
        out[outpos++] = run;
    }
    if (outpos >= pos) return false;
    *taken = {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(outpos)};
    return true;
}

}  // namespace

PackedData PackPage(std::span<const std::uint8_t> page, std::uint32_t room,
                    std::vector<std::uint8_t>& buffer) {
    buffer.resize(room);
    Taken taken;
    for (const auto& [compr, compress] :
         {std::pair{kComprZlib, &Zlib}, std::pair{kComprRtime, &Rtime}}) {
        if (compress(page, room, buffer.data(), &taken)) {
            return {compr, taken.in, std::span<const std::uint8_t>(buffer.data(), taken.out)};
        }
    }
    const std::uint32_t stored =
        std::min<std::uint32_t>(room, static_cast<std::uint32_t>(page.size()));
    return {kComprNone, stored, page.first(stored)};
}

}  // namespace vz::jffs2
