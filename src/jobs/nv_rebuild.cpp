/*
 * Rebuilds an nvrofs or imagefs image from an old image and the member files of the download list.
 * PlaceOldNvImage puts the old image into the work folder, or flags in its result that none was at
 * hand. RebuildNvImage then unpacks that image with an external tool, patches or copies the
 * members into the unpacked tree, packs the tree again and returns the new image as a download
 * item. The two steps are joined only by the work folder and the image name, so both must be given
 * the same folder and file system.
 */
#include "jobs/nv_rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "formats/combined_image.h"
#include "jobs/product_ini_copy.h"
#include "jobs/tool_runner.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

constexpr char kCaption[] = "Vezodeviru";
// Size of the nvroall.bin made when neither the old image nor the list has one: 884,736 bytes, or
// 864 KiB.
constexpr std::uint64_t kFreshNvroallSize = 0xD8000;
// Upper limit of the copy buffer in PatchImagesIntoFile, 1 MiB.
constexpr std::size_t kChunk = 1 << 20;

// Common start of the three work folders of a file system, such as ap_nvrofs_old,
// ap_nvrofs_extract and ap_nvrofs_new.
const char* FolderStem(NvFileSystem fileSystem) {
    return fileSystem == NvFileSystem::Nvrofs ? "ap_nvrofs" : "ap_imagefs";
}

// The unpacked tree comes from an image: a link in it must never be written through, so it
// counts as no file and is removed before a file of that name is written.
bool IsFile(const std::string& path) {
    // symlink_status looks at the link itself, where status would follow it to its target. A
    // missing path or an error also gives false.
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(PathFromUtf8(path), ec));
}

void DropLink(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(PathFromUtf8(path), ec)))
        fs::remove(PathFromUtf8(path), ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(PathFromUtf8(path), ec);
}

bool CopyReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    return ReplaceWithCopy(PathFromUtf8(from), PathFromUtf8(to), ec);
}

// A listed file that does not make it into the tree would be missing from the download.
Status CopyListed(const std::string& from, const std::string& to, Reporter& reporter) {
    DropLink(to);
    if (CopyReplacing(from, to)) return {};
    return ShownFailure(reporter, Fault::FileAccess, Format("Open %s fail!", from.c_str()));
}

