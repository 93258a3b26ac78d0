/*
 * Reads combined images, which hold a header, an entry table, the boot blocks and the data of the
 * entries in one file, and also loads boot images kept in separate files. Most paths open the
 * image once, take its size, parse the header and table from that same open file, and then check,
 * load or copy out the blocks they point to. Numbers in the header and table are used as found, so
 * block positions are compared with the file size when entries are checked or blocks copied out.
 * Some functions post their own messages through the Reporter, while others only return a failure.
 */
#include "formats/combined_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/checksum.h"
#include "formats/input_file.h"
#include "platform/file.h"
#include "platform/legacy_text.h"

namespace vz {

namespace {

using platform::File;
using platform::ReadFileRange;

// Upper limit of the buffer used for copying and hashing, so memory use does not grow with the
// size of the image.
constexpr std::size_t kStreamChunk = 1u << 20;
// The largest size a separate boot file may have, the highest value of a 32-bit length.
constexpr std::uint64_t kMaxBootImage = 0xFFFFFFFFull;

// Legacy text of a fixed-width field, up to its first NUL.
std::string FieldText(const std::uint8_t* field, std::size_t width) {
    const auto* begin = reinterpret_cast<const char*>(field);
    // A field filled to its last byte has no NUL, so the search is bounded by the width and the
    // whole field is then the text.
    const void* nul = std::memchr(begin, 0, width);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : width;
    return DecodeLegacy(std::string_view(begin, n));
}

// Subtracts instead of adding offset and length, so the test cannot overflow. In a file of 100
// bytes, offset 90 with length 10 passes and with length 11 fails; offset 100 passes with length 0
// only.
bool InsideFile(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

std::string OpenFailedText(const std::string& path) {
    return "读取" + path + "文件失败";
}

// Seeks first, so it works wherever the file stands. A file shorter than the header gives false.
bool ReadHeader(File& file, std::array<std::uint8_t, kCombinedHeaderSize>& raw) {
    return file.Seek(0) && file.Read(raw.data(), raw.size()) == raw.size();
}

// The entries that the count announces, as far as the table has room: up to the end of the
// file, and up to the TLoader block, which follows the table (a count that runs into it reads
// loader bytes as entries). A TLoader offset inside the header is itself damage and no bound.
std::vector<CombinedImageEntry> ReadEntries(File& file, std::uint64_t fileSize, std::uint32_t count,
                                            std::uint32_t tloaderOffset) {
    std::vector<CombinedImageEntry> entries;
    std::uint64_t tableEnd = fileSize;
    if (tloaderOffset >= kCombinedHeaderSize) {
        tableEnd = std::min<std::uint64_t>(tableEnd, tloaderOffset);
    }
    // The comparison keeps the unsigned subtraction from wrapping when the file ends inside the
    // header. The division drops a partial entry: room for two and a half entries counts as 2.
    const std::uint64_t room =
        tableEnd > kCombinedHeaderSize ? (tableEnd - kCombinedHeaderSize) / kCombinedEntrySize : 0;
    // Limits the loop by what the file can hold, so a damaged count such as 0xFFFFFFFF does not
    // drive it. The result may be shorter than count without any error; CheckCombinedEntries
    // compares the two.
    const std::uint64_t whole = std::min<std::uint64_t>(count, room);
    if (whole == 0 || !file.Seek(kCombinedHeaderSize)) return entries;
    std::array<std::uint8_t, kCombinedEntrySize> raw{};
    for (std::uint64_t i = 0; i < whole; ++i) {
        // A short read ends the list but keeps the entries already parsed.
        if (file.Read(raw.data(), raw.size()) != raw.size()) break;
        entries.push_back(CombinedImageEntry::Parse(raw.data()));
    }
    return entries;
}

// A default-constructed value means success. NotCreated also fills error, with the code from
// opening the file.
struct Copied {
    BlockCopy result = BlockCopy::Ok;
    int error = 0;  // the system's code for NotWritten
};

// Copies a block of the image into a new file in bounded chunks. The range is checked first
// so that a damaged image does not truncate an existing destination; a copy that fails on
// the way removes what it wrote, so no short file passes for the real one.
Copied CopyBlockToFile(File& image, std::uint64_t fileSize, std::uint64_t offset,
                       std::uint64_t length, const std::string& outPath) {
    // A block of length 0 passes whatever its offset and produces an empty file.
    if (length > 0 && !InsideFile(offset, length, fileSize)) return {BlockCopy::OutsideImage};
    int openError = 0;
    auto out = File::Open(outPath, File::Mode::ReplaceNoFollow, &openError);
    if (!out) return {BlockCopy::NotCreated, openError};
    // Lets go of the file before removing it, since some systems refuse to delete an open one. An
    // error in the removal is ignored, so the caller gets the fault that caused it.
    const auto removeOutput = [&] {
        out.reset();
        std::error_code ec;
        std::filesystem::remove(PathFromUtf8(outPath), ec);
    };
    Bytes buffer;
    try {
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kStreamChunk)));
    } catch (const std::bad_alloc&) {
        removeOutput();
        return {BlockCopy::NoMemory};
    }
    if (length > 0 && !image.Seek(offset)) {
        removeOutput();
        return {BlockCopy::OutsideImage};
    }
    // The buffer is never empty while bytes are left, so each turn makes progress. A block of 2.5
    // MiB is copied as 1, 1 and 0.5 MiB.
    for (std::uint64_t left = length; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (image.Read(buffer.data(), want) != want) {
            removeOutput();
            return {BlockCopy::OutsideImage};
        }
        if (!out->Write(buffer.data(), want)) {
            // The code must be fetched first, because removeOutput destroys the File that holds
            // it.
            const int error = out->LastError();
            removeOutput();
            return {BlockCopy::NotWritten, error};
        }
        left -= want;
    }
    // A write error may show up only on closing, so the copy does not count as done until this
    // succeeds.
    if (!out->Close()) {
        const int error = out->LastError();
        removeOutput();
        return {BlockCopy::NotWritten, error};
    }
    return {};
}

