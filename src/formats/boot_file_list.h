#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/image_kind.h"
#include "formats/loaded_images.h"

namespace vz {

// The boot files of a task's file list, sorted by kind in list order.
struct ListedFiles {
    std::vector<std::string> combined, tloader, tboot, partitionTable, productIni, imagefsImage,
        nvrofsImage, nvMembers;
    // The files written to partitions of their own (Other, ImagefsImage, NvrofsImage kinds).
    std::vector<std::string> images;
    int combinedPosition = 0;  // 1 for the first file of the list
};

// Where a refused file list points the user: the views select the offending rows, the
// command line names the files.
class RowSelector {
  public:
    virtual ~RowSelector() = default;
    virtual void SelectRowByPath(const std::string& path) = 0;
    // Every row whose file ClassifyImageFile puts into kind.
    virtual void SelectRowsOfKind(ImageKind kind) = 0;
};

// Whose checks a file list gets; they differ in which kinds may appear once only and in the
// name the TBoot has in the refusal.
enum class ListRules { Download, Upload, EraseOrGetInfo, Merge };

// A further check of each file as it is sorted; a refusal posts its own lines.
using ListedFileCheck = std::function<Status(const std::string& path, ImageKind kind)>;

// Every file exists as a regular file (else 32840, its row selected) and passes check; the
// files sorted by kind. Message boxes.
Result<ListedFiles> SortListedFiles(const std::vector<std::string>& files, Reporter& reporter,
                                    RowSelector* selector, const ListedFileCheck& check = {});

// One file at most of each kind the rules keep unique (347 with the kind's name, its rows
// selected): TLoader, TBoot ("TBoot" in a download and a merge, "UBoot" elsewhere) and
// Partition always, product.ini except for an erase or get-information, ap_imagefs and
// ap_nvrofs in a download.
Status RefuseDuplicateBootFiles(const ListedFiles& listed, ListRules rules, Reporter& reporter,
                                RowSelector* selector);

// The three separate boot files present (346) and loaded (340, 341, 342, the file selected).
Status LoadSeparateBootFiles(const ListedFiles& listed, LoadedImages& images, Reporter& reporter,
                             RowSelector* selector);

// The Start checks of a device task's file list: SortListedFiles, then a second combined image
// (226), RefuseDuplicateBootFiles, then the combined image first in the list and loadable (227,
// 343), or LoadSeparateBootFiles. The download also checks the combined image's digest and its
// entries (353). Refusals are message boxes, and the failure carries the box's text with the
// kind of what was refused (FileAccess for a boot file that could not be read); success when
// images holds the TLoader, the TBoot and the partition table of the list. A refusal that
// concerns particular files hands them to selector when one is given. Not for ListRules::Merge,
// whose checks come in another order.
Status LoadListedBootFiles(const std::vector<std::string>& files, ListRules rules,
                           LoadedImages& images, Reporter& reporter, ListedFiles* listed = nullptr,
                           RowSelector* selector = nullptr);

}  // namespace vz
