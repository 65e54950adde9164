/*
 * Holds the version string that the library returns to the header's string and numeric macros.
 */
#include "velqor/version.h"

#include <gtest/gtest.h>

#include <string>

namespace velqor {
namespace {

TEST(Version, MacrosAndLibrary_TheProjectsVersion) {
    EXPECT_EQ(Version(), VELQOR_VERSION);
    EXPECT_EQ(std::string(VELQOR_VERSION_STRING), VELQOR_VERSION);
    // Joins the numbers with dots and no padding: 1, 2, 3 must give "1.2.3".
    EXPECT_EQ(std::to_string(VELQOR_VERSION_MAJOR) + "." + std::to_string(VELQOR_VERSION_MINOR) +
                  "." + std::to_string(VELQOR_VERSION_PATCH),
              VELQOR_VERSION);
}

}  // namespace
}  // namespace velqor
