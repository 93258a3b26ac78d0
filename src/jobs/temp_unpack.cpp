#include "jobs/temp_unpack.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/combined_image.h"
#include "jobs/product_ini_copy.h"
#include "jobs/tool_runner.h"
#include "platform/process.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "Vezodeviru";

fs::file_type TypeOf(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(PathFromUtf8(path), ec).type();
}

// The merge joins the pieces the packer's split made; the three large files in this order.
Status MergeLargeFiles(const std::string& program, const std::string& work, bool requireMerged,
                       Reporter& reporter) {
    const std::string packFolder = program + "/imagefs_tool/pack_image";
    const std::string tree = TempExtractTree(work);
    const std::string treeArg = ToolArgumentPath(program, tree);
    for (const char* large : {"ap_cpuap.bin", "ap_recovery.bin", "evb_cpuphy.bin"}) {
        const std::vector<std::string> args = {
            treeArg, "\"merge,imagefs\"", ToolArgumentPath(program, ProductIniCopyPath(work)),
            treeArg + "/" + large, ToolArgumentPath(program, work + "/mkjffs2.log")};
        const bool merged =
            RunToolBatch(reporter, packFolder + "/" + platform::ToolFileName("mkjffs2"), args,
                         packFolder) == 0 &&
            (!requireMerged || TypeOf(tree + "/" + large) == fs::file_type::regular);
        if (!merged) {
            return ShownFailure(reporter, Fault::Tool, Format("merge %s error!", large),
                                MessageIcon::Information, kCaption);
        }
    }
    return {};
}

}  // namespace

std::string TempFolder(const std::string& workFolder) {
    return workFolder + "/temp";
}

std::string TempExtractTree(const std::string& workFolder) {
    return workFolder + "/temp_extract/fs_1";
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    return ReplaceWithCopy(PathFromUtf8(from), PathFromUtf8(to), ec);
}

Status ExtractThroughTemp(const TempFolders& folders, const std::string& image,
                          const std::string& fileName, bool logFailure, Reporter& reporter) {
    const std::string& programFolder = folders.program;
    const std::string temp = TempFolder(folders.work);
    const std::string extractOut = folders.work + "/temp_extract";
    // Either folder may be missing; the extractor clears its own output folder anyway.
    DeleteFolderTree(extractOut);
    DeleteFolderTree(temp);
    std::error_code ec;
    if (TypeOf(temp) != fs::file_type::directory) fs::create_directories(PathFromUtf8(temp), ec);

    // The name goes into the tool's arguments, so it must stay a plain name inside temp. A
    // failed copy leaves no image in temp, which the extractor reports.
    const bool usable = IsSafeEntryFileName(fileName);
    if (usable) CopyFileReplacing(image, temp + "/" + fileName);

    const std::string extractFolder = programFolder + "/imagefs_tool/jffs2_extract";
    if (!usable ||
        RunToolBatch(reporter, extractFolder + "/" + platform::ToolFileName("jffs2extract"),
                     {ToolArgumentPath(programFolder, extractOut),
                      ToolArgumentPath(programFolder, temp + "/" + fileName),
                      ToolArgumentPath(programFolder, folders.work + "/jffs2extract.log")},
                     extractFolder) != 0) {
        const std::string text = "execute jffs2_extract.exe error!";
        PostToolLogTail(reporter, folders.work + "/jffs2extract.log");
        reporter.ShowMessage(text, MessageIcon::Information, kCaption);
        if (logFailure) reporter.Log(text);
        return Fail(Fault::Tool, text);
    }
    return {};
}

Status CopyUnpackedFiles(const std::string& tree, const std::string& destination,
                         Reporter& reporter) {
    // The files are copied into a folder beside their destination first and moved there only
    // when every copy succeeded: a full disk must not leave a truncated nvroall.bin under its
    // real name. The move is a rename inside one file system and needs no space.
    std::error_code ec;
    std::string stage;
    for (int i = 0; i < 100 && stage.empty(); ++i) {
        const std::string candidate = destination + "/.vz-unpack~" + std::to_string(i);
        if (TypeOf(candidate) == fs::file_type::not_found && fs::create_directory(candidate, ec)) {
            stage = candidate;
        }
    }
    bool ok = !stage.empty() && CopyFolderFiles(tree, stage);
    std::vector<fs::path> staged;
    if (ok) {
        for (fs::directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
            staged.push_back(it->path());
        }
        ok = !ec;
    }
    // A folder in the way would stop the moves half-way; it is found before the first one.
    for (const fs::path& file : staged) {
        if (TypeOf(destination + "/" + file.filename().string()) == fs::file_type::directory) {
            ok = false;
        }
    }
    for (std::size_t i = 0; ok && i < staged.size(); ++i) {
        fs::rename(staged[i], fs::path(destination) / staged[i].filename(), ec);
        ok = !ec;
    }
    if (!stage.empty()) fs::remove_all(stage, ec);
    if (ok) return {};
    return LoggedFailure(
        reporter, Fault::FileAccess,
        Format("Copy Files in [%s] to [%s] fail!", tree.c_str(), destination.c_str()));
}

Status UnpackThroughTemp(const TempUnpack& unpack, Reporter& reporter) {
    const std::string& program = unpack.folders.program;
    reporter.Log(Msg(msg::kUnpacking));
    if (Status s =
            ExtractThroughTemp(unpack.folders, unpack.image, unpack.fileName, true, reporter);
        !s) {
        return s;
    }
    const std::string tree = TempExtractTree(unpack.folders.work);
    if (Status s = PrepareExtractedTree(tree, reporter); !s) return s;

    if (unpack.makeConfigCopy) {
        if (Status s = unpack.makeConfigCopy(); !s) return s;
        if (ProductIniLargeFileSplit(ProductIniCopyPath(unpack.folders.work))) {
            if (Status s = MergeLargeFiles(program, unpack.folders.work, unpack.requireMergedFiles,
                                           reporter);
                !s) {
                return s;
            }
        }
    }

    if (Status s = CopyUnpackedFiles(tree, unpack.targetFolder, reporter); !s) return s;
    reporter.Log(Msg(msg::kUnpackingComplete));
    return {};
}

}  // namespace vz
