#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/reporter.h"
#include "common/result.h"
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

// An image of the calibration NV partitions (nvro, nvrofs, letter case ignored): it goes into
// a combined image only when the user allows it, since a download of that image overwrites
// every device's calibration data with one device's.
bool IsCalibrationMergeItem(const tag_mergeitem& item);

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

// What a merge did: whether the file was written (else the failure, whose lines the merge has
// posted), and the rows the view should select to show the user what stopped it.
struct MergeOutcome {
    Status written = Fail(Fault::BadInput);
    bool writerRan = false;  // every check passed; the writer was started
    std::vector<std::size_t> rowsToSelect;
};

// Called after every block the writer copies, so that a front end whose window runs on the
// same thread can keep painting during a long merge.
using MergeTick = std::function<void()>;

// The whole merge: checks in order, loads the boot files into images, writes the file.
// programFolder locates config/CommEnv.ini for the storage settings.
MergeOutcome BuildCombinedImage(const std::vector<MergeRow>& rows, const std::string& outputPath,
                                const std::string& internalVersion,
                                const std::string& externalVersion,
                                const std::string& programFolder, LoadedImages& images,
                                Reporter& reporter, const MergeTick& tick = {});

// Message boxes on failure: BadInput for what the format cannot hold, FileAccess for an input
// that cannot be read or an output that cannot be created or written.
Status WriteCombinedImage(const std::vector<tag_mergeitem>& items, const std::string& outputPath,
                          const MergeInputs& inputs, const LoadedImages& images, Reporter& reporter,
                          const MergeTick& tick = {});

}  // namespace vz
