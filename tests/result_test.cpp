/*
 * Checks that reading the value of a failed Result throws an exception carrying the original
 * error, and that an error built from text alone gets the malformed kind.
 */
#include "velqor/result.h"

#include <gtest/gtest.h>

namespace velqor {
namespace {

TEST(Result, ValueOfFailedResult_ThrowsWithTheErrorsTextAndKind) {
    Result<int> failed = Error(ErrorKind::Invalid, "BAD signature");
    try {
        (void)*failed;
        FAIL() << "no exception";
    } catch (const BadResultAccess& e) {
        EXPECT_EQ(e.error().message(), "BAD signature");
        EXPECT_EQ(e.error().kind(), ErrorKind::Invalid);
        // Searched rather than compared, so what() may add words around the error's text.
        EXPECT_NE(std::string(e.what()).find("BAD signature"), std::string::npos);
    }
}

TEST(Result, ErrorWithoutKind_IsMalformedInput) {
    EXPECT_EQ(Error("Decodeb58 failed").kind(), ErrorKind::Malformed);
}

}  // namespace
}  // namespace velqor
