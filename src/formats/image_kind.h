#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vz {

enum class ImageKind : int {
    Other = 0,
    Combined = 1,
    TLoader = 2,
    TBoot = 3,
    PartitionTable = 4,
    ImagefsImage = 5,
    ImagefsMember = 6,
    NvrofsImage = 7,
    NvrofsMember = 8,
    ProductIni = 9,
};

std::string_view ImageKindName(ImageKind kind);  // "Other", "Combined", ...

// One image of a download, as the download's list holds it.
struct tag_downloaditem {
    std::string path;
    std::uint32_t length = 0;
    std::uint32_t address = 0;
    std::string command;  // "compat_write", or empty
    std::string partition;
    ImageKind kind = ImageKind::Other;
    // The file is 4 GiB or larger: length cannot hold its size (it is set to 0xFFFFFFFF) and
    // callers must refuse the file.
    bool tooLarge = false;
};

inline constexpr std::string_view kWriteCommand = "compat_write";

// Signature first, then name tests in a fixed order; reads at most 16 bytes of the file.
ImageKind ClassifyImageFile(const std::string& path);
// Partition field of the file name; sets address only when the name carries "_0x<hex>".
std::string ParseImageFileName(const std::string& path, std::uint32_t& address);
// Which list an item is made for. A merge never writes NV member files (a download rebuilds
// them into their images), so they take no partition there.
enum class ItemList { Download, Merge };
// The partition an image of this kind is written to: a boot kind's own, else the one the file
// name carries (see ParseImageFileName); empty for a combined image, product.ini and the
// members in a merge.
std::string PartitionOfImage(const std::string& path, ImageKind kind, ItemList list,
                             std::uint32_t& address);
// A partition that holds the device's own calibration data (nvro, nvrofs, any letter case):
// writing or erasing it loses what only that device had, so every front end asks first.
bool IsCalibrationPartition(std::string_view partition);

// The caller has made sure that the file exists.
tag_downloaditem MakeDownloadItem(const std::string& path);

}  // namespace vz
