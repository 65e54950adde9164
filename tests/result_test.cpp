#include "velqor/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Result, ValueOrError_ReportsWhichItHolds) {
    velqor::Result<std::string> ok(std::string("value"));
    velqor::Result<std::string> bad(velqor::Error("boom"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "value");
    EXPECT_EQ(ok->size(), 5u);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "boom");
}

TEST(Result, Void_DefaultIsSuccessAndErrorKeepsItsText) {
    velqor::Result<void> ok;
    velqor::Result<void> bad(velqor::Error("no entropy"));
    EXPECT_TRUE(ok.has_value());
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "no entropy");
}

TEST(ResultDeathTest, Fatal_PrintsItsMessageAndAborts) {
    EXPECT_DEATH(velqor::Fatal("buffer too small"), "buffer too small");
}

}  // namespace
