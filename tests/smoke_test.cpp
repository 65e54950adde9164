#include <gtest/gtest.h>

#include "velqor/result.h"

TEST(Result_Construction_HoldsValueOrError, Both) {
    velqor::Result<int> ok(3);
    velqor::Result<int> bad(velqor::Error("boom"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "boom");
}
