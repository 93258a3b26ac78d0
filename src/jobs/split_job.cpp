#include "jobs/split_job.h"

#include <cstdint>
#include <map>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "platform/file.h"

namespace vz {

namespace {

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
    // A damaged image is still split (its files are what is left to recover), but the user
    // must know that they may be damaged.
    if (!VerifyCombinedImage(request.imagePath, reporter)) {
        reporter.Log(MsgF(msg::kDigestMismatch, request.imagePath.c_str()));
    }
    const std::uint32_t counted = table->header.entryCount;
    if (table->entries.size() < counted) {
        reporter.Log(MsgF(msg::kEntriesMissing, request.imagePath.c_str(), counted,
                          static_cast<unsigned>(table->entries.size())));
    }
    if (Status distinct = NamesAreDistinct(*listed, reporter); !distinct) {
        reporter.ProgressEnd();
        return distinct;
    }
    parts = *listed;
    const std::uint64_t imageDataLength = table->header.imageDataLength;

    const auto imageSize = image->Size().value_or(0);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (!IsSafeEntryFileName(part.fileName)) {
            Failure unusable = ShownFailure(
                reporter, Fault::BadInput, MsgF(msg::kCombinedImageDamaged, part.fileName.c_str()));
            reporter.ProgressEnd();
            return unusable;
        }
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