// The extraction's message box for a failed copy, and the failure with its text.
Status ReportCopy(const Copied& copied, const std::string& imagePath, const std::string& outPath,
                  Reporter& reporter) {
    // Only a block outside the image is blamed on the input. Lack of memory is reported as
    // FileAccess, together with the failures of the output file.
    switch (copied.result) {
        case BlockCopy::Ok:
            break;
        case BlockCopy::OutsideImage:
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kCombinedImageDamaged, imagePath.c_str()));
        case BlockCopy::NoMemory:
            return ShownFailure(reporter, Fault::FileAccess, Msg(msg::kOutOfMemory));
        case BlockCopy::NotCreated:
            return ShownFailure(
                reporter, Fault::FileAccess,
                Msg(msg::kFileCreateFailed) + "\n" + CreateFailedText(outPath, copied.error));
        case BlockCopy::NotWritten:
            return ShownFailure(
                reporter, Fault::FileAccess,
                Msg(msg::kFileCreateFailed) + "\n" + WriteFailedText(outPath, copied.error));
    }
    return {};
}

// Loads a separate boot image file whole. Messages: emptyMsg for a zero-length file, readMsg
// when it cannot be read whole.
Status LoadBootFile(const std::string& path, Bytes& target, MessageId emptyMsg, MessageId readMsg,
                    Reporter& reporter) {
    // A file that cannot be opened fails without a log line, while the later failures log one. In
    // that case, and for a zero-length file, target keeps its old content; after that point a
    // failure leaves it empty.
    auto file = File::Open(path, File::Mode::Read);
    if (!file) return Fail(Fault::FileAccess);
    const auto size = file->Size();
    if (size && *size == 0) return LoggedFailure(reporter, Fault::BadInput, Msg(emptyMsg));
    // Gives up the old image before the new one is read, so the two need not be in memory
    // together.
    target.clear();
    target.shrink_to_fit();
    if (size && *size > kMaxBootImage) {
        // The stage protocol carries a 32-bit length.
        return LoggedFailure(reporter, Fault::BadInput, MsgF(msg::kFileTooLarge, path.c_str()));
    }
    // An unknown size is tested this late so that the old image is already gone by then, as for
    // the other read failures.
    if (!size) return LoggedFailure(reporter, Fault::FileAccess, Msg(readMsg));
    auto block = ReadFileRange(*file, 0, *size);
    if (!block) return LoggedFailure(reporter, block.fault(), Msg(readMsg));
    target = std::move(*block);
    return {};
}

// Gives nothing only when the header cannot be read. A table with fewer entries than announced is
// still returned, and the signature is copied without being compared.
std::optional<CombinedImageTable> ReadTable(File& file, std::uint64_t fileSize) {
    std::array<std::uint8_t, kCombinedHeaderSize> raw{};
    if (!ReadHeader(file, raw)) return std::nullopt;
    CombinedImageTable table;
    table.header = CombinedImageHeader::Parse(raw.data());
    table.entries =
        ReadEntries(file, fileSize, table.header.entryCount, table.header.tloaderOffset);
    return table;
}

