/*
 * Checks a get-information start and builds its request. The command and the row count are tested
 * before the boot files are loaded, so a start that lacks either is refused without reading a
 * file.
 */
#include "jobs/get_info_job.h"

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"

namespace vz {

Result<GetInfoRequest> PrepareGetInfo(std::string_view command, std::size_t listRows,
                                      const std::vector<std::string>& bootFiles,
                                      LoadedImages& images, Reporter& reporter,
                                      RowSelector* selector) {
    const std::string_view text = TrimLeadingBlanks(command);
    if (text.empty()) {
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kNoInfoKindSelected),
                            MessageIcon::Information, Msg(msg::kGetInfoCaption));
    }
    if (listRows == 0) return ShownFailure(reporter, Fault::BadInput, Msg(msg::kDownloadListEmpty));
    if (Status loaded = LoadListedBootFiles(bootFiles, ListRules::EraseOrGetInfo, images, reporter,
                                            nullptr, selector);
        !loaded) {
        return loaded.failure();
    }
    // text is only a view into the caller's command, so the request takes its own copy.
    return GetInfoRequest{std::string(text)};
}

}  // namespace vz
