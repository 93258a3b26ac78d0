#include "jobs/split_job.h"

#include <cstdint>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "platform/file.h"

namespace vz {

bool SplitJob(const SplitRequest& request, std::vector<CombinedImageEntry>& parts,
              Reporter& reporter) {
    parts.clear();
    auto image = platform::File::Open(request.imagePath, platform::File::Mode::Read);
    if (!image) {
        reporter.ShowMessage(Msg(250));
        return false;
    }
    reporter.ProgressBegin();
    reporter.Progress(0);
    reporter.Log(Msg(251));

    const auto listed = ListCombinedParts(request.imagePath);
    const auto table = ReadCombinedTable(request.imagePath);
    if (!listed || !table) {
        reporter.ShowMessage(MsgF(904, request.imagePath.c_str()));
        reporter.ProgressEnd();
        return false;
    }
    parts = *listed;
    const std::uint64_t imageDataLength = table->header.imageDataLength;

    const auto imageSize = image->Size().value_or(0);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (!IsSafeEntryFileName(part.fileName)) {
            reporter.ShowMessage(MsgF(904, part.fileName.c_str()));
            reporter.ProgressEnd();
            return false;
        }
        const std::string outPath = request.targetFolder + "/" + part.fileName;
        if (!CopyCombinedBlock(*image, imageSize, part.dataOffset, part.length, outPath,
                               request.imagePath, reporter)) {
            reporter.ProgressEnd();
            return false;
        }
        if (request.unpack && (part.partition == "imagefs" || part.partition == "nvrofs")) {
            if (!request.unpack(outPath, part)) {
                reporter.ProgressEnd();
                return false;
            }
        }
        bytesDone += part.length;
        const auto done32 = static_cast<std::uint32_t>(bytesDone);
        reporter.Progress(imageDataLength == 0
                              ? 0
                              : static_cast<int>(std::uint64_t{done32} * 100 / imageDataLength));
        reporter.Log(MsgF(253, static_cast<int>(i + 1)));
    }
    reporter.Log(Msg(254));
    reporter.Progress(100);
    reporter.ProgressEnd();
    return true;
}

}  // namespace vz