// Keeps the open file together with its size, so the range checks and the reads concern the same
// file.
struct OpenImage {
    File file;
    std::uint64_t size = 0;
};

std::optional<OpenImage> OpenForReading(const std::string& path) {
    auto file = File::Open(path, File::Mode::Read);
    if (!file) return std::nullopt;
    const auto size = file->Size();
    if (!size) return std::nullopt;
    return OpenImage{std::move(*file), *size};
}

}  // namespace

// Accepts a bare file name only, because ExtractCombinedEntry appends it to a folder. Both kinds
// of slash are refused on every platform, and so is ".." anywhere in the name: "data.bin" passes,
// "a..b" does not.
bool IsSafeEntryFileName(std::string_view name) {
    return !name.empty() && name != "." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

BlockCopy CopyCombinedBlock(File& image, std::uint64_t imageSize, std::uint64_t offset,
                            std::uint64_t length, const std::string& outPath,
                            const std::string& imagePath, Reporter& reporter) {
    const Copied copied = CopyBlockToFile(image, imageSize, offset, length, outPath);
    // The returned failure is dropped because its message box has been shown and the caller gets
    // the BlockCopy value instead. imagePath serves only for that message.
    static_cast<void>(ReportCopy(copied, imagePath, outPath, reporter));
    return copied.result;
}

// bytes must hold a whole header. The numbers are stored little-endian and taken over as they are,
// with no check against each other or the file.
CombinedImageHeader CombinedImageHeader::Parse(const std::uint8_t* bytes) {
    namespace o = combined_offset;
    CombinedImageHeader h;
    std::copy_n(bytes + o::kSignature, h.signature.size(), h.signature.begin());
    h.internalVersion = FieldText(bytes + o::kInternalVersion, kVersionField);
    h.externalVersion = FieldText(bytes + o::kExternalVersion, kVersionField);
    h.entryCount = LoadLE32(bytes + o::kEntryCount);
    h.storageType = LoadLE32(bytes + o::kStorageType);
    h.nvCoalition = LoadLE32(bytes + o::kNvCoalition);
    h.imageDataLength = LoadLE32(bytes + o::kImageDataLength);
    h.imageDataOffset = LoadLE32(bytes + o::kImageDataOffset);
    h.tloaderOffset = LoadLE32(bytes + o::kTLoaderOffset);
    h.tloaderLength = LoadLE32(bytes + o::kTLoaderLength);
    h.tbootOffset = LoadLE32(bytes + o::kTBootOffset);
    h.tbootLength = LoadLE32(bytes + o::kTBootLength);
    h.partitionOffset = LoadLE32(bytes + o::kPartitionOffset);
    h.partitionLength = LoadLE32(bytes + o::kPartitionLength);
    h.digestLength = LoadLE32(bytes + o::kDigestLength);
    h.productIniOffset = LoadLE32(bytes + o::kProductIniOffset);
    h.productIniLength = LoadLE32(bytes + o::kProductIniLength);
    return h;
}

// bytes must hold a whole table entry; dataOffset and length are not checked here, which is left
// to the code that uses them.
CombinedImageEntry CombinedImageEntry::Parse(const std::uint8_t* bytes) {
    namespace o = combined_offset;
    CombinedImageEntry e;
    e.fileName = FieldText(bytes + o::kEntryFileName, kEntryFileNameField);
    e.partition = FieldText(bytes + o::kEntryPartition, kEntryPartitionField);
    e.partitionType = FieldText(bytes + o::kEntryType, kEntryTypeField);
    e.length = LoadLE32(bytes + o::kEntryLength);
    e.address = LoadLE32(bytes + o::kEntryAddress);
    e.dataOffset = LoadLE32(bytes + o::kEntryDataOffset);
    return e;
}

// Posts nothing itself. The failure carries the text, so a caller can show it or, like
// FindCombinedEntry, ignore it.
Result<CombinedImageTable> ReadCombinedTable(const std::string& path) {
    auto image = OpenForReading(path);
    if (!image) return Fail(Fault::FileAccess, OpenFailedText(path));
    auto table = ReadTable(image->file, image->size);
    if (!table) return Fail(Fault::BadInput, MsgF(msg::kCombinedImageDamaged, path.c_str()));
    return std::move(*table);
}

bool IsCombinedImage(const std::string& path) {
    auto file = File::Open(path, File::Mode::Read);
    if (!file) return false;
    // Starts out zeroed, so the comparison never sees uninitialised bytes when the file is shorter
    // than the signature.
    std::array<std::uint8_t, kCombinedSignature.size()> head{};
    file->Read(head.data(), head.size());
    return head == kCombinedSignature;
}

// The digest is the last d bytes of the file and covers everything before it. For a file of 1000
// bytes with d = 16, bytes 0 to 983 are hashed and compared with bytes 984 to 999. FileAccess
// means the check could not be carried out, BadInput that it failed; neither carries a text.
Status VerifyCombinedImage(const std::string& path, Reporter& reporter) {
    const Failure unreadable = Fail(Fault::FileAccess);
    const Failure mismatch = Fail(Fault::BadInput);
    auto file = File::Open(path, File::Mode::Read);
    if (!file) return unreadable;
    std::array<std::uint8_t, kCombinedHeaderSize> raw{};
    // A file too short for the header counts as a mismatch, not as unreadable.
    if (file->Read(raw.data(), raw.size()) != raw.size()) return mismatch;
    const std::uint64_t d = LoadLE32(raw.data() + combined_offset::kDigestLength);
    if (d == 0) {
        // Valid as it is, but a flipped length byte must not pass unseen.
        reporter.Log(MsgF(msg::kNoDigest, path.c_str()));
        return {};
    }

    reporter.Log(Msg(msg::kVerifyingCombinedImage));
    const auto size = file->Size();
    if (!size) return unreadable;
    const std::uint64_t L = *size;
    // Also keeps L - d from wrapping below. From here on at least one byte is to be hashed, so the
    // buffer is not empty.
    if (d >= L) return mismatch;
    // No digest longer than MD5's can match; checking it before the read saves reading a
    // large file for nothing and gives the same answer.
    if (d > kCombinedDigestSize) return mismatch;

    Bytes buffer;
    try {
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(L - d, kStreamChunk)));
    } catch (const std::bad_alloc&) {
        return unreadable;
    }
    // The header has already been read but belongs to the hashed range, so reading starts over.
    if (!file->Seek(0)) return unreadable;
    Md5 md5;
    for (std::uint64_t left = L - d; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (file->Read(buffer.data(), want) != want) return unreadable;
        md5.Update(buffer.data(), want);
        left -= want;
    }
    std::array<std::uint8_t, kCombinedDigestSize> stored{};
    const auto digestBytes = static_cast<std::size_t>(d);
    // The loop stopped exactly at L - d, so the stored digest comes next and no seek is needed.
    if (file->Read(stored.data(), digestBytes) != digestBytes) return unreadable;
    const Md5::Digest digest = md5.Final();
    if (!std::equal(stored.begin(), stored.begin() + d, digest.begin())) return mismatch;
    return {};
}

