/*
 * Checks that Error::full_text joins causes with ": ", outermost first, and that Result holds
 * either a value or an Error, with ok() telling which.
 */
#include <gtest/gtest.h>

#include "util/error.h"

namespace tolvan {
namespace {

TEST(Error, FullTextJoinsCausesOutermostFirst) {
    Error e("cannot save meeting");
    e.caused_by(Error("write failed").caused_by("No space left on device"));
    EXPECT_EQ(e.message(), "cannot save meeting");
    EXPECT_EQ(e.full_text(), "cannot save meeting: write failed: No space left on device");
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    Result<int> bad = Error("nope");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "nope");
    Result<void> fine = ok();
    Result<void> broken = Error("x");
    EXPECT_TRUE(fine.ok());
    EXPECT_FALSE(broken.ok());
}

}  // namespace
}  // namespace tolvan
