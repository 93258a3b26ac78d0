#include "protocol/error_line.h"

#include "catalogue/message_catalogue.h"

namespace vz {

std::string ErrorCodeLine(int code, const std::string& message) {
    return MsgF(397, code, message.c_str());
}

}  // namespace vz
