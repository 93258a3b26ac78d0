/*
 * Checks that a Result holds either a value or a failure, and that a Status does the same without
 * a value. Half supplies both outcomes: 8 gives 4, while 7 is refused as odd with a fault and a
 * text.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vz {
namespace {

Result<int> Half(int n) {
    if (n % 2 != 0) return Fail(Fault::BadInput, "odd");
    return n / 2;
}

TEST(Result, CarriesTheValueOrTheFailure) {
    const Result<int> even = Half(8);
    ASSERT_TRUE(even.ok());
    EXPECT_EQ(*even, 4);

    const Result<int> odd = Half(7);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.fault(), Fault::BadInput);
    EXPECT_EQ(odd.failure().text, "odd");
    EXPECT_FALSE(Half(7).optional().has_value());
}

TEST(Result, MovesOnlyValuesOut) {
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
    // A unique_ptr cannot be copied, so value() must be called on an rvalue.
    const std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 3);
}

TEST(Status, DefaultIsSuccess) {
    const Status done;
    EXPECT_TRUE(done.ok());
    const Status stopped = Fail(Fault::Stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(FaultName(stopped.fault()), "stopped");
}

}  // namespace
}  // namespace vz
