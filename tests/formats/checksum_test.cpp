/*
 * Checks MD5, CRC-32 and the 32-bit word XOR against published values and independent
 * implementations: md5sum through a shell and zlib in the same process. Random data of chosen
 * lengths probes block and tail handling, and a shared chunk feeder with a common set of size
 * patterns shows that piecewise updates end in the one-shot result. The table-driven CRC is called
 * directly beside the public function, so both must agree with zlib.
 */
#include "formats/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace vz::detail {
// Declared by hand in the named namespace; inside the anonymous one below it would be a different
// function and fail to link.
std::uint32_t Crc32Table(std::uint32_t crc, const void* data, std::size_t size);
}  // namespace vz::detail

namespace vz {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

// Feeds data in chunks whose sizes cycle through the pattern (0 means an empty Update).
template <typename Feed>
void FeedChunked(std::span<const std::uint8_t> data, const std::vector<std::size_t>& pattern,
                 Feed feed) {
    std::size_t pos = 0;
    // Progress depends on pos alone, so a pattern needs at least one size above 0 or the loop
    // would not end. The last chunk is cut to what is left: 10007 bytes in chunks of 4109 go as
    // 4109, 4109 and 1789.
    for (std::size_t i = 0; pos < data.size(); ++i) {
        const std::size_t n = std::min(pattern[i % pattern.size()], data.size() - pos);
        feed(data.data() + pos, n);
        pos += n;
    }
}

// Sizes around the 64-byte MD5 block: 3 and 61 fill one block together, 64 is a whole one, 65
// spills a byte into the next.
const std::vector<std::vector<std::size_t>> kChunkPatterns = {
    {1}, {3, 61, 64, 65, 7}, {63}, {64}, {127, 1}, {0, 5, 0, 200}, {4096 + 13}, {16, 17, 15},
};

TEST(Md5, Rfc1321TestSuite) {
    // The 62-character text needs a second block for its padding, since 62 + 1 + 8 exceeds 64; the
    // 80-digit one already spans two blocks.
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5::ToHex(Md5::Of(AsBytes(c.text))), c.hex) << c.text;
}

// Lengths around the 56-byte padding boundary and the 64-byte block, and some larger ones.
TEST(Md5, MatchesMd5sumOnRandomData) {
    VZ_LINUX_ONLY("compares with md5sum");
    // Padding takes at least one byte and the length field eight: 55 + 9 = 64 still fits one
    // block, 56 does not. 119 to 121 repeat that edge in the second block.
    const std::size_t lengths[] = {0,
                                   1,
                                   55,
                                   56,
                                   57,
                                   63,
                                   64,
                                   65,
                                   119,
                                   120,
                                   121,
                                   127,
                                   128,
                                   1000,
                                   4093,
                                   65536 + 17,
                                   (1u << 20) + 3};
    test::TempDir dir;
    std::map<std::string, std::string> ours;
    std::string names;
    for (std::size_t n : lengths) {
        const auto data = test::RandomBytes(n, static_cast<std::uint32_t>(n) + 7);
        const std::string name = "r" + std::to_string(n);
        test::WriteFile(dir.File(name), data);
        ours[name] = Md5::ToHex(Md5::Of(data));
        names += " " + name;
    }
    int status = -1;
    // Running inside the folder makes md5sum print bare names, which are the keys of ours. The
    // list of names starts with a space, so none is needed after the command.
    const std::string out = test::RunCapture("cd '" + dir.path() + "' && md5sum" + names, &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out);
    std::string hex, name;
    std::size_t seen = 0;
    while (lines >> hex >> name) {
        EXPECT_EQ(ours.at(name), hex) << name;
        ++seen;
    }
    // Without this count, output with no lines would pass.
    EXPECT_EQ(seen, ours.size());
}

TEST(Md5, ChunkedUpdatesEqualOneShotAndResetStartsOver) {
    const auto data = test::RandomBytes(10007, 1);
    const Md5::Digest whole = Md5::Of(data);
    Md5 md5;
    for (const auto& pattern : kChunkPatterns) {
        // Puts a partly filled block into the object, which Reset must drop before the real data.
        md5.Update("junk", 4);
        md5.Reset();
        FeedChunked(data, pattern, [&](const std::uint8_t* p, std::size_t n) { md5.Update(p, n); });
        EXPECT_EQ(md5.Final(), whole) << "first chunk " << pattern[0];
        md5.Reset();
    }
}

// A bit count that no longer fits 32 bits (512 MiB) must still be encoded in full.
TEST(Md5, LengthBeyond512MiB) {
    VZ_LINUX_ONLY("compares with md5sum");
    // (2^29 + 100) * 8 = 2^32 + 800 bits, so a counter cut to 32 bits would encode 800. The 1 MiB
    // buffer is fed 512 times in full, then 100 bytes of it.
    const std::size_t total = (std::size_t{1} << 29) + 100;
    const std::vector<std::uint8_t> zeros(1 << 20);
    Md5 md5;
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(zeros.size(), total - done);
        md5.Update(zeros.data(), n);
        done += n;
    }
    int status = -1;
    const std::string out =
        test::RunCapture("head -c " + std::to_string(total) + " /dev/zero | md5sum", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Md5::ToHex(md5.Final()), out.substr(0, 32));
}

