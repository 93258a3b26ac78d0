/*
 * Turns the split job's unpack callback into a run of the temp unpacker. Each call fills a
 * TempUnpack from the written path and its part, and for imagefs adds a step that fetches
 * product.ini from the target folder. The copies of one callback share a single ScratchSpace.
 */
#include "jobs/split_unpack.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "config/scratch_space.h"
#include "jobs/product_ini_copy.h"
#include "jobs/temp_unpack.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a link to a file answers false, as a folder or a
// missing path does.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(PathFromUtf8(path), ec).type() == fs::file_type::regular;
}

// The split writes product.ini next to the images first; the packer's settings come from it.
Status CopyWrittenProductIni(const std::string& work, const std::string& targetFolder,
                             Reporter& reporter) {
    const std::string productIni = targetFolder + "/product.ini";
    if (!IsFile(productIni)) {
        return LoggedFailure(reporter, Fault::FileAccess,
                             Format("[%s] not exist!", productIni.c_str()));
    }
    const std::string configCopy = ProductIniCopyPath(work);
    // A stale copy would give the packer the settings of another image.
    if (!CopyFileReplacing(productIni, configCopy)) {
        return LoggedFailure(
            reporter, Fault::FileAccess,
            Format("Copy Files in [%s] to [%s] fail!", productIni.c_str(), configCopy.c_str()));
    }
    return {};
}

Status Unpack(const std::string& program, ScratchSpace& scratch, const std::string& writtenFile,
              const CombinedImageEntry& part, Reporter& reporter) {
    const Result<std::string> work = scratch.Folder();
    if (!work) return LoggedFailure(reporter, work.fault(), work.failure().text);
    const std::string suffix = "/" + part.fileName;
    TempUnpack unpack;
    unpack.folders = {program, *work};
    unpack.image = writtenFile;
    unpack.fileName = part.fileName;
    // Cutting the name off as text keeps the target folder as the split spelled it: "out/a.img"
    // with the name "a.img" gives "out". Another ending falls back to the parent path.
    unpack.targetFolder = writtenFile.ends_with(suffix)
                              ? writtenFile.substr(0, writtenFile.size() - suffix.size())
                              : PathToUtf8(PathFromUtf8(writtenFile).parent_path());
    if (part.partition == "imagefs") {
        // Holds the local unpack by reference, so it may only run before UnpackThroughTemp
        // returns.
        unpack.makeConfigCopy = [&] {
            return CopyWrittenProductIni(unpack.folders.work, unpack.targetFolder, reporter);
        };
    }
    return UnpackThroughTemp(unpack, reporter);
}

}  // namespace

decltype(SplitRequest::unpack) MakeSplitUnpacker(std::string programFolder, Reporter& reporter) {
    // The split has no session; its folder lives as long as the unpacker and its copies.
    auto scratch = std::make_shared<ScratchSpace>(programFolder);
    // The path is moved only here, after the ScratchSpace has been built from it; the other order
    // would hand over a moved-from string.
    return [program = std::move(programFolder), scratch, &reporter](
               const std::string& writtenFile, const CombinedImageEntry& part) {
        return Unpack(program, *scratch, writtenFile, part, reporter);
    };
}

}  // namespace vz
