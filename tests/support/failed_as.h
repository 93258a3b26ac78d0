#pragma once

#include <gtest/gtest.h>

#include "common/result.h"

namespace vz::test {

// A failure of exactly this kind; says which kind came, or that the call succeeded.
template <typename T>
::testing::AssertionResult FailedAs(const Result<T>& result, Fault fault) {
    if (result.ok()) return ::testing::AssertionFailure() << "succeeded";
    if (result.fault() != fault) {
        return ::testing::AssertionFailure()
               << "failed as " << FaultName(result.fault()) << ", not " << FaultName(fault);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vz::test