TEST(Crc32, KnownValuesAndChaining) {
    EXPECT_EQ(Crc32(AsBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(AsBytes("")), 0u);
    // No data must hand back the running value unchanged, even with a null pointer.
    EXPECT_EQ(Crc32(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(Crc32(Crc32(0, "12345", 5), "6789", 4), 0xCBF43926u);
    EXPECT_EQ(detail::Crc32Table(0, "123456789", 9), 0xCBF43926u);
}

// Every length up to 300 at four alignments covers the vector path's threshold and all tails.
TEST(Crc32, MatchesZlibOnRandomData) {
    const auto data = test::RandomBytes((1u << 20) + 64, 2);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t n = 0; n <= 300; ++n) {
            const std::uint8_t* p = data.data() + offset;
            // The product is cut to 32 bits, which spreads the seeds widely: 0 for n = 0,
            // 0x3C6EF372 for n = 2.
            const std::uint32_t seed = static_cast<std::uint32_t>(n * 0x9E3779B9u);
            ASSERT_EQ(Crc32(0, p, n), ZlibCrc(0, p, n)) << n << " at " << offset;
            ASSERT_EQ(Crc32(seed, p, n), ZlibCrc(seed, p, n)) << n << " at " << offset;
            ASSERT_EQ(detail::Crc32Table(seed, p, n), ZlibCrc(seed, p, n)) << n;
        }
    }
    for (std::size_t n :
         {std::size_t{4095}, std::size_t{4096}, std::size_t{65536 + 9}, std::size_t{1} << 20}) {
        const std::uint8_t* p = data.data() + 1;
        EXPECT_EQ(Crc32(0xDEADBEEF, p, n), ZlibCrc(0xDEADBEEF, p, n)) << n;
        EXPECT_EQ(detail::Crc32Table(0xDEADBEEF, p, n), ZlibCrc(0xDEADBEEF, p, n)) << n;
    }
}

TEST(Crc32, ChunkedEqualsOneShot) {
    const auto data = test::RandomBytes(50001, 3);
    const std::uint32_t whole = ZlibCrc(0, data.data(), data.size());
    for (const auto& pattern : kChunkPatterns) {
        std::uint32_t crc = 0;
        FeedChunked(data, pattern,
                    [&](const std::uint8_t* p, std::size_t n) { crc = Crc32(crc, p, n); });
        EXPECT_EQ(crc, whole) << "first chunk " << pattern[0];
    }
}

TEST(Xor32, LittleEndianWordsTrailingBytesIgnored) {
    // In the fourth case the words 0x04030201 and 0x800000FF give 0x840302FE, and the two trailing
    // nines do not count. Three bytes make no word and give 0.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t value;
    } cases[] = {
        {{}, 0},
        {{1, 2, 3}, 0},
        {{1, 2, 3, 4}, 0x04030201},
        {{1, 2, 3, 4, 0xff, 0, 0, 0x80, 9, 9}, 0x840302FE},
        {{0xaa, 0xbb, 0xcc, 0xdd, 0xaa, 0xbb, 0xcc, 0xdd}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Xor32(c.bytes), c.value) << c.bytes.size();
}

TEST(Xor32, PartitionEntryAreaLanes) {
    std::vector<std::uint8_t> table(4096, 0);
    table[32] = 'a';
    table[33] = 'b';
    // 'a' and 'b' land in the two low bytes, so the result is 0x6261.
    const std::uint32_t one = Xor32(std::span(table).subspan(32, 40));
    const std::uint8_t sum[4] = {
        static_cast<std::uint8_t>(one), static_cast<std::uint8_t>(one >> 8),
        static_cast<std::uint8_t>(one >> 16), static_cast<std::uint8_t>(one >> 24)};
    EXPECT_EQ(sum[0], 0x61);
    EXPECT_EQ(sum[1], 0x62);
    EXPECT_EQ(sum[2], 0);
    EXPECT_EQ(sum[3], 0);

    // The second 40-byte entry starts at 72. As 40 is a multiple of 4, its letters fall in the
    // same lanes and cancel the first pair.
    table[72] = 'a';
    table[73] = 'b';
    EXPECT_EQ(Xor32(std::span(table).subspan(32, 80)), 0u);

    // Each byte lane is the XOR of the bytes at that position modulo 4.
    const auto random = test::RandomBytes(4000, 4);
    std::uint8_t lanes[4] = {0, 0, 0, 0};
    // 4000 is a multiple of 4, so there are no trailing bytes that Xor32 would ignore and this
    // loop would count.
    for (std::size_t i = 0; i < random.size(); ++i) lanes[i % 4] ^= random[i];
    const std::uint32_t x = Xor32(random);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(static_cast<std::uint8_t>(x >> (8 * k)), lanes[k]) << k;
}

}  // namespace
}  // namespace vz
