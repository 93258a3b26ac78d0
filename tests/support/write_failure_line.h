#pragma once

#include <cstdint>
#include <string>

#include "catalogue/message_catalogue.h"
#include "common/text.h"

namespace vz::test {

// Line 250 as a refused write posts it: the command's words filled in and the file named.
inline std::string WriteRefusedLine(const std::string& partition, std::uint32_t offset,
                                    std::uint32_t size, const std::string& file) {
    std::string text = Msg(msg::kWritePartitionFailedUnknown);
    const std::string placeholders = "[partition] [offset] [size]";
    text.replace(text.find(placeholders), placeholders.size(),
                 Format("%s 0x%08X 0x%X", partition.c_str(), offset, size));
    return MsgF(msg::kErrorCodeLine, 250,
                MsgF(msg::kFailedCommandFile, text.c_str(), file.c_str()).c_str());
}

}  // namespace vz::test