// Adds the owner's read and write rights to those the file has; a failure is ignored.
void SetNormalAttributes(const std::string& path) {
    std::error_code ec;
    fs::permissions(PathFromUtf8(path), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
}

// The tool's log goes with the session's folder, so its last lines are posted first.
Failure ToolFailed(Reporter& reporter, std::string text, const std::string& log = {}) {
    if (!log.empty()) PostToolLogTail(reporter, log);
    return ShownFailure(reporter, Fault::Tool, std::move(text), MessageIcon::Information, kCaption);
}

// A name from a file list or an image must stay a plain name inside the folder it goes to.
Status CheckName(const std::string& name, Reporter& reporter) {
    if (IsSafeEntryFileName(name)) return {};
    return ShownFailure(reporter, Fault::BadInput, MsgF(msg::kUnusableName, name.c_str()));
}

// Reads errno at the time of the call, so it has to come straight after the failed file operation.
Failure ContainerFailure(Reporter& reporter, const std::string& container) {
    return LoggedFailure(reporter, Fault::FileAccess,
                         Format("Open %s fail! Last error=%d", container.c_str(), errno));
}

// The tool scripts run in their own folder; the job's files reach them as paths relative to
// it, and their logs go into the job's folder with the rest.
struct Tools {
    std::string programFolder;
    std::string extractFolder;
    std::string extractScript;
    std::string packFolder;
    std::string packScript;
    std::string extractLog;
    std::string packLog;
    std::string productIni;

    // The script paths are built from the folder members. Members are initialised in the order of
    // their declaration, so each folder must stay declared before its script.
    Tools(const std::string& program, const std::string& work)
        : programFolder(program),
          extractFolder(program + "/imagefs_tool/jffs2_extract"),
          extractScript(extractFolder + "/" + platform::ToolFileName("jffs2extract")),
          packFolder(program + "/imagefs_tool/pack_image"),
          packScript(packFolder + "/" + platform::ToolFileName("mkjffs2")),
          extractLog(work + "/jffs2extract.log"),
          packLog(work + "/mkjffs2.log"),
          productIni(ProductIniCopyPath(work)) {}

    std::string Arg(const std::string& path) const { return ToolArgumentPath(programFolder, path); }
    // Like Pack and Split, returns the tool's result, which the callers take as success only when
    // it is 0.
    int Extract(Reporter& reporter, const std::string& out, const std::string& image) const {
        return RunToolBatch(reporter, extractScript, {Arg(out), Arg(image), Arg(extractLog)},
                            extractFolder);
    }
    int Pack(Reporter& reporter, const std::string& tree, const std::string& image) const {
        return RunToolBatch(reporter, packScript,
                            {Arg(tree), "mkjffs2", Arg(productIni), Arg(image), Arg(packLog)},
                            packFolder);
    }
    // Uses the pack script and its log with another second argument. In a Windows batch file a
    // bare comma separates arguments, so the quotes keep "split,imagefs" in one piece.
    int Split(Reporter& reporter, const std::string& file, const std::string& tree) const {
        return RunToolBatch(
            reporter, packScript,
            {Arg(file), "\"split,imagefs\"", Arg(productIni), Arg(tree), Arg(packLog)}, packFolder);
    }
};

// The container named by path must exist; a listed whole container replaces it first.
Status PatchContainer(const std::string& path, const char* missingText, const std::string& listed,
                      const std::vector<tag_downloaditem>& items, Reporter& reporter) {
    // Tested before the copy, so a listed container can replace the one in the tree but cannot add
    // one to an image that has none.
    if (!IsFile(path)) return LoggedFailure(reporter, Fault::BadInput, missingText);
    if (!listed.empty()) {
        if (Status copied = CopyListed(listed, path, reporter); !copied) return copied;
    }
    // The single members go in after the whole container, so they win where both cover the same
    // bytes.
    return PatchImagesIntoFile(path, items, reporter);
}

// Unlike the imagefs containers, nvroall.bin may be absent from the old image. A listed one is
// used first, then the one in the tree, then a fresh one filled with 0xFF; the nvro members are
// patched into whichever it is.
Status PrepareNvrofsTree(const std::string& tree, const NvMemberFiles& files, Reporter& reporter) {
    // A failure here is only logged; if a file then really cannot be written, the copy or the
    // patch below reports it.
    if (IsFolder(tree) && !ClearFolderAttributes(tree)) {
        reporter.Log(Format("Set File Attribute in  [%s] fail!", tree.c_str()));
    }
    const std::string container = tree + "/nvroall.bin";
    if (IsFile(container)) {
        if (!files.nvroall.empty()) {
            if (Status copied = CopyListed(files.nvroall, container, reporter); !copied) {
                return copied;
            }
        }
    } else {
        std::error_code ec;
        fs::create_directories(PathFromUtf8(tree), ec);
        // IsFile is also false for a link of this name. It has to go before the file is created,
        // or the write would land in the link's target.
        DropLink(container);
        if (!files.nvroall.empty()) {
            if (Status copied = CopyListed(files.nvroall, container, reporter); !copied) {
                return copied;
            }
        } else {
            errno = 0;
            auto out = platform::File::Open(container, platform::File::Mode::CreateWrite);
            if (!out) return ContainerFailure(reporter, container);
            // 0xFF is what erased flash reads as, so the bytes that no member covers look
            // unwritten.
            const std::vector<std::uint8_t> erased(kFreshNvroallSize, 0xFF);
            // Close is checked as well, because buffered data may reach the disk only then.
            if (!out->Write(erased.data(), erased.size()) || !out->Close()) {
                return ContainerFailure(reporter, container);
            }
        }
        SetNormalAttributes(container);
    }
    return PatchImagesIntoFile(container, files.nvro, reporter);
}

// Works in a fixed order: both NV containers are patched, the other listed files are copied in,
// and only then are large files split, so that the split sees the listed versions.
Status PrepareImagefsTree(const Tools& tools, const std::string& tree, const NvMemberFiles& files,
                          Reporter& reporter) {
    if (Status s = PrepareExtractedTree(tree, reporter); !s) return s;
    if (Status s = PatchContainer(tree + "/nvrwall.bin", "nvrwall.bin not exist", files.nvrwall,
                                  files.nvrw, reporter);
        !s) {
        return s;
    }
    if (Status s = PatchContainer(tree + "/nvrwoall.bin", "nvrwoall.bin not exist", files.nvrwoall,
                                  files.nvrwo, reporter);
        !s) {
        return s;
    }
    // Each remaining file goes to the top of the tree under its own file name, replacing a file of
    // that name or adding a new one.
    for (const auto& item : files.imagefsOther) {
        const std::string name(FileNameOf(item.path));
        if (Status s = CheckName(name, reporter); !s) return s;
        if (Status s = CopyListed(item.path, tree + "/" + name, reporter); !s) return s;
    }
    if (!ProductIniLargeFileSplit(tools.productIni)) return {};
    // A file that the tree does not have is skipped; a failed split ends the rebuild.
    for (const char* name : {"ap_cpuap.bin", "evb_cpuphy.bin", "ap_recovery.bin"}) {
        if (!IsFile(tree + "/" + name)) continue;
        if (tools.Split(reporter, tree + "/" + name, tree) != 0) {
            return ToolFailed(reporter, Format("split %s error!", name), tools.packLog);
        }
    }
    return {};
}

}  // namespace

