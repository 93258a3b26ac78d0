#pragma once

#include <string>

namespace vz {

// A device error as one log line: catalogue text 397 "错误码%d：%s" filled with the code and
// an already resolved message.
std::string ErrorCodeLine(int code, const std::string& message);

}  // namespace vz