Status CheckCombinedEntries(const std::string& path, Reporter& reporter) {
    auto image = OpenForReading(path);
    // An image that did not open also ends up without a table; the test of image below tells the
    // two cases apart.
    const auto table = image ? ReadTable(image->file, image->size) : std::nullopt;
    if (!table) {
        return LoggedFailure(reporter, image ? Fault::BadInput : Fault::FileAccess,
                             MsgF(msg::kCombinedImageDamaged, path.c_str()));
    }
    // ReadEntries stops where the table has no more room. A header announcing 12 entries with room
    // for 10 is refused here, and the message names both numbers.
    if (table->entries.size() < table->header.entryCount) {
        return LoggedFailure(reporter, Fault::BadInput,
                             MsgF(msg::kEntriesMissing, path.c_str(), table->header.entryCount,
                                  static_cast<unsigned>(table->entries.size())));
    }
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
        const CombinedImageEntry& e = table->entries[i];
        // An entry of length 0 has no data, so its offset does not matter. The position in the
        // message counts from 1.
        if (e.length != 0 && !InsideFile(e.dataOffset, e.length, image->size)) {
            return LoggedFailure(reporter, Fault::BadInput,
                                 MsgF(msg::kEntryPastEnd, path.c_str(), static_cast<int>(i + 1),
                                      e.fileName.c_str()));
        }
    }
    return {};
}

