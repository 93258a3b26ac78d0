/*
 * Computes three checksums over raw bytes: an incremental MD5, a CRC-32 and an XOR of 32-bit
 * words. Md5 gathers input into 64-byte blocks, runs Md5Blocks on every full one and pads the rest
 * in Final, so its calls go Update as often as needed, then Final, then Reset before another
 * message. Crc32 picks one of two routes to the same value: long buffers on x86 processors with
 * carry-less multiplication are folded first, and the table finishes whatever is left. Both CRC
 * helpers work on the uncomplemented register, and the complements are applied once at the public
 * entry points.
 */
#include "formats/checksum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined for x86 targets only. Elsewhere the folding code is not compiled and Crc32 uses the
// table for every size.
#define VZ_CRC32_CLMUL 1
#endif

namespace vz {

// ---------------------------------------------------------------------------------------------
// MD5

namespace {

// The chaining values every MD5 computation starts from; Reset copies them into state_.
constexpr std::array<std::uint32_t, 4> kMd5Init = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline std::uint32_t Rotl(std::uint32_t x, int n) {
    return std::rotl(x, n);
}

// The round functions are the usual cheaper equivalents of RFC 1321's: G uses + instead of |
// because the two terms never share a bit, which lets the adds start before b is known.
#define VZ_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VZ_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VZ_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One step sets a to b + Rotl(a + f(b, c, d) + m + k, s). The message word and the constant go in
// first because they do not depend on b, which the preceding step has just produced. The macro
// expands to three statements and leaves the last semicolon to the caller, so it cannot be the
// body of an unbraced if or loop.
#define VZ_MD5_STEP(f, a, b, c, d, m, k, s) \
    a += (m) + (k);                         \
    a += f(b, c, d);                        \
    a = Rotl(a, s) + (b)

// G picks the bit of b where d is 1 and the bit of c where d is 0. Adding the two halves
// separately leaves only the second one, and the final addition, waiting for b.
#define VZ_MD5_STEP_G(a, b, c, d, m, k, s) \
    a += (m) + (k);                        \
    a += (c) & ~(d);                       \
    a += (b) & (d);                        \
    a = Rotl(a, s) + (b)

// Runs the compression function over blocks * 64 bytes at p, which needs no alignment. The state
// lives in locals during the loop and is written back once at the end; zero blocks leave it
// unchanged.
void Md5Blocks(std::array<std::uint32_t, 4>& state, const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        std::uint32_t m[16];
        // MD5 reads its sixteen words little-endian. On such a host a plain copy does that, and
        // memcpy also copes with an unaligned p; other hosts assemble each word from its bytes.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(m, p, sizeof m);
        } else {
            for (int i = 0; i < 16; ++i) m[i] = LoadLE32(p + 4 * i);
        }
        // The values before the block are added back after the 64 steps, so each block's result
        // depends on all blocks before it.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // Round one takes the words in order. The values are not moved between steps; the argument
        // names rotate instead (a, d, c, b), and after four steps they are back in their first
        // places.
        VZ_MD5_STEP(VZ_MD5_F, a, b, c, d, m[0], 0xd76aa478, 7);
        VZ_MD5_STEP(VZ_MD5_F, d, a, b, c, m[1], 0xe8c7b756, 12);
        VZ_MD5_STEP(VZ_MD5_F, c, d, a, b, m[2], 0x242070db, 17);
        VZ_MD5_STEP(VZ_MD5_F, b, c, d, a, m[3], 0xc1bdceee, 22);
        VZ_MD5_STEP(VZ_MD5_F, a, b, c, d, m[4], 0xf57c0faf, 7);
        VZ_MD5_STEP(VZ_MD5_F, d, a, b, c, m[5], 0x4787c62a, 12);
        VZ_MD5_STEP(VZ_MD5_F, c, d, a, b, m[6], 0xa8304613, 17);
        VZ_MD5_STEP(VZ_MD5_F, b, c, d, a, m[7], 0xfd469501, 22);
        VZ_MD5_STEP(VZ_MD5_F, a, b, c, d, m[8], 0x698098d8, 7);
        VZ_MD5_STEP(VZ_MD5_F, d, a, b, c, m[9], 0x8b44f7af, 12);
        VZ_MD5_STEP(VZ_MD5_F, c, d, a, b, m[10], 0xffff5bb1, 17);
        VZ_MD5_STEP(VZ_MD5_F, b, c, d, a, m[11], 0x895cd7be, 22);
        VZ_MD5_STEP(VZ_MD5_F, a, b, c, d, m[12], 0x6b901122, 7);
        VZ_MD5_STEP(VZ_MD5_F, d, a, b, c, m[13], 0xfd987193, 12);
        VZ_MD5_STEP(VZ_MD5_F, c, d, a, b, m[14], 0xa679438e, 17);
        VZ_MD5_STEP(VZ_MD5_F, b, c, d, a, m[15], 0x49b40821, 22);

