#pragma once

#include <string>
#include <utility>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// Posts line and answers the failure it tells: how a function that takes a Reporter fails
// with a single line.
inline Failure LogFailure(Reporter& reporter, Fault fault, std::string line) {
    reporter.Log(line);
    return Fail(fault, std::move(line));
}

}  // namespace vz
