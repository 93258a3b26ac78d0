#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/loaded_images.h"
#include "platform/file.h"

namespace vz {

inline constexpr std::array<std::uint8_t, 16> kCombinedSignature = {
    0xDF, 0xF1, 0x13, 0x63, 0x1A, 0x98, 0xCD, 0xA8, 0xA5, 0x19, 0x7C, 0x1B, 0x1A, 0xBA, 0x9F, 0xD7};

inline constexpr std::size_t kCombinedHeaderSize = 208;
inline constexpr std::size_t kCombinedEntrySize = 128;
inline constexpr std::size_t kCombinedDigestSize = 16;
inline constexpr std::size_t kVersionField = 32;
inline constexpr std::size_t kEntryFileNameField = 64;
inline constexpr std::size_t kEntryPartitionField = 16;
inline constexpr std::size_t kEntryTypeField = 16;

// Header field offsets.
namespace combined_offset {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kInternalVersion = 16;
inline constexpr std::size_t kExternalVersion = 48;
inline constexpr std::size_t kEntryCount = 80;
inline constexpr std::size_t kStorageType = 84;
inline constexpr std::size_t kNvCoalition = 88;
inline constexpr std::size_t kImageDataLength = 92;
inline constexpr std::size_t kImageDataOffset = 100;
inline constexpr std::size_t kTLoaderOffset = 104;
inline constexpr std::size_t kTLoaderLength = 108;
inline constexpr std::size_t kTBootOffset = 112;
inline constexpr std::size_t kTBootLength = 116;
inline constexpr std::size_t kPartitionOffset = 120;
inline constexpr std::size_t kPartitionLength = 124;
inline constexpr std::size_t kDigestLength = 128;
inline constexpr std::size_t kProductIniOffset = 132;
inline constexpr std::size_t kProductIniLength = 136;
// Entry field offsets.
inline constexpr std::size_t kEntryFileName = 0;
inline constexpr std::size_t kEntryPartition = 64;
inline constexpr std::size_t kEntryType = 80;
inline constexpr std::size_t kEntryLength = 96;
inline constexpr std::size_t kEntryAddress = 100;
inline constexpr std::size_t kEntryDataOffset = 104;
}  // namespace combined_offset

struct CombinedImageHeader {
    std::array<std::uint8_t, 16> signature{};
    std::string internalVersion;  // UTF-8
    std::string externalVersion;
    std::uint32_t entryCount = 0;
    std::uint32_t storageType = 0;
    std::uint32_t nvCoalition = 0;
    std::uint32_t imageDataLength = 0;
    std::uint32_t imageDataOffset = 0;
    std::uint32_t tloaderOffset = 0;
    std::uint32_t tloaderLength = 0;
    std::uint32_t tbootOffset = 0;
    std::uint32_t tbootLength = 0;
    std::uint32_t partitionOffset = 0;
    std::uint32_t partitionLength = 0;
    std::uint32_t digestLength = 0;
    std::uint32_t productIniOffset = 0;
    std::uint32_t productIniLength = 0;

    static CombinedImageHeader Parse(const std::uint8_t* bytes);  // 208 bytes
};

struct CombinedImageEntry {
    std::string fileName;  // UTF-8
    std::string partition;
    std::string partitionType;
    std::uint32_t length = 0;
    std::uint32_t address = 0;
    std::uint32_t dataOffset = 0;

    static CombinedImageEntry Parse(const std::uint8_t* bytes);  // 128 bytes
};

// Header and file table read from a file; entries beyond the end of the file or reaching into
// the TLoader block are not listed (the count in the header is not trusted for allocation).
struct CombinedImageTable {
    CombinedImageHeader header;
    std::vector<CombinedImageEntry> entries;
};
// A failure names the file: it cannot be read (FileAccess), or it is too short for a header
// (BadInput, 904).
Result<CombinedImageTable> ReadCombinedTable(const std::string& path);

bool IsCombinedImage(const std::string& path);
// Streams the file through MD5; logs 354 before the digest test. The file that cannot be read
// is FileAccess, a digest that does not match or cannot be one (a length of more than 16 or
// past the end, a header cut short) is BadInput; neither posts a line of its own, so the
// caller says which check failed.
Status VerifyCombinedImage(const std::string& path, Reporter& reporter);
// Success when the file holds every entry its header counts and every entry's data lies inside
// the file; else a log line (986 or 987) that says which, as a BadInput failure (904 for a file
// that cannot be opened, FileAccess, or has no whole header, BadInput). For the download, which
// must find this before a device is touched rather than after both loaders were sent.
Status CheckCombinedEntries(const std::string& path, Reporter& reporter);
// The loaders log why a block is empty or cannot be read: FileAccess when a read fails, BadInput
// when the contents are unusable. LoadTLoaderFile and LoadTBootFile post nothing for a file that
// cannot be opened (FileAccess) or a TBoot too short for its load address (BadInput); their
// callers name the file.
Status LoadCombinedBootImages(const std::string& path, LoadedImages& images, Reporter& reporter);
Status LoadTLoaderFile(const std::string& path, LoadedImages& images, Reporter& reporter);
Status LoadTBootFile(const std::string& path, LoadedImages& images, Reporter& reporter);
bool FindCombinedEntry(const std::string& path, const std::string& partition);
// Message boxes; an image without the partition, or whose entry is empty, fails as BadInput
// without a box of its own.
Status ExtractCombinedEntry(const std::string& path, const std::string& partition,
                            const std::string& folder, Reporter& reporter);
Status ExtractCombinedProductIni(const std::string& path, const std::string& destination,
                                 Reporter& reporter);
// The four fixed blocks ("tloader.bin", "tboot.bin", "partition.bin", "product.ini") and then
// the table entries; ReadCombinedTable's failure when the header cannot be read.
Result<std::vector<CombinedImageEntry>> ListCombinedParts(const std::string& path);

enum class BlockCopy { Ok, OutsideImage, NoMemory, NotCreated, NotWritten };

// Copies one block of an open combined image into outPath in bounded chunks. On failure it
// shows the extraction's message box (904 block outside the image, 129 no memory, 252 output
// not written, with the file and the reason) and leaves no partial output behind.
BlockCopy CopyCombinedBlock(platform::File& image, std::uint64_t imageSize, std::uint64_t offset,
                            std::uint64_t length, const std::string& outPath,
                            const std::string& imagePath, Reporter& reporter);
// File names inside an image are outside input: only a plain name that cannot leave the
// folder it is written to is used.
bool IsSafeEntryFileName(std::string_view name);

// imagefs/largefile_split_enable == "yes" (exact) in a product.ini file.
bool ProductIniLargeFileSplit(const std::string& productIniPath);

}  // namespace vz