        // Round two takes word (5 * i + 1) mod 16 at step i: 1, 6, 11, 0, 5 and so on.
        VZ_MD5_STEP_G(a, b, c, d, m[1], 0xf61e2562, 5);
        VZ_MD5_STEP_G(d, a, b, c, m[6], 0xc040b340, 9);
        VZ_MD5_STEP_G(c, d, a, b, m[11], 0x265e5a51, 14);
        VZ_MD5_STEP_G(b, c, d, a, m[0], 0xe9b6c7aa, 20);
        VZ_MD5_STEP_G(a, b, c, d, m[5], 0xd62f105d, 5);
        VZ_MD5_STEP_G(d, a, b, c, m[10], 0x02441453, 9);
        VZ_MD5_STEP_G(c, d, a, b, m[15], 0xd8a1e681, 14);
        VZ_MD5_STEP_G(b, c, d, a, m[4], 0xe7d3fbc8, 20);
        VZ_MD5_STEP_G(a, b, c, d, m[9], 0x21e1cde6, 5);
        VZ_MD5_STEP_G(d, a, b, c, m[14], 0xc33707d6, 9);
        VZ_MD5_STEP_G(c, d, a, b, m[3], 0xf4d50d87, 14);
        VZ_MD5_STEP_G(b, c, d, a, m[8], 0x455a14ed, 20);
        VZ_MD5_STEP_G(a, b, c, d, m[13], 0xa9e3e905, 5);
        VZ_MD5_STEP_G(d, a, b, c, m[2], 0xfcefa3f8, 9);
        VZ_MD5_STEP_G(c, d, a, b, m[7], 0x676f02d9, 14);
        VZ_MD5_STEP_G(b, c, d, a, m[12], 0x8d2a4c8a, 20);

        // Round three takes word (3 * i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
        VZ_MD5_STEP(VZ_MD5_H, a, b, c, d, m[5], 0xfffa3942, 4);
        VZ_MD5_STEP(VZ_MD5_H, d, a, b, c, m[8], 0x8771f681, 11);
        VZ_MD5_STEP(VZ_MD5_H, c, d, a, b, m[11], 0x6d9d6122, 16);
        VZ_MD5_STEP(VZ_MD5_H, b, c, d, a, m[14], 0xfde5380c, 23);
        VZ_MD5_STEP(VZ_MD5_H, a, b, c, d, m[1], 0xa4beea44, 4);
        VZ_MD5_STEP(VZ_MD5_H, d, a, b, c, m[4], 0x4bdecfa9, 11);
        VZ_MD5_STEP(VZ_MD5_H, c, d, a, b, m[7], 0xf6bb4b60, 16);
        VZ_MD5_STEP(VZ_MD5_H, b, c, d, a, m[10], 0xbebfbc70, 23);
        VZ_MD5_STEP(VZ_MD5_H, a, b, c, d, m[13], 0x289b7ec6, 4);
        VZ_MD5_STEP(VZ_MD5_H, d, a, b, c, m[0], 0xeaa127fa, 11);
        VZ_MD5_STEP(VZ_MD5_H, c, d, a, b, m[3], 0xd4ef3085, 16);
        VZ_MD5_STEP(VZ_MD5_H, b, c, d, a, m[6], 0x04881d05, 23);
        VZ_MD5_STEP(VZ_MD5_H, a, b, c, d, m[9], 0xd9d4d039, 4);
        VZ_MD5_STEP(VZ_MD5_H, d, a, b, c, m[12], 0xe6db99e5, 11);
        VZ_MD5_STEP(VZ_MD5_H, c, d, a, b, m[15], 0x1fa27cf8, 16);
        VZ_MD5_STEP(VZ_MD5_H, b, c, d, a, m[2], 0xc4ac5665, 23);

