/*
 * Turns an erase request into the list of partitions to erase; the erasing itself happens
 * elsewhere. PrepareErase loads the boot files first, because the partition table they bring is
 * the default source of the offered names. It then matches the wanted names against the offered
 * ones and asks about calibration partitions one at a time. The first refusal or No ends the
 * preparation, so a caller gets either a complete selection or a failure.
 */
#include "jobs/erase_job.h"

#include <algorithm>
#include <set>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "formats/image_kind.h"

namespace vz {

bool IsErasablePartition(std::string_view name) {
    return name != "ddr" && name != "raw";
}

std::vector<std::string> ErasablePartitions(const PartitionTable& table) {
    std::vector<std::string> names;
    for (std::string& name : table.Names()) {
        if (IsErasablePartition(name)) names.push_back(std::move(name));
    }
    return names;
}

namespace {

// The offered names that wanted names, each once; the first name that is not offered refuses
// the choice. A name given twice must not make the choice look like "all".
Result<std::set<std::string>> WantedNames(const std::vector<std::string>& offered,
                                          const std::vector<std::string>& wanted,
                                          Reporter& reporter) {
    std::set<std::string> names;
    for (const std::string& name : wanted) {
        auto match = std::find_if(offered.begin(), offered.end(),
                                  [&](const std::string& n) { return IEquals(n, name); });
        if (match == offered.end()) {
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kNoErasablePartition, name.c_str()), MessageIcon::Error);
        }
        // Stores the offered spelling, not the one typed: "NVRO" and "nvro" both become the one
        // offered name, which PrepareErase later looks up by exact match.
        names.insert(*match);
    }
    return names;
}

}  // namespace

Result<EraseSelection> PrepareErase(const std::vector<std::string>& bootFiles,
                                    const EraseChoice& choice, LoadedImages& images,
                                    Reporter& reporter, RowSelector* selector) {
    if (Status loaded = LoadListedBootFiles(bootFiles, ListRules::EraseOrGetInfo, images, reporter,
                                            nullptr, selector);
        !loaded) {
        return loaded.failure();
    }
    std::vector<std::string> offered =
        choice.offered ? *choice.offered : ErasablePartitions(images.partitionTable);
    if (offered.empty())
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kDownloadListEmpty));

    // Without a wanted list the set is empty too, so the loop below tests choice.wanted before it
    // looks a name up.
    Result<std::set<std::string>> wanted =
        choice.wanted ? WantedNames(offered, *choice.wanted, reporter) : std::set<std::string>{};
    if (!wanted) return wanted.failure();
    std::vector<std::string> chosen;
    // Walking the offered names keeps their order; the set would give them sorted by text.
    for (const std::string& name : offered) {
        if (choice.wanted && !wanted->contains(name)) continue;
        if (IsCalibrationPartition(name) &&
            !reporter.AskYesNo(MsgF(msg::kAskEraseNvro, name.c_str()), MessageIcon::Warning)) {
            return Fail(Fault::Stopped);
        }
        chosen.push_back(name);
    }
    // Reached only when a wanted list was given but is empty, since unknown names were refused
    // above.
    if (chosen.empty()) {
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kNoPartitionSelected),
                            MessageIcon::Information, Msg(msg::kEraseCaption));
    }
    return EraseSelection{std::move(chosen), std::move(offered)};
}

}  // namespace vz
