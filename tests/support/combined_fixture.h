#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "formats/checksum.h"

namespace vz::test {

struct FixtureEntry {
    std::string fileName;  // UTF-8; stored in the legacy code page
    std::string partition;
    Bytes data;
    std::uint32_t address = 0;
    std::string partitionType;
};

// Offsets of the blocks of a fixture image, worked out on their own from the lengths.
struct FixtureLayout {
    std::uint32_t headerSize = 0;  // 208 + 128 * N
    std::uint32_t tloaderOffset = 0;
    std::uint32_t tbootOffset = 0;
    std::uint32_t partitionOffset = 0;
    std::uint32_t productIniOffset = 0;
    std::uint32_t imageDataOffset = 0;
    std::uint32_t imageDataLength = 0;
    std::vector<std::uint32_t> entryOffsets;
    std::uint32_t digestOffset = 0;  // also the length of the image without its digest
};

// Makes combined images byte by byte, without the writer, so that reader tests do not
// depend on it. Build a well-formed image, then damage it with the patch helpers below.
class CombinedFixture {
  public:
    Bytes tloader;
    Bytes tboot;
    Bytes partition;
    Bytes productIni;
    std::vector<FixtureEntry> entries;
    std::string internalVersion;
    std::string externalVersion;
    std::uint32_t storageType = 0;
    std::uint32_t nvCoalition = 0;

    // Small loaders (TBoot load address 0x00080000), a 4096-byte partition table, a
    // product.ini and the entries ap_cpuap.bin (cpuap) and ap_nvrofs.img (nvrofs).
    static CombinedFixture Typical();

    FixtureLayout Layout() const;
    // Header, table and blocks with the digest length field set to 16, without the digest.
    Bytes Body() const;
    // The whole image: Body() followed by its MD5 digest.
    Bytes Build() const;
};

// Patches of a built image. Field offsets are those of the format's header and entries.
void SetHeaderField(Bytes& image, std::size_t offset, std::uint32_t value);
std::uint32_t HeaderField(const Bytes& image, std::size_t offset);
void SetEntryField(Bytes& image, std::size_t index, std::size_t fieldOffset, std::uint32_t value);
// Writes raw bytes into a text field (zero-filled; no NUL when text fills the field).
void SetEntryText(Bytes& image, std::size_t index, std::size_t fieldOffset, std::size_t width,
                  std::string_view raw);

// Replaces the last 16 bytes with the MD5 of the bytes before them, so that a patched image
// passes the integrity test again.
inline void ResealDigest(Bytes& image) {
    const std::size_t body = image.size() - 16;
    const auto digest = Md5::Of({image.data(), body});
    std::copy(digest.begin(), digest.end(), image.begin() + static_cast<std::ptrdiff_t>(body));
}

inline Bytes CombinedFixture::Build() const {
    Bytes image = Body();
    image.resize(image.size() + 16);
    ResealDigest(image);
    return image;
}

}  // namespace vz::test
