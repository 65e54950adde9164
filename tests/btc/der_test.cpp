#include "velqor/btc/der.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::platform::HexEncode;
using velqor::test::FromHex;

const std::string kR =
    "0201"
    "05";  // R = 5
const std::string kS =
    "0201"
    "07";  // S = 7

TEST(Der, IsStrictDerSignature_Table) {
    struct Case {
        std::string hex;  // with the hash-type byte
        bool strict;
    };
    const Case cases[] = {
        {"3006" + kR + kS + "01", true},
        {"3006" + kR + kS, false},         // no hash type
        {"3007" + kR + kS + "01", false},  // sequence length
        {"3106" + kR + kS + "01", false},  // tag
        {"3007"
         "020200"
         "05" +
             kS + "01",
         false},  // padded R
        {"3007"
         "020200"
         "85" +
             kS + "01",
         true},  // padding a top bit is needed
        {"3006"
         "020185" +
             kS + "01",
         false},  // negative R
        {"3005"
         "0200" +
             kS + "01",
         false},  // empty R
        {"3006" + kR +
             "020187"
             "01",
         false},  // negative S
        {"3006" + kR +
             "030107"
             "01",
         false},                             // S tag
        {"3006" + kR + kS + "0101", false},  // bytes after
    };
    for (const Case& c : cases) EXPECT_EQ(IsStrictDerSignature(FromHex(c.hex)), c.strict) << c.hex;
}

TEST(Der, ParseLaxDer_TakesWhatConsensusTakes) {
    struct Case {
        std::string hex;  // without the hash-type byte
        bool read;
        std::string r;  // last byte of R as read, "00" for a zeroed signature
    };
    const Case cases[] = {
        {"3006" + kR + kS, true, "05"},
        // Long-form lengths, padded integers, a wrong sequence length, bytes
        // after S: all read.
        {"3081ff"
         "02810105" +
             kS,
         true, "05"},
        {"3000"
         "0203000005" +
             kS + "aabb",
         true, "05"},
        {"308400000006" + kR + kS, true, "05"},
        // R of 33 bytes that are not zero-padded: does not fit, zeroed.
        {"3026"
         "022101" +
             std::string(64, '0') + kS,
         true, "00"},
        // R = n: not below the order, zeroed.
        {"3026"
         "0220" +
             HexEncode(kGroupOrder) + kS,
         true, "00"},
        // Lengths beyond the data, a missing tag.
        {"3006"
         "020905" +
             kS,
         false, ""},
        {"3006" + kR, false, ""},
        {"2006" + kR + kS, false, ""},
        {"", false, ""},
        {"3089"
         "0102030405060708" +
             kR + kS,
         false, ""},
    };
    for (const Case& c : cases) {
        EcdsaRS rs;
        ASSERT_EQ(ParseLaxDer(FromHex(c.hex), rs), c.read) << c.hex;
        if (c.read) {
            EXPECT_EQ(HexEncode(Bytes{rs.r[31]}), c.r) << c.hex;
        }
    }
}

TEST(Der, HasLowS_AtTheHalfOrder) {
    // S = n/2 (rounded down) is low, n/2 + 1 is high.
    auto with_s = [](std::array<std::uint8_t, 32> s) {
        return FromHex("3026" + kR + "0220" + HexEncode(s));
    };
    std::array<std::uint8_t, 32> half = kHalfOrderPlusOne;
    half[31] -= 1;
    EXPECT_TRUE(HasLowS(with_s(half)));
    EXPECT_FALSE(HasLowS(with_s(kHalfOrderPlusOne)));
    EXPECT_FALSE(HasLowS(FromHex("30")));
}

}  // namespace
