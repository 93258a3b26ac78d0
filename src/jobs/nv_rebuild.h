#pragma once

#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/image_kind.h"

namespace vz {

// The two flash file systems that carry NV data and are rebuilt around listed NV files.
enum class NvFileSystem { Nvrofs, Imagefs };

const char* NvPartitionName(NvFileSystem fs);      // "nvrofs", "imagefs"
const char* NvStandardImageName(NvFileSystem fs);  // "ap_nvrofs.img", "ap_imagefs.img"
// <work>/ap_<fs>_old, _extract and _new, where work is the job's own folder.
std::string NvOldFolder(const std::string& workFolder, NvFileSystem fs);
std::string NvExtractFolder(const std::string& workFolder, NvFileSystem fs);
std::string NvNewFolder(const std::string& workFolder, NvFileSystem fs);

// Where a rebuild finds the tools (program) and where it keeps its folders, the packer's
// configuration copy and the tools' logs (work, the job's own folder).
struct NvWorkFolders {
    std::string program;
    std::string work;
};

// The NV files of a download plan that go into the rebuilt images.
struct NvMemberFiles {
    // Whole containers listed by the user; empty when not listed.
    std::string nvroall;
    std::string nvrwall;
    std::string nvrwoall;
    std::vector<tag_downloaditem> nvro;
    std::vector<tag_downloaditem> nvrw;
    std::vector<tag_downloaditem> nvrwo;
    std::vector<tag_downloaditem> imagefsOther;
};

struct OldNvImage {
    std::string name;  // file name of the old image inside NvOldFolder
    // Neither a listed image nor a combined image's entry was there: the caller reads the
    // device's partition back into NvOldFolder/name before calling RebuildNvImage.
    bool readBackNeeded = false;
};

// Posts the rebuild's first log line and puts the old image into NvOldFolder: a copy of
// listedImage when given, else the combinedImage's entry of the partition when it has one
// (combinedImage empty: the plan has not exactly one combined image). Failures are reported.
Result<OldNvImage> PlaceOldNvImage(NvFileSystem fs, const std::string& workFolder,
                                   const std::string& listedImage, const std::string& combinedImage,
                                   Reporter& reporter);

// Unpacks NvOldFolder/oldImageName with the extractor, writes the member files into the tree
// and packs it into NvNewFolder/oldImageName. Answers the new image's download item; failures
// are reported. The packer and the imagefs split step read the configuration copy
// <work>/product.ini.
Result<tag_downloaditem> RebuildNvImage(NvFileSystem fs, const NvWorkFolders& folders,
                                        const std::string& oldImageName, const NvMemberFiles& files,
                                        Reporter& reporter);

// Writes each item's file into the existing container at the item's address, item.length bytes;
// the container grows when an item runs past its end. Failures are shown as message boxes.
Status PatchImagesIntoFile(const std::string& container, const std::vector<tag_downloaditem>& items,
                           Reporter& reporter);

}  // namespace vz
