/*
 * Checks hex encoding on a small table and then on all 256 byte values, which are parsed back two
 * digits at a time.
 */
#include "velqor/platform/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velqor::platform::HexEncode;

TEST(Hex, Encode_Bytes_GivesTwoLowercaseDigitsEach) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0a, 0xa0}, "0aa0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
        {{0xff, 0x00, 0xfe}, "ff00fe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexEncode(c.bytes), c.text);
    }
}

TEST(Hex, Encode_EveryByteValue_ReadsBackAsThatValue) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    const std::string text = HexEncode(all);
    // Must hold before the loop, because substr throws when its start lies past the end.
    ASSERT_EQ(text.size(), 512u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Byte i sits at characters 2i and 2i + 1; for i = 10 that is "0a".
        EXPECT_EQ(std::stoul(text.substr(2 * i, 2), nullptr, 16), i);
    }
    // stoul accepts uppercase digits too, so lowercase needs this separate check.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
