#include "jobs/split_job.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "formats/input_file.h"
#include "platform/file.h"

namespace vz {

namespace {

bool IsSymlink(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(PathFromUtf8(path), ec));
}

// Every part is written under its own name into one folder: an entry named like a fixed
// block or like another entry would silently replace that file.
Status NamesAreDistinct(const std::vector<CombinedImageEntry>& parts, Reporter& reporter) {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto [it, fresh] = seen.emplace(parts[i].fileName, i);
        if (!fresh) {
            // Counted from 1 with the four fixed blocks first, as the split's log lines count.
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kNameTaken, static_cast<int>(i + 1),
                                     parts[i].fileName.c_str(), parts[it->second].fileName.c_str()),
                                MessageIcon::Error);
        }
    }
    return {};
}

// Every file the split writes is checked before the first one: a name that leaves the
// folder, the image itself under a written name, or a link that would lead a write elsewhere
// stops the split with nothing written.
Status PartsWritable(const SplitRequest& request, const std::vector<CombinedImageEntry>& parts,
                     Reporter& reporter) {
    if (Status distinct = NamesAreDistinct(parts, reporter); !distinct) return distinct;
    for (const CombinedImageEntry& part : parts) {
        if (!IsSafeEntryFileName(part.fileName)) {
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kCombinedImageDamaged, part.fileName.c_str()));
        }
        const std::string outPath = request.targetFolder + "/" + part.fileName;
        if (auto same = OutputIsInput(outPath, {request.imagePath})) {
            return ShownFailure(reporter, Fault::BadInput, *same, MessageIcon::Error);
        }
        if (IsSymlink(outPath)) {
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kSymlinkNotWrittenThrough, outPath.c_str()),
                                MessageIcon::Error);
        }
    }
    return {};
}

// A damaged image is still split (its files are what is left to recover), but the user must
// know that they may be damaged.
void WarnAboutDamage(const std::string& imagePath, const CombinedImageTable& table,
                     Reporter& reporter) {
    if (!VerifyCombinedImage(imagePath, reporter)) {
        reporter.Log(MsgF(msg::kDigestMismatch, imagePath.c_str()));
    }
    const std::uint32_t counted = table.header.entryCount;
    if (table.entries.size() < counted) {
        reporter.Log(MsgF(msg::kEntriesMissing, imagePath.c_str(), counted,
                          static_cast<unsigned>(table.entries.size())));
    }
}

Fault BlockCopyFault(BlockCopy copied) {
    switch (copied) {
        case BlockCopy::OutsideImage:
            return Fault::BadInput;
        default:
            return Fault::FileAccess;
    }
}

}  // namespace

Status SplitJob(const SplitRequest& request, std::vector<CombinedImageEntry>& parts,
                Reporter& reporter) {
    parts.clear();
    auto image = platform::File::Open(request.imagePath, platform::File::Mode::Read);
    if (!image)
        return ShownFailure(reporter, Fault::FileAccess, Msg(msg::kCombinedImageReadFailed));
    reporter.ProgressBegin();
    reporter.Progress(0);
    reporter.Log(Msg(msg::kCombinedSplitStarting));

    const auto listed = ListCombinedParts(request.imagePath);
    const auto table = ReadCombinedTable(request.imagePath);
    if (!listed || !table) {
        Failure damaged = ShownFailure(reporter, Fault::BadInput,
                                       MsgF(msg::kCombinedImageDamaged, request.imagePath.c_str()));
        reporter.ProgressEnd();
        return damaged;
    }
    WarnAboutDamage(request.imagePath, *table, reporter);
    if (Status writable = PartsWritable(request, *listed, reporter); !writable) {
        reporter.ProgressEnd();
        return writable;
    }
    parts = *listed;
    const std::uint64_t imageDataLength = table->header.imageDataLength;

    const auto imageSize = image->Size().value_or(0);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const std::string outPath = request.targetFolder + "/" + part.fileName;
        const BlockCopy copied = CopyCombinedBlock(*image, imageSize, part.dataOffset, part.length,
                                                   outPath, request.imagePath, reporter);
        if (copied != BlockCopy::Ok) {
            // Failures to create a file or to get its buffer leave the progress bar to the
            // next operation; a damaged image ends it.
            if (copied == BlockCopy::OutsideImage) reporter.ProgressEnd();
            return Fail(BlockCopyFault(copied));
        }
        if (request.unpack && (part.partition == "imagefs" || part.partition == "nvrofs")) {
            if (Status unpacked = request.unpack(outPath, part); !unpacked) {
                reporter.ProgressEnd();
                return unpacked;
            }
        }
        bytesDone += part.length;
        const auto done32 = static_cast<std::uint32_t>(bytesDone);
        reporter.Progress(imageDataLength == 0
                              ? 0
                              : static_cast<int>(std::uint64_t{done32} * 100 / imageDataLength));
        reporter.Log(MsgF(msg::kFileNSplit, static_cast<int>(i + 1)));
    }
    reporter.Log(Msg(msg::kAllFilesSplit));
    reporter.Progress(100);
    reporter.ProgressEnd();
    return {};
}

}  // namespace vz
