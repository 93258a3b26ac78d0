/*
 * Turns path checks and system error codes into message text. The three path checks return nullopt
 * when nothing stands in the way, so a returned value means refusal. CreateFailedText and
 * WriteFailedText get their reason from ReasonFor, which handles the codes that the path explains
 * and leaves the others to FileErrorReason.
 */
#include "formats/input_file.h"

#include <filesystem>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "platform/file.h"

namespace vz {

namespace {}  // namespace

std::optional<std::string> InputFileProblem(const std::string& path) {
    switch (platform::KindOfPath(path)) {
        case platform::PathKind::Regular:
            return std::nullopt;
        case platform::PathKind::Missing:
            return MsgF(msg::kDoesNotExist, path.c_str());
        case platform::PathKind::Directory:
            return MsgF(msg::kIsFolder, path.c_str());
        case platform::PathKind::Other:
            break;
    }
    return MsgF(msg::kNotRegular, path.c_str());
}

std::optional<std::string> OutputIsInput(const std::string& output,
                                         const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        // The first input that matches ends the search and is the one named in the text; an empty
        // list gives nullopt.
        if (platform::SameFile(output, input)) {
            return MsgF(msg::kOutputIsInput, output.c_str(), input.c_str());
        }
    }
    return std::nullopt;
}

std::optional<std::string> TargetFolderProblem(const std::string& path) {
    switch (platform::KindOfPath(path)) {
        case platform::PathKind::Directory:
            return std::nullopt;
        case platform::PathKind::Missing:
            return MsgF(msg::kDoesNotExist, path.c_str());
        // Regular files land here as well as devices and the like, since all of them exist but
        // cannot hold files.
        default:
            return MsgF(msg::kNotFolder, path.c_str());
    }
}

std::string FileErrorReason(int error) {
    // The number is cast, not translated, so error has to be an errno value for these comparisons
    // to match.
    const auto code = std::errc(error);
    if (code == std::errc::no_space_on_device || code == std::errc::file_too_large) {
        return Msg(msg::kDiskFull);
    }
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system) {
        return Msg(msg::kPermissionDenied);
    }
    return platform::ErrorText(error);
}

namespace {

// The reasons a path itself explains best come from the catalogue too.
std::string ReasonFor(const std::string& path, int error) {
    // A missing file is no obstacle to creating it, so this code points to the folder: for
    // out/a.bin the text names out.
    const auto code = std::errc(error);
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent path; it lies in the current folder.
    if (folder.empty()) folder = ".";
    if (code == std::errc::no_such_file_or_directory)
        return MsgF(msg::kDoesNotExist, folder.c_str());
    if (code == std::errc::not_a_directory) return MsgF(msg::kNotFolder, folder.c_str());
    if (code == std::errc::is_a_directory) return MsgF(msg::kIsFolder, path.c_str());
    return FileErrorReason(error);
}

}  // namespace

std::string CreateFailedText(const std::string& path, int error) {
    return MsgF(msg::kCreateFailed, path.c_str(), ReasonFor(path, error).c_str());
}

std::string WriteFailedText(const std::string& path, int error) {
    return MsgF(msg::kWriteFailed, path.c_str(), ReasonFor(path, error).c_str());
}

}  // namespace vz
