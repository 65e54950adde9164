/*
 * Checks how script numbers become bytes and are read back, and how bytes count as true or false.
 * One table runs both directions, so writer and reader must agree on each value. A second gives
 * the reader padded and oversized input with the minimal rule on and off, and the last test covers
 * zeros of several lengths and signs.
 */
#include "velqor/btc/script_num.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::platform::HexEncode;
using velqor::test::FromHex;

TEST(ScriptNum, EncodingsBothWays) {
    struct Case {
        std::int64_t value;
        const char* hex;
    };
    // The top bit of the last byte is the sign: 127 fits in 7f, but 128 would set that bit, so it
    // takes a second byte as 8000, and -128 is 8080.
    const Case cases[] = {
        {0, ""},
        {1, "01"},
        {-1, "81"},
        {127, "7f"},
        {128, "8000"},
        {-128, "8080"},
        {255, "ff00"},
        {256, "0001"},
        {-255, "ff80"},
        {32767, "ff7f"},
        {32768, "008000"},
        {2147483647, "ffffff7f"},
        {-2147483647, "ffffffff"},
        {2147483648, "0000008000"},
        {-2147483648, "0000008080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexEncode(ScriptNumBytes(c.value)), c.hex) << c.value;
        std::int64_t back = 0;
        ASSERT_TRUE(ReadScriptNum(FromHex(c.hex), true, kLockTimeNumSize, back)) << c.hex;
        EXPECT_EQ(back, c.value) << c.hex;
    }
}

TEST(ScriptNum, ReadScriptNum_SizeAndMinimality) {
    struct Case {
        const char* hex;
        bool minimal;
        std::size_t max;
        bool ok;
        std::int64_t value;
    };
    // ff00 is minimal because ff alone would read as -127, while 0100 could be just 01. The value
    // in a refused row is filler and is not compared.
    const Case cases[] = {
        {"00", false, 4, true, 0},          {"00", true, 4, false, 0},
        {"80", false, 4, true, 0},          {"80", true, 4, false, 0},
        {"0100", false, 4, true, 1},        {"0100", true, 4, false, 0},
        {"ff00", true, 4, true, 255},       {"0180", false, 4, true, -1},
        {"0180", true, 4, false, 0},        {"ffffffff", true, 4, true, -2147483647},
        {"0000000001", false, 4, false, 0}, {"0000000001", false, 5, true, 4294967296},
    };
    for (const Case& c : cases) {
        std::int64_t v = 0;
        EXPECT_EQ(ReadScriptNum(FromHex(c.hex), c.minimal, c.max, v), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.hex;
        }
    }
}

TEST(ScriptNum, CastToBool_NegativeZeroIsFalse) {
    for (const char* f : {"", "00", "0000", "80", "000080"})
        EXPECT_FALSE(CastToBool(FromHex(f))) << f;
    // The split literal is one string, 008000: its 80 is not in the last byte, so it is no sign
    // bit and the number is not zero.
    for (const char* t : {"01",
                          "0080"
                          "00",
                          "8000", "000001", "81"}) {
        EXPECT_TRUE(CastToBool(FromHex(t))) << t;
    }
}

}  // namespace