const char* NvPartitionName(NvFileSystem fileSystem) {
    return fileSystem == NvFileSystem::Nvrofs ? "nvrofs" : "imagefs";
}

const char* NvStandardImageName(NvFileSystem fileSystem) {
    return fileSystem == NvFileSystem::Nvrofs ? "ap_nvrofs.img" : "ap_imagefs.img";
}

std::string NvOldFolder(const std::string& workFolder, NvFileSystem fileSystem) {
    return workFolder + "/" + FolderStem(fileSystem) + "_old";
}

std::string NvExtractFolder(const std::string& workFolder, NvFileSystem fileSystem) {
    return workFolder + "/" + FolderStem(fileSystem) + "_extract";
}

std::string NvNewFolder(const std::string& workFolder, NvFileSystem fileSystem) {
    return workFolder + "/" + FolderStem(fileSystem) + "_new";
}

// Tries the listed image first, then the partition's entry in the combined image. The result
// carries the file name inside the old folder, which RebuildNvImage needs to find the image again.
Result<OldNvImage> PlaceOldNvImage(NvFileSystem fileSystem, const std::string& workFolder,
                                   const std::string& listedImage, const std::string& combinedImage,
                                   Reporter& reporter) {
    reporter.Log(Format("正在合成文件系统文件%s,请稍等......", NvStandardImageName(fileSystem)));
    const std::string oldFolder = NvOldFolder(workFolder, fileSystem);
    std::error_code ec;
    fs::create_directories(PathFromUtf8(oldFolder), ec);
    const std::string partition = NvPartitionName(fileSystem);

    if (!listedImage.empty()) {
        OldNvImage old{std::string(FileNameOf(listedImage)), false};
        if (Status s = CheckName(old.name, reporter); !s) return s.failure();
        if (Status s = CopyListed(listedImage, oldFolder + "/" + old.name, reporter); !s) {
            return s.failure();
        }
        return old;
    }
    if (!combinedImage.empty() && FindCombinedEntry(combinedImage, partition)) {
        if (Status s = ExtractCombinedEntry(combinedImage, partition, oldFolder, reporter); !s) {
            return s.failure();
        }
        // The entry is written under its own name; the rebuild goes on with that name so that
        // an entry not named ap_<fs>.img is still found. The image changed since it was
        // checked when its table no longer reads or names the partition.
        if (const auto table = ReadCombinedTable(combinedImage)) {
            for (const CombinedImageEntry& entry : table->entries) {
                if (IEquals(entry.partition, partition)) return OldNvImage{entry.fileName, false};
            }
        }
        return ShownFailure(reporter, Fault::BadInput,
                            MsgF(msg::kCombinedImageDamaged, combinedImage.c_str()));
    }
    // No source was found and nothing was copied. The true flag tells the caller that an image
    // must still be put into the old folder under this name before the rebuild.
    return OldNvImage{NvStandardImageName(fileSystem), true};
}