        // Round four takes word (7 * i) mod 16: 0, 7, 14, 5, 12 and so on.
        VZ_MD5_STEP(VZ_MD5_I, a, b, c, d, m[0], 0xf4292244, 6);
        VZ_MD5_STEP(VZ_MD5_I, d, a, b, c, m[7], 0x432aff97, 10);
        VZ_MD5_STEP(VZ_MD5_I, c, d, a, b, m[14], 0xab9423a7, 15);
        VZ_MD5_STEP(VZ_MD5_I, b, c, d, a, m[5], 0xfc93a039, 21);
        VZ_MD5_STEP(VZ_MD5_I, a, b, c, d, m[12], 0x655b59c3, 6);
        VZ_MD5_STEP(VZ_MD5_I, d, a, b, c, m[3], 0x8f0ccc92, 10);
        VZ_MD5_STEP(VZ_MD5_I, c, d, a, b, m[10], 0xffeff47d, 15);
        VZ_MD5_STEP(VZ_MD5_I, b, c, d, a, m[1], 0x85845dd1, 21);
        VZ_MD5_STEP(VZ_MD5_I, a, b, c, d, m[8], 0x6fa87e4f, 6);
        VZ_MD5_STEP(VZ_MD5_I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
        VZ_MD5_STEP(VZ_MD5_I, c, d, a, b, m[6], 0xa3014314, 15);
        VZ_MD5_STEP(VZ_MD5_I, b, c, d, a, m[13], 0x4e0811a1, 21);
        VZ_MD5_STEP(VZ_MD5_I, a, b, c, d, m[4], 0xf7537e82, 6);
        VZ_MD5_STEP(VZ_MD5_I, d, a, b, c, m[11], 0xbd3af235, 10);
        VZ_MD5_STEP(VZ_MD5_I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
        VZ_MD5_STEP(VZ_MD5_I, b, c, d, a, m[9], 0xeb86d391, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state = {a, b, c, d};
}

#undef VZ_MD5_F
#undef VZ_MD5_H
#undef VZ_MD5_I
#undef VZ_MD5_STEP
#undef VZ_MD5_STEP_G

}  // namespace

Md5::Md5() {
    Reset();
}

// Leaves the old bytes in block_, since blockUsed_ alone says how many of them count.
void Md5::Reset() {
    state_ = kMd5Init;
    length_ = 0;
    blockUsed_ = 0;
}

// Between calls block_ holds fewer than 64 pending bytes. Feeding 100 bytes hashes 64 and keeps
// 36; feeding 30 more takes 28 to complete that block, hashes it and keeps the last 2.
void Md5::Update(const void* data, std::size_t size) {
    // An empty range may come with a null pointer, which must not reach memcpy.
    if (size == 0) return;
    auto p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (blockUsed_ != 0) {
        const std::size_t take = std::min(size, block_.size() - blockUsed_);
        std::memcpy(block_.data() + blockUsed_, p, take);
        blockUsed_ += take;
        p += take;
        size -= take;
        // The block is still short, so the whole input has been taken in and there is nothing to
        // hash yet.
        if (blockUsed_ < block_.size()) return;
        Md5Blocks(state_, block_.data(), 1);
        blockUsed_ = 0;
    }
    // The pending block is empty here, so full blocks are hashed straight from the caller's memory
    // without passing through block_.
    const std::size_t whole = size / 64;
    if (whole != 0) {
        Md5Blocks(state_, p, whole);
        p += whole * 64;
        size -= whole * 64;
    }
    if (size != 0) {
        std::memcpy(block_.data(), p, size);
        blockUsed_ = size;
    }
}

// Pads with 0x80, zeros up to byte 56 and the message length in bits as a little-endian 64-bit
// number. The length is taken before padding and wraps modulo 2^64, as MD5 defines it. state_ and
// length_ keep their final values, so more input would not start a new message.
Md5::Digest Md5::Final() {
    const std::uint64_t bits = length_ * 8;
    // There is room for this byte, because Update never leaves a full block pending.
    block_[blockUsed_++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 pending bytes the marker makes 56 and
    // one block is enough; with 56 it makes 57, so this block is filled with zeros and the length
    // goes into another one.
    if (blockUsed_ > 56) {
        std::memset(block_.data() + blockUsed_, 0, block_.size() - blockUsed_);
        Md5Blocks(state_, block_.data(), 1);
        blockUsed_ = 0;
    }
    std::memset(block_.data() + blockUsed_, 0, 56 - blockUsed_);
    StoreLE32(block_.data() + 56, static_cast<std::uint32_t>(bits));
    StoreLE32(block_.data() + 60, static_cast<std::uint32_t>(bits >> 32));
    Md5Blocks(state_, block_.data(), 1);
    blockUsed_ = 0;

    Digest digest;
    // The digest is the four state words in little-endian order, whatever the host's byte order.
    for (std::size_t i = 0; i < 4; ++i) StoreLE32(digest.data() + 4 * i, state_[i]);
    return digest;
}

Md5::Digest Md5::Of(std::span<const std::uint8_t> data) {
    Md5 md5;
    md5.Update(data);
    return md5.Final();
}

// Writes the high half of each byte first, so 0x0a becomes "0a".
std::string Md5::ToHex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// CRC-32

namespace {

// In this reflected form the register shifts right and its lowest bit belongs to the earliest data
// bit.
constexpr std::uint32_t kCrcPoly = 0xEDB88320;

// kCrcTable[k][b]: the CRC register after byte b followed by k zero bytes (slicing-by-16).
using CrcTable = std::array<std::array<std::uint32_t, 256>, 16>;

// Row 0 is computed bit by bit. Each later row pushes the row before it through one more zero
// byte, using row 0 for that step.
constexpr CrcTable MakeCrcTable() {
    CrcTable t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) != 0 ? kCrcPoly : 0);
        t[0][b] = r;
    }
    for (std::size_t k = 1; k < 16; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
        }
    }
    return t;
}

// Being constexpr, the table is computed during compilation, so it is ready before any static
// initialiser calls Crc32.
constexpr CrcTable kCrcTable = MakeCrcTable();

// Works on the raw register (no initial or final complement).
std::uint32_t CrcRegisterTable(std::uint32_t r, const std::uint8_t* p, std::size_t n) {
    const auto& t = kCrcTable;
    // Sixteen bytes are handled per turn with sixteen independent lookups. The first byte has 15
    // bytes after it and uses t[15], the last has none and uses t[0]. The byte loop below takes
    // the remaining 0 to 15 bytes.
    while (n >= 16) {
        // The register is 32 bits wide, so it overlaps only the first four bytes of the group.
        const std::uint32_t w0 = LoadLE32(p) ^ r;
        const std::uint32_t w1 = LoadLE32(p + 4);
        const std::uint32_t w2 = LoadLE32(p + 8);
        const std::uint32_t w3 = LoadLE32(p + 12);
        r = t[15][w0 & 0xff] ^ t[14][(w0 >> 8) & 0xff] ^ t[13][(w0 >> 16) & 0xff] ^
            t[12][w0 >> 24] ^ t[11][w1 & 0xff] ^ t[10][(w1 >> 8) & 0xff] ^ t[9][(w1 >> 16) & 0xff] ^
            t[8][w1 >> 24] ^ t[7][w2 & 0xff] ^ t[6][(w2 >> 8) & 0xff] ^ t[5][(w2 >> 16) & 0xff] ^
            t[4][w2 >> 24] ^ t[3][w3 & 0xff] ^ t[2][(w3 >> 8) & 0xff] ^ t[1][(w3 >> 16) & 0xff] ^
            t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- != 0) r = (r >> 8) ^ t[0][(r ^ *p++) & 0xff];
    return r;
}

#ifdef VZ_CRC32_CLMUL

// Enables these instructions for the marked functions only, so the rest of the file still runs on
// processors without them. Such a function may be called only after HaveClmul has returned true.
#define VZ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// An unaligned load, so callers may pass any address.
VZ_CLMUL_TARGET inline __m128i Load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Carries the 128 bits of x forward over the distance that the constant pair k stands for.
VZ_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i data) {
    // Selector 0x00 multiplies the two low halves and 0x11 the two high halves. Each half has its
    // own constant because the halves lie 64 bits apart in the data.
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Carry-less multiplication folding (Intel, "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ"); the constants are powers of x modulo the bit-reflected 0xEDB88320. Folds 64 bytes
// per step in four independent lanes. Needs n >= 64; consumes all but the last n % 16 bytes,
// which the caller hands to the table, and reduces n accordingly.
VZ_CLMUL_TARGET std::uint32_t CrcRegisterClmul(std::uint32_t r, const std::uint8_t* p,
                                               std::size_t& n) {
    // _mm_set_epi64x takes the high half first. k1k2 moves a lane 64 bytes ahead and k3k4 moves it
    // 16 bytes, so each pair fits only the loop that advances p by that distance.
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    // The incoming register is XORed into the first four data bytes, just as the table path does
    // with its first word.
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    n -= 64;

    // A lane always meets the data 64 bytes after its own, so the four never depend on each other
    // within a turn.
    while (n >= 64) {
        x0 = Fold(x0, k1k2, Load128(p));
        x1 = Fold(x1, k1k2, Load128(p + 16));
        x2 = Fold(x2, k1k2, Load128(p + 32));
        x3 = Fold(x3, k1k2, Load128(p + 48));
        p += 64;
        n -= 64;
    }

    // The lanes hold neighbouring 16-byte pieces, so folding x0 over 16 bytes at a time onto x1,
    // x2 and x3 merges them in data order.
    x0 = Fold(x0, k3k4, x1);
    x0 = Fold(x0, k3k4, x2);
    x0 = Fold(x0, k3k4, x3);
    // With n = 200 on entry, the initial load leaves 136, two turns of the large loop leave 8, and
    // this loop does not run. The 8 bytes go back to the caller through n.
    while (n >= 16) {
        x0 = Fold(x0, k3k4, Load128(p));
        p += 16;
        n -= 16;
    }

    // 128 -> 64 bits, appending the 32 zero bits the reduction expects.
    __m128i t = _mm_clmulepi64_si128(k3k4, x0, 0x01);
    // The product above pairs the high constant with the low half of x0, which comes earlier in
    // the data; it is added to the high half moved down.
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    // 96 -> 64 bits.
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k5, 0x00);
    x0 = _mm_xor_si128(x0, t);
    // Barrett reduction 64 -> 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x0 = _mm_xor_si128(x0, t);
    // The remainder is left in bits 32 to 63, the second 32-bit lane.
    return static_cast<std::uint32_t>(_mm_extract_epi32(x0, 1));
}

