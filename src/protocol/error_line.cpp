#include "protocol/error_line.h"

#include "catalogue/message_catalogue.h"

namespace vz {

std::string ErrorCodeLine(int code, const std::string& message) {
    return MsgF(msg::kErrorCodeLine, code, message.c_str());
}

}  // namespace vz
