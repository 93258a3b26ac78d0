#include "jobs/split_job.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "catalogue/message_catalogue.h"
#include "common/bytes.h"
#include "common/text.h"
#include "platform/file.h"

namespace vz {

namespace {

constexpr std::size_t kCopyChunk = 4u << 20;

// The names come from the image: a name that could leave the target folder is refused.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

enum class CopyResult { Ok, CreateFailed, ReadFailed, WriteFailed };

CopyResult WritePart(platform::File& image, const CombinedImageEntry& part,
                     const std::string& outPath, Bytes& buffer) {
    auto out = platform::File::Open(outPath, platform::File::Mode::CreateWrite);
    if (!out) return CopyResult::CreateFailed;
    if (part.length == 0) return out->Close() ? CopyResult::Ok : CopyResult::WriteFailed;
    if (!image.Seek(part.dataOffset)) return CopyResult::ReadFailed;
    std::uint64_t left = part.length;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (image.Read(buffer.data(), want) != want) return CopyResult::ReadFailed;
        if (!out->Write(buffer.data(), want)) return CopyResult::WriteFailed;
        left -= want;
    }
    return out->Close() ? CopyResult::Ok : CopyResult::WriteFailed;
}

}  // namespace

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

    Bytes buffer(kCopyChunk);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (!IsPlainFileName(part.fileName)) {
            reporter.ShowMessage(MsgF(904, part.fileName.c_str()));
            reporter.ProgressEnd();
            return false;
        }
        const std::string outPath = request.targetFolder + "/" + part.fileName;
        switch (WritePart(*image, part, outPath, buffer)) {
            case CopyResult::Ok: break;
            case CopyResult::CreateFailed:
                reporter.ShowMessage(Msg(252));
                reporter.ProgressEnd();
                return false;
            case CopyResult::ReadFailed:
            case CopyResult::WriteFailed: {
                // A part cut short is worse than none: it would pass for the real file.
                std::error_code ec;
                std::filesystem::remove(outPath, ec);
                reporter.ShowMessage(MsgF(904, request.imagePath.c_str()));
                reporter.ProgressEnd();
                return false;
            }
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
