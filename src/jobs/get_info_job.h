#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "formats/boot_file_list.h"
#include "formats/loaded_images.h"
#include "protocol/session_context.h"

namespace vz {

// The get-information Start checks that follow the front end's own (a session running, 221):
// a query chosen (255; leading blanks do not count), a list with rows (223, listRows counts
// them, checked or not), then the checked boot files checked and loaded (LoadListedBootFiles
// with the get-information rules, offending rows through selector). Refusals are message
// boxes.
Result<GetInfoRequest> PrepareGetInfo(std::string_view command, std::size_t listRows,
                                      const std::vector<std::string>& bootFiles,
                                      LoadedImages& images, Reporter& reporter,
                                      RowSelector* selector = nullptr);

}  // namespace vz
