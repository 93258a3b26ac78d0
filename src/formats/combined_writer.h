#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/reporter.h"
#include "formats/image_kind.h"
#include "formats/loaded_images.h"

namespace vz {

struct tag_mergeitem {
    std::string path;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::string command{kWriteCommand};
    std::string partitionName;
    std::string partitionType;
    std::string fileName;
    ImageKind kind = ImageKind::Other;
};

tag_mergeitem MakeMergeItem(const std::string& path);

// "nor"/"NORFlash" 0, "nand"/"nandflash" 1, "emmc" 2, "sata" 3, letter case ignored; else 0.
std::uint32_t StorageTypeCode(std::string_view storageType);

// One row of the merge list as the view (or the command line) holds it.
struct MergeRow {
    std::string path;
    bool checked = false;
};

// Everything the writer needs besides the merge list.
struct MergeInputs {
    std::string internalVersion;
    std::string externalVersion;
    std::uint32_t storageType = 0;  // code
    std::uint32_t nvCoalition = 0;
    Bytes productIni;
};

// What a merge did: whether the file was written, and the rows the view should select to show
// the user what stopped it.
struct MergeOutcome {
    bool written = false;
    std::vector<std::size_t> rowsToSelect;
};

// The whole merge: checks in order, loads the boot files into images, writes the file.
// programFolder locates config/CommEnv.ini for the storage settings.
MergeOutcome BuildCombinedImage(const std::vector<MergeRow>& rows, const std::string& outputPath,
                                const std::string& internalVersion,
                                const std::string& externalVersion,
                                const std::string& programFolder, LoadedImages& images,
                                Reporter& reporter);

bool WriteCombinedImage(const std::vector<tag_mergeitem>& items, const std::string& outputPath,
                        const MergeInputs& inputs, const LoadedImages& images, Reporter& reporter);

}  // namespace vz