// One boot block of a combined image. clear runs once the block is known not to be empty, so a
// block that cannot be read leaves no stale image behind.
template <typename Clear>
Result<Bytes> ReadBootBlock(File& file, std::uint64_t offset, std::uint64_t length,
                            std::string emptyLine, std::string readLine, Clear clear,
                            Reporter& reporter) {
    // An empty block is refused before clear runs, so the image loaded earlier survives in that
    // case. clear is passed in because the partition table is emptied differently from the plain
    // byte buffers.
    if (length == 0) return LoggedFailure(reporter, Fault::BadInput, std::move(emptyLine));
    clear();
    auto block = ReadFileRange(file, offset, length);
    if (!block) return LoggedFailure(reporter, block.fault(), std::move(readLine));
    return block;
}

// Loads TLoader, TBoot and partition table in this order and stops at the first failure. Blocks
// loaded before it stay in images, so images is a matching set only after success.
Status LoadCombinedBootImages(const std::string& path, LoadedImages& images, Reporter& reporter) {
    auto image = OpenForReading(path);
    if (!image) {
        return LoggedFailure(reporter, Fault::FileAccess,
                             MsgF(msg::kFileInfoUnavailable, "多Bin合一文件"));
    }
    std::array<std::uint8_t, kCombinedHeaderSize> raw{};
    if (!ReadHeader(image->file, raw)) {
        // With no header there is no block to name, so this is reported as a failed read of the
        // TLoader, the first block wanted.
        return LoggedFailure(reporter, Fault::BadInput, Msg(msg::kTLoaderReadFailed));
    }
    const CombinedImageHeader h = CombinedImageHeader::Parse(raw.data());
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back before the new block
    // is read.
    auto release = [](Bytes& bytes) {
        bytes.clear();
        bytes.shrink_to_fit();
    };

    auto tloader = ReadBootBlock(
        image->file, h.tloaderOffset, h.tloaderLength, Msg(msg::kTLoaderEmpty),
        Msg(msg::kTLoaderReadFailed), [&] { release(images.tloader); }, reporter);
    if (!tloader) return tloader.failure();
    images.tloader = std::move(*tloader);

    auto tboot = ReadBootBlock(
        image->file, h.tbootOffset, h.tbootLength, Msg(msg::kTBootEmpty),
        Msg(msg::kTBootReadFailed), [&] { release(images.tboot); }, reporter);
    if (!tboot) return tboot.failure();
    // The load address lives at bytes 20..23; an image too short to hold it cannot be sent.
    if (tboot->size() < 24) {
        // The old TBoot has been released by now and the short one is not stored, so images.tboot
        // stays empty.
        return LoggedFailure(reporter, Fault::BadInput, Msg(msg::kTBootImageTooSmall));
    }
    images.tboot = std::move(*tboot);
    // Big-endian, unlike the header's numbers: bytes 12 34 56 78 give 0x12345678. It is read from
    // images.tboot because the block has just been moved there.
    images.tbootLoadAddress = LoadBE32(images.tboot.data() + 20);

    auto partition = ReadBootBlock(
        image->file, h.partitionOffset, h.partitionLength, "Partition文件为空", "读取Partition失败",
        [&] { images.partitionTable.Clear(); }, reporter);
    if (!partition) return partition.failure();
    images.partitionTable.Assign(std::move(*partition));
    return {};
}

Status LoadTLoaderFile(const std::string& path, LoadedImages& images, Reporter& reporter) {
    return LoadBootFile(path, images.tloader, msg::kTLoaderEmpty, msg::kTLoaderReadFailed,
                        reporter);
}

// Sets tbootLoadAddress as well as the image, so the two belong together after success. After a
// failure the address keeps its earlier value.
Status LoadTBootFile(const std::string& path, LoadedImages& images, Reporter& reporter) {
    if (Status loaded =
            LoadBootFile(path, images.tboot, msg::kTBootEmpty, msg::kTBootReadFailed, reporter);
        !loaded) {
        return loaded;
    }
    // The address ends at byte 23, hence at least 24 bytes. A shorter image is dropped again, and
    // the failure has no text or log line, unlike the same case in a combined image.
    if (images.tboot.size() < 24) {
        images.tboot.clear();
        images.tboot.shrink_to_fit();
        return Fail(Fault::BadInput);
    }
    images.tbootLoadAddress = LoadBE32(images.tboot.data() + 20);
    return {};
}