Result<tag_downloaditem> RebuildNvImage(NvFileSystem fileSystem, const NvWorkFolders& folders,
                                        const std::string& oldImageName, const NvMemberFiles& files,
                                        Reporter& reporter) {
    // The name becomes part of both the old and the new path, so it is checked before either is
    // built.
    if (Status s = CheckName(oldImageName, reporter); !s) return s.failure();
    const bool nvrofs = fileSystem == NvFileSystem::Nvrofs;
    if (!nvrofs) reporter.Log("开始拆分ap_imagefs.img,请稍等......");

    const std::string oldPath = NvOldFolder(folders.work, fileSystem) + "/" + oldImageName;
    if (!IsFile(oldPath)) {
        return LoggedFailure(reporter, Fault::FileAccess, Format("%s not exist!", oldPath.c_str()));
    }
    const Tools tools(folders.program, folders.work);
    const std::string extract = NvExtractFolder(folders.work, fileSystem);
    if (tools.Extract(reporter, extract, oldPath) != 0) {
        return ToolFailed(reporter, "execute jffs2_extract.exe error!", tools.extractLog);
    }

    // The rebuild works on the fs_1 folder below the extract folder, and the same folder is packed
    // again afterwards.
    const std::string tree = extract + "/fs_1";
    if (Status prepared = nvrofs ? PrepareNvrofsTree(tree, files, reporter)
                                 : PrepareImagefsTree(tools, tree, files, reporter);
        !prepared) {
        return prepared.failure();
    }

    // The new image keeps the old one's name; the separate folders keep the two apart.
    const std::string newPath = NvNewFolder(folders.work, fileSystem) + "/" + oldImageName;
    if (tools.Pack(reporter, tree, newPath) != 0) {
        return ToolFailed(reporter, "execute mkjffs2.exe error!", tools.packLog);
    }
    // A result of 0 from the tool does not prove that it wrote the image, so the file itself is
    // looked for.
    if (!IsFile(newPath)) {
        return LoggedFailure(reporter, Fault::Tool, Format("%s Create fail!", newPath.c_str()));
    }
    tag_downloaditem item = MakeDownloadItem(newPath);
    if (item.tooLarge)
        return ShownFailure(reporter, Fault::Tool, MsgF(msg::kFileTooLarge, newPath.c_str()));
    // Set from the file system, because the old image may have had any file name.
    item.partition = NvPartitionName(fileSystem);
    return item;
}

// Overwrites parts of the container in place, taking each item's address as a byte offset: an item
// with address 0x1000 and length 0x200 replaces bytes 0x1000 to 0x11FF. Items are written in list
// order, so a later one wins where two overlap. The first failure ends the work, with the items
// before it already written.
Status PatchImagesIntoFile(const std::string& container, const std::vector<tag_downloaditem>& items,
                           Reporter& reporter) {
    const auto containerFailed = [&] {
        return ShownFailure(reporter, Fault::FileAccess,
                            Format("Open %s fail! Last error=%d", container.c_str(), errno));
    };
    const auto memberFailed = [&](const tag_downloaditem& item) {
        return ShownFailure(reporter, Fault::FileAccess,
                            Format("Open %s fail!", item.path.c_str()));
    };
    // Cleared so that the message cannot show an error number left by an earlier call.
    errno = 0;
    auto out = platform::File::Open(container, platform::File::Mode::Update);
    if (!out) return containerFailed();
    std::vector<std::uint8_t> buffer;
    for (const auto& item : items) {
        auto in = platform::File::Open(item.path, platform::File::Mode::Read);
        if (!in) return memberFailed(item);
        // Refused before the length is used for the buffer or the copy.
        if (item.tooLarge) {
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kFileTooLarge, item.path.c_str()));
        }
        // An empty file changes nothing, but it still had to open.
        if (item.length == 0) continue;
        buffer.resize(std::min<std::size_t>(item.length, kChunk));
        if (!out->Seek(item.address)) return containerFailed();
        // In chunks, so that a large member needs no buffer of its whole length. A file that
        // became shorter since it was listed is refused rather than patched in part.
        for (std::uint64_t left = item.length; left > 0;) {
            // A member of 2.5 MiB takes three rounds: 1 MiB, 1 MiB and 0.5 MiB.
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            if (in->Read(buffer.data(), size) != size) return memberFailed(item);
            if (!out->Write(buffer.data(), size)) return containerFailed();
            left -= size;
        }
    }
    // Closed explicitly, so that a write error that shows up only now is reported and not lost in
    // the destructor.
    if (!out->Close()) return containerFailed();
    return {};
}

}  // namespace vz
