/*
 * Works out from a file's signature and name what kind of image it is and which partition it goes
 * to, and builds download items from that. MakeDownloadItem runs the chain: the size, then
 * ClassifyImageFile, then PartitionOfImage, which looks the kind up in kKindPartitions and parses
 * the name only where that table allows it. Classification and partition lookup both split the
 * name with ParseImageFileName, so they agree on its fields.
 */
#include "formats/image_kind.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/text.h"
#include "formats/combined_image.h"
#include "platform/file.h"

namespace vz {

namespace {

// Entries must be lower case, since they are compared whole with a lowercased partition field.
constexpr std::array<std::string_view, 8> kImagefsMembers = {
    "cpurpm", "nvrw", "nvrwo", "cpuphy", "cpuap", "recovery", "nvrwall", "nvrwoall"};
constexpr std::array<std::string_view, 2> kNvrofsMembers = {"nvro", "nvroall"};

// Where an image of each kind is written: a boot kind's own partition, or the one its file
// name carries.
struct KindPartition {
    ImageKind kind;
    // When not empty, this wins over both flags and over whatever the file name says.
    std::string_view fixed;
    bool namedInDownload;
    bool namedInMerge;
};
// A kind without a row here gets an empty partition, so a new ImageKind needs its own row.
constexpr KindPartition kKindPartitions[] = {
    {ImageKind::Other, {}, true, true},
    {ImageKind::Combined, {}, false, false},
    {ImageKind::TLoader, "tloader", false, false},
    {ImageKind::TBoot, "tboot", false, false},
    {ImageKind::PartitionTable, "partition", false, false},
    {ImageKind::ImagefsImage, {}, true, true},
    {ImageKind::ImagefsMember, {}, true, false},
    {ImageKind::NvrofsImage, {}, true, true},
    {ImageKind::NvrofsMember, {}, true, false},
    {ImageKind::ProductIni, {}, false, false},
};

template <std::size_t N>
bool IsOneOf(std::string_view s, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, s) != names.end();
}

// Returns 0 to 15, or -1 for any other character, which LeadingHex takes as the end of the number.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ToLowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Leading hex digits; an overlong number saturates rather than wrapping to a small address.
std::uint32_t LeadingHex(std::string_view s) {
    std::uint64_t value = 0;
    for (char c : s) {
        const int digit = HexDigit(c);
        if (digit < 0) break;
        // Clamping at each digit also keeps value * 16 + 15 within 64 bits. The digits 100000000
        // give 0xFFFFFFFF, not 0.
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit),
                                        std::numeric_limits<std::uint32_t>::max());
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view ImageKindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::Other:
            return "Other";
        case ImageKind::Combined:
            return "Combined";
        case ImageKind::TLoader:
            return "TLoader";
        case ImageKind::TBoot:
            return "TBoot";
        case ImageKind::PartitionTable:
            return "PartitionTable";
        case ImageKind::ImagefsImage:
            return "ImagefsImage";
        case ImageKind::ImagefsMember:
            return "ImagefsMember";
        case ImageKind::NvrofsImage:
            return "NvrofsImage";
        case ImageKind::NvrofsMember:
            return "NvrofsMember";
        case ImageKind::ProductIni:
            return "ProductIni";
    }
    return "Other";
}

// Splits the stem at its first two underscores: the partition lies between them and the address
// follows. For 3_cpuap_0x1000.bin this gives cpuap and 0x1000. A name without a dot has an empty
// stem and gives an empty string.
std::string ParseImageFileName(const std::string& path, std::uint32_t& address) {
    const std::string_view name = FileNameOf(path);
    const auto dot = name.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
    const auto first = stem.find('_');
    // With no underscore, or with one in front, the whole stem is the partition: nvrw.bin gives
    // nvrw.
    if (first == std::string_view::npos || first == 0) return std::string(stem);
    const std::string_view rest = stem.substr(first + 1);
    const auto second = rest.find('_');
    // With a single underscore the rest is the partition and address keeps the caller's value:
    // 1_nvrw.bin gives nvrw.
    if (second == std::string_view::npos || second == 0) return std::string(rest);
    const std::string_view tail = rest.substr(second + 1);
    // LeadingHex stops at the first other character, so a tail of 0x1000_v2 still gives 0x1000.
    if (tail.size() > 2 && IStartsWith(tail, "0x")) address = LeadingHex(tail.substr(2));
    return std::string(rest.substr(0, second));
}

bool IsCalibrationPartition(std::string_view partition) {
    return IEquals(partition, "nvro") || IEquals(partition, "nvrofs");
}

ImageKind ClassifyImageFile(const std::string& path) {
    // The signature comes before the names, so a combined image with tboot in its file name is
    // still Combined.
    if (IsCombinedImage(path)) return ImageKind::Combined;
    // The name tests only count for a path that names a folder.
    const bool hasFolder = HasPathSeparator(path);
    const std::string name = ToLowerAscii(FileNameOf(path));
    // This matches anywhere in the name, so it must run before the partition tests:
    // 1_cpuap_tloader.bin is a TLoader, not an ImagefsMember.
    if (hasFolder && name.find("tloader") != std::string::npos) return ImageKind::TLoader;
    if (hasFolder && name.find("tboot") != std::string::npos) return ImageKind::TBoot;
    if (hasFolder && name == "partition.bin") return ImageKind::PartitionTable;
    std::uint32_t unused = 0;
    const std::string partition = ToLowerAscii(ParseImageFileName(path, unused));
    if (partition == "imagefs") return ImageKind::ImagefsImage;
    // Only the full name nvrofs means the image; nvro is found in kNvrofsMembers below and counts
    // as a member.
    if (partition == "nvrofs") return ImageKind::NvrofsImage;
    if (IsOneOf(partition, kImagefsMembers)) return ImageKind::ImagefsMember;
    if (IsOneOf(partition, kNvrofsMembers)) return ImageKind::NvrofsMember;
    if (hasFolder && name == "product.ini") return ImageKind::ProductIni;
    return ImageKind::Other;
}

std::string PartitionOfImage(const std::string& path, ImageKind kind, ItemList list,
                             std::uint32_t& address) {
    const auto row = std::ranges::find(kKindPartitions, kind, &KindPartition::kind);
    if (row == std::end(kKindPartitions)) return {};
    // A fixed partition returns before the name is parsed, so address stays as the caller set it
    // even if the name carries one.
    if (!row->fixed.empty()) return std::string(row->fixed);
    const bool named = list == ItemList::Download ? row->namedInDownload : row->namedInMerge;
    return named ? ParseImageFileName(path, address) : std::string();
}

tag_downloaditem MakeDownloadItem(const std::string& path) {
    tag_downloaditem item;
    item.path = path;
    // A size that cannot be had counts as 0, so a length of 0 does not prove that the file is
    // empty.
    const std::uint64_t size = platform::FileSize(path).value_or(0);
    // A file of exactly 0xFFFFFFFF bytes still fits; one byte more sets tooLarge, with the same
    // length.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        item.tooLarge = true;
        item.length = std::numeric_limits<std::uint32_t>::max();
    } else {
        item.length = static_cast<std::uint32_t>(size);
    }
    item.kind = ClassifyImageFile(path);
    item.partition = PartitionOfImage(path, item.kind, ItemList::Download, item.address);
    if (item.kind != ImageKind::Combined && item.kind != ImageKind::ProductIni) {
        item.command = std::string(kWriteCommand);
    }
    return item;
}

}  // namespace vz