// An image that cannot be read gives false, just like a missing partition. The comparison is the
// one ExtractCombinedEntry uses, so the two agree on what matches.
bool FindCombinedEntry(const std::string& path, const std::string& partition) {
    const auto table = ReadCombinedTable(path);
    if (!table) return false;
    return std::ranges::any_of(table->entries, [&](const CombinedImageEntry& e) {
        return IEquals(e.partition, partition);
    });
}

// Copies the first entry whose partition matches into folder, under the file name stored in the
// image; later entries for the same partition are not looked at.
Status ExtractCombinedEntry(const std::string& path, const std::string& partition,
                            const std::string& folder, Reporter& reporter) {
    auto image = OpenForReading(path);
    if (!image) return ShownFailure(reporter, Fault::FileAccess, OpenFailedText(path));
    const auto table = ReadTable(image->file, image->size);
    if (!table) {
        return ShownFailure(reporter, Fault::BadInput,
                            MsgF(msg::kCombinedImageDamaged, path.c_str()));
    }
    const auto it = std::ranges::find_if(table->entries, [&](const CombinedImageEntry& e) {
        return IEquals(e.partition, partition);
    });
    // A partition that is not in the table fails without a message box, unlike the other refusals
    // before the copy.
    if (it == table->entries.end()) return Fail(Fault::BadInput);
    // Must come before the path is built, since the name is taken from the image.
    if (!IsSafeEntryFileName(it->fileName)) {
        return ShownFailure(reporter, Fault::BadInput,
                            MsgF(msg::kCombinedImageDamaged, path.c_str()));
    }
    const std::string outPath = folder + "/" + it->fileName;
    const Copied copied =
        CopyBlockToFile(image->file, image->size, it->dataOffset, it->length, outPath);
    if (Status reported = ReportCopy(copied, path, outPath, reporter); !reported) return reported;
    // An entry of length 0 has been copied as an empty file, which stays in the folder, but the
    // call still counts as failed.
    if (it->length == 0) return Fail(Fault::BadInput);
    return {};
}

Status ExtractCombinedProductIni(const std::string& path, const std::string& destination,
                                 Reporter& reporter) {
    auto image = OpenForReading(path);
    if (!image) return ShownFailure(reporter, Fault::FileAccess, OpenFailedText(path));
    std::array<std::uint8_t, kCombinedHeaderSize> raw{};
    if (!ReadHeader(image->file, raw)) return Fail(Fault::BadInput);
    const CombinedImageHeader h = CombinedImageHeader::Parse(raw.data());
    // Tested before the copy, because a length of 0 would otherwise pass and replace destination
    // with an empty file.
    if (h.productIniLength == 0) {
        return ShownFailure(reporter, Fault::BadInput,
                            "多bin合一文件中product.ini文件不存在或文件长度为0！");
    }
    const Copied copied = CopyBlockToFile(image->file, image->size, h.productIniOffset,
                                          h.productIniLength, destination);
    return ReportCopy(copied, path, destination, reporter);
}

// Puts the four fixed parts ahead of the table's entries, always in the same order. Parts of
// length 0 are listed too, so callers have to look at length.
Result<std::vector<CombinedImageEntry>> ListCombinedParts(const std::string& path) {
    auto table = ReadCombinedTable(path);
    if (!table) return table.failure();
    const auto& h = table->header;
    // Makes a fixed part look like a table entry. Its name comes from here, not from the image,
    // and partition and type stay empty.
    const auto fixed = [](const char* name, std::uint32_t offset, std::uint32_t length) {
        CombinedImageEntry e;
        e.fileName = name;
        e.dataOffset = offset;
        e.length = length;
        return e;
    };
    std::vector<CombinedImageEntry> parts;
    parts.reserve(4 + table->entries.size());
    parts.push_back(fixed("tloader.bin", h.tloaderOffset, h.tloaderLength));
    parts.push_back(fixed("tboot.bin", h.tbootOffset, h.tbootLength));
    parts.push_back(fixed("partition.bin", h.partitionOffset, h.partitionLength));
    parts.push_back(fixed("product.ini", h.productIniOffset, h.productIniLength));
    // The table is local and not needed afterwards, so its entries are moved instead of copied.
    std::ranges::move(table->entries, std::back_inserter(parts));
    return parts;
}

bool ProductIniLargeFileSplit(const std::string& productIniPath) {
    // The comparison is exact: a value returned as "YES" or "1" does not count as enabled.
    return ReadProfileString("imagefs", "largefile_split_enable", productIniPath) == "yes";
}

}  // namespace vz
