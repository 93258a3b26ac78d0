#pragma once

#include <string>

#include "catalogue/message_id.h"
#include "common/result.h"

namespace vz {

// A device error as one log line: catalogue text 397 "错误码%d：%s" filled with the code and
// an already resolved message.
std::string ErrorCodeLine(int code, const std::string& message);

// The failure that line 397 tells: its text is ErrorCodeLine(code, text), message the catalogue
// line inside it (the one `text` was made from).
Failure ErrorCodeFailure(Fault fault, int code, MessageId message, const std::string& text);

// The failure of a device port that went away or failed under the steps: the port named, the
// system's reason in words (line 1130).
Failure PortFailure(const std::string& portName, int error);

}  // namespace vz
