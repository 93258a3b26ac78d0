#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/boot_file_list.h"
#include "formats/loaded_images.h"
#include "formats/partition_table.h"
#include "protocol/session_context.h"

namespace vz {

// Whether the erase view lists a partition of the table: every one but "ddr" and "raw".
bool IsErasablePartition(std::string_view name);
// The partitions the erase view lists, in table order.
std::vector<std::string> ErasablePartitions(const PartitionTable& table);

// What an erase start was asked for.
struct EraseChoice {
    // The partitions offered, in table order (the erase view's rows); nullopt: those of the
    // table that the boot files bring.
    std::optional<std::vector<std::string>> offered;
    // The partitions to erase, letter case ignored; nullopt: every offered one.
    std::optional<std::vector<std::string>> wanted;
};

// The erase Start checks that follow the front end's own (a session running, 221): the boot
// files checked and loaded (LoadListedBootFiles with the erase rules, offending rows through
// selector), then the request: no partition offered (223), a wanted one that is not offered
// (917), the question before each calibration partition (a No is Fault::Stopped, without a
// message), and nothing chosen (244). The chosen partitions come in table order, each once.
// Refusals are message boxes.
Result<EraseSelection> PrepareErase(const std::vector<std::string>& bootFiles,
                                    const EraseChoice& choice, LoadedImages& images,
                                    Reporter& reporter, RowSelector* selector = nullptr);

}  // namespace vz