// Asks the processor once and keeps the answer; the initialisation of a local static is
// thread-safe. Both features are needed, since the target attribute above enables both.
bool HaveClmul() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return have;
}

#undef VZ_CLMUL_TARGET
#endif

}  // namespace

namespace detail {

// The portable path, kept reachable so that tests cover it on machines with PCLMULQDQ too.
std::uint32_t Crc32Table(std::uint32_t crc, const void* data, std::size_t size) {
    // The inner complement undoes the final one of the preceding call, which is what makes chained
    // calls work.
    return ~CrcRegisterTable(~crc, static_cast<const std::uint8_t*>(data), size);
}

}  // namespace detail

// A size of 0 returns crc unchanged, because the two complements cancel.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    std::uint32_t r = ~crc;
#ifdef VZ_CRC32_CLMUL
    // Below a few blocks the setup and the final reduction cost more than the table.
    if (size >= 128 && HaveClmul()) {
        // left goes in by reference and comes back as size % 16. For 200 bytes it returns 8, so p
        // moves on by 192 and the table handles the last 8.
        std::size_t left = size;
        r = CrcRegisterClmul(r, p, left);
        p += size - left;
        size = left;
    }
#endif
    return ~CrcRegisterTable(r, p, size);
}

// ---------------------------------------------------------------------------------------------
// XOR

std::uint32_t Xor32(std::span<const std::uint8_t> data) {
    std::uint32_t x = 0;
    // Ten bytes give two words and the last two bytes do not count; fewer than four bytes give 0.
    const std::size_t words = data.size() / 4;
    for (std::size_t i = 0; i < words; ++i) x ^= LoadLE32(data.data() + 4 * i);
    return x;
}

}  // namespace vz
