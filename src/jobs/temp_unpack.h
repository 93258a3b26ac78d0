#pragma once

#include <functional>
#include <string>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// The upload and split jobs unpack a file-system image through the temp (the image) and
// temp_extract (the extractor's output, the tree in fs_1) folders in the job's own folder.
std::string TempFolder(const std::string& workFolder);
std::string TempExtractTree(const std::string& workFolder);

// Where an unpack finds the tools (program) and where it keeps the temp folders, the
// configuration copy and the tools' logs (work, the job's own folder).
struct TempFolders {
    std::string program;
    std::string work;
};

// Copies a file over what is at to; a link there is replaced, never written through.
bool CopyFileReplacing(const std::string& from, const std::string& to);

// Empties temp and temp_extract, copies image to temp/<fileName> and runs the extractor on it.
// An extractor failure shows "execute jffs2_extract.exe error!" and, with logFailure, posts it
// as a log line too (Fault::Tool).
Status ExtractThroughTemp(const TempFolders& folders, const std::string& image,
                          const std::string& fileName, bool logFailure, Reporter& reporter);

// Copies the files of the unpacked tree next to the image; the log line "Copy Files in [%s] to
// [%s] fail!" on failure (Fault::FileAccess).
Status CopyUnpackedFiles(const std::string& tree, const std::string& destination,
                         Reporter& reporter);

struct TempUnpack {
    TempFolders folders;
    std::string image;
    std::string fileName;      // the image's name in temp
    std::string targetFolder;  // where the unpacked files go
    // Set for an imagefs image: makes <work>/product.ini, which says whether the large files
    // come in pieces; a failure it has reported ends the unpack.
    std::function<Status()> makeConfigCopy;
    // After each merge the merged file must exist in the tree.
    bool requireMergedFiles = false;
};

// The whole unpack: "开始拆分,请稍等......", the extraction, the tree check, for imagefs the
// configuration copy and the large-file merges, the copy next to the image and "拆分完成！".
Status UnpackThroughTemp(const TempUnpack& unpack, Reporter& reporter);

}  // namespace vz
