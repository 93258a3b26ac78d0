/*
 * Builds a firmware-style image in memory from loaders, a partition table, an ini file and a list
 * of entries. Layout() derives each block's offset from the block sizes, and Body() writes those
 * offsets into the header and entry table, then appends the blocks in the same order. Build() adds
 * the digest to that result. The patch functions then overwrite single fields in place, and they
 * leave the digest stale until ResealDigest() is called.
 */
#include "support/combined_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "platform/legacy_text.h"

namespace vz::test {

namespace {

constexpr std::uint32_t kHeader = 208;
constexpr std::uint32_t kEntry = 128;
constexpr std::uint8_t kSignature[16] = {0xDF, 0xF1, 0x13, 0x63, 0x1A, 0x98, 0xCD, 0xA8,
                                         0xA5, 0x19, 0x7C, 0x1B, 0x1A, 0xBA, 0x9F, 0xD7};

std::uint32_t Length32(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

void PutLE32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) throw std::out_of_range("fixture field outside the image");
    StoreLE32(b.data() + at, v);
}

// Clears the whole field first, so a shorter text leaves nothing of an older one: "cpuap" in a
// 16-byte field gives 5 text bytes and 11 zeros. Longer text is cut at width bytes.
void PutText(Bytes& b, std::size_t at, std::size_t width, std::string_view raw) {
    if (at + width > b.size()) throw std::out_of_range("fixture field outside the image");
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), width, std::uint8_t{0});
    std::copy_n(raw.begin(), std::min(width, raw.size()),
                b.begin() + static_cast<std::ptrdiff_t>(at));
}

void Append(Bytes& b, const Bytes& block) {
    b.insert(b.end(), block.begin(), block.end());
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    // The cast wraps modulo 256, so seed 0x11 gives 0x11, 0x18, 0x1F and so on. Different seeds
    // make a block read from the wrong offset show up in a comparison.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

}  // namespace

CombinedFixture CombinedFixture::Typical() {
    CombinedFixture f;
    f.tloader = Pattern(300, 0x11);
    f.tboot = Pattern(500, 0x22);
    // The load address is big-endian, unlike the header fields, and must be stored after Pattern()
    // has filled the block.
    StoreBE32(f.tboot.data() + 20, 0x00080000);
    f.partition = Pattern(4096, 0x33);
    const std::string ini = "[imagefs]\r\nlargefile_split_enable=yes\r\n";
    f.productIni.assign(ini.begin(), ini.end());
    f.entries.push_back({"ap_cpuap.bin", "cpuap", Pattern(1000, 0x44), 0, "raw"});
    f.entries.push_back({"ap_nvrofs.img", "nvrofs", Pattern(777, 0x55), 0x100, "jffs2"});
    f.internalVersion = "int-1.0";
    f.externalVersion = "ext-1.0";
    return f;
}

// For Typical() the header takes 208 + 2 * 128 = 464 bytes, which puts tloader at 464, tboot at
// 764, partition at 1264 and productIni at 5360.
FixtureLayout CombinedFixture::Layout() const {
    FixtureLayout l;
    l.headerSize = kHeader + kEntry * Length32(entries.size());
    l.tloaderOffset = l.headerSize;
    l.tbootOffset = l.tloaderOffset + Length32(tloader.size());
    l.partitionOffset = l.tbootOffset + Length32(tboot.size());
    l.productIniOffset = l.partitionOffset + Length32(partition.size());
    l.imageDataOffset = l.productIniOffset + Length32(productIni.size());
    std::uint32_t at = l.imageDataOffset;
    // An entry with empty data gets the same offset as the one after it.
    for (const auto& e : entries) {
        l.entryOffsets.push_back(at);
        at += Length32(e.data.size());
    }
    l.imageDataLength = at - l.imageDataOffset;
    l.digestOffset = at;
    return l;
}

Bytes CombinedFixture::Body() const {
    const FixtureLayout l = Layout();
    // Zero-filling matters because bytes that no later call writes, such as 96 to 99, stay zero.
    Bytes b(l.headerSize, 0);
    std::copy(std::begin(kSignature), std::end(kSignature), b.begin());
    PutText(b, 16, 32, EncodeLegacy(internalVersion));
    PutText(b, 48, 32, EncodeLegacy(externalVersion));
    PutLE32(b, 80, Length32(entries.size()));
    PutLE32(b, 84, storageType);
    PutLE32(b, 88, nvCoalition);
    PutLE32(b, 92, l.imageDataLength);
    PutLE32(b, 100, l.imageDataOffset);
    PutLE32(b, 104, l.tloaderOffset);
    PutLE32(b, 108, Length32(tloader.size()));
    PutLE32(b, 112, l.tbootOffset);
    PutLE32(b, 116, Length32(tboot.size()));
    PutLE32(b, 120, l.partitionOffset);
    PutLE32(b, 124, Length32(partition.size()));
    PutLE32(b, 128, 16);
    PutLE32(b, 132, l.productIniOffset);
    PutLE32(b, 136, Length32(productIni.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::size_t at = kHeader + kEntry * i;
        PutText(b, at + 0, 64, EncodeLegacy(e.fileName));
        PutText(b, at + 64, 16, EncodeLegacy(e.partition));
        PutText(b, at + 80, 16, EncodeLegacy(e.partitionType));
        PutLE32(b, at + 96, Length32(e.data.size()));
        PutLE32(b, at + 100, e.address);
        PutLE32(b, at + 104, l.entryOffsets[i]);
    }
    // The append order must match the running sums in Layout(), or the stored offsets point at the
    // wrong blocks.
    Append(b, tloader);
    Append(b, tboot);
    Append(b, partition);
    Append(b, productIni);
    for (const auto& e : entries) Append(b, e.data);
    return b;
}

void SetHeaderField(Bytes& image, std::size_t offset, std::uint32_t value) {
    PutLE32(image, offset, value);
}

std::uint32_t HeaderField(const Bytes& image, std::size_t offset) {
    if (offset + 4 > image.size()) throw std::out_of_range("fixture field outside the image");
    return LoadLE32(image.data() + offset);
}

// Only the end of the image is checked, so index must be below the entry count; with two entries,
// index 2 lands in the tloader data.
void SetEntryField(Bytes& image, std::size_t index, std::size_t fieldOffset, std::uint32_t value) {
    PutLE32(image, kHeader + kEntry * index + fieldOffset, value);
}

void SetEntryText(Bytes& image, std::size_t index, std::size_t fieldOffset, std::size_t width,
                  std::string_view raw) {
    PutText(image, kHeader + kEntry * index + fieldOffset, width, raw);
}

}  // namespace vz::test
