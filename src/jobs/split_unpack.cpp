#include "jobs/split_unpack.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "config/ini_file.h"
#include "jobs/tool_runner.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "Vezodeviru";

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool CopyReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    // A link at the destination is replaced, never written through.
    if (fs::symlink_status(to, ec).type() == fs::file_type::symlink) fs::remove(to, ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool Unpack(const std::string& program, const std::string& writtenFile,
            const CombinedImageEntry& part, Reporter& reporter) {
    const std::string tempExtract = program + "/temp_extract";
    const std::string temp = program + "/temp";
    const std::string& fileName = part.fileName;
    const std::string suffix = "/" + fileName;
    const std::string targetFolder = writtenFile.ends_with(suffix)
                                         ? writtenFile.substr(0, writtenFile.size() - suffix.size())
                                         : fs::path(writtenFile).parent_path().string();

    // Either folder may be missing; the extractor clears its own output folder anyway.
    DeleteFolderTree(tempExtract);
    DeleteFolderTree(temp);
    std::error_code ec;
    if (!IsFolder(temp)) fs::create_directories(temp, ec);

    reporter.Log("开始拆分,请稍等......");
    // A failed copy leaves no image in temp, which the extractor reports.
    CopyReplacing(writtenFile, temp + "/" + fileName);

    const std::string extractFolder = program + "/imagefs_tool/jffs2_extract";
    if (RunToolBatch(reporter, extractFolder + "/jffs2extract.sh",
                     {"../../temp_extract", "../../temp/" + fileName, "jffs2extract.log"},
                     extractFolder) != 0) {
        const std::string text = "execute jffs2_extract.exe error!";
        reporter.ShowMessage(text, MessageIcon::Information, kCaption);
        reporter.Log(text);
        return false;
    }

    const std::string tree = tempExtract + "/fs_1";
    if (!PrepareExtractedTree(tree, reporter)) return false;

    if (part.partition == "imagefs") {
        const std::string productIni = targetFolder + "/product.ini";
        if (!IsFile(productIni)) {
            reporter.Log(Format("[%s] not exist!", productIni.c_str()));
            return false;
        }
        const std::string configCopy = ConfigFilePath(program, "product.ini");
        fs::create_directories(program + "/config", ec);
        // A stale copy would give the packer the settings of another image.
        if (!CopyReplacing(productIni, configCopy)) {
            reporter.Log(
                Format("Copy Files in [%s] to [%s] fail!", productIni.c_str(), configCopy.c_str()));
            return false;
        }
        if (ReadProfileString("imagefs", "largefile_split_enable", configCopy) == "yes") {
            const std::string packFolder = program + "/imagefs_tool/pack_image";
            for (const char* large : {"ap_cpuap.bin", "ap_recovery.bin", "evb_cpuphy.bin"}) {
                const std::vector<std::string> args = {
                    "../../temp_extract/fs_1", "\"merge,imagefs\"", "../../config/product.ini",
                    std::string("../../temp_extract/fs_1/") + large, "mkjffs2.log"};
                if (RunToolBatch(reporter, packFolder + "/mkjffs2.sh", args, packFolder) != 0) {
                    reporter.ShowMessage(Format("merge %s error!", large), MessageIcon::Information,
                                         kCaption);
                    return false;
                }
            }
        }
    }

    if (!CopyFolderFiles(tree, targetFolder)) {
        reporter.Log(
            Format("Copy Files in [%s] to [%s] fail!", tree.c_str(), targetFolder.c_str()));
        return false;
    }
    reporter.Log("拆分完成！");
    return true;
}

}  // namespace

decltype(SplitRequest::unpack) MakeSplitUnpacker(std::string programFolder, Reporter& reporter) {
    return [program = std::move(programFolder), &reporter](const std::string& writtenFile,
                                                           const CombinedImageEntry& part) {
        return Unpack(program, writtenFile, part, reporter);
    };
}

}  // namespace vz
