/*
 * Checks the Base64 encoder and decoder in both directions against outside references: fixed
 * vectors, OpenSSL's encoder on random data, and handwritten texts with known outcomes. Decoding
 * returns a result object, so each test asserts success or failure before it reads the value or
 * the error. The failure table compares the whole message, which makes the reported byte offset
 * part of the tested behaviour.
 */
#include "velqor/platform/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velqor::Bytes;
using velqor::platform::Base64Decode;
using velqor::platform::Base64Encode;

// A C string passed here ends at its first NUL, since it becomes a string_view first. That is
// enough for the plain texts in these tables, which contain none.
Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct Rfc4648Case {
    const char* plain;
    const char* encoded;
};

// The test vectors of RFC 4648.
const Rfc4648Case kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Encode_Rfc4648Vectors_Match) {
    for (const auto& c : kRfc4648) {
        EXPECT_EQ(Base64Encode(ToBytes(c.plain)), c.encoded);
    }
}

TEST(Base64, Decode_Rfc4648Vectors_Match) {
    for (const auto& c : kRfc4648) {
        const auto r = Base64Decode(c.encoded);
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a successful result. ASSERT leaves the test at once, which keeps *r below from being
        // reached without a value.
        ASSERT_TRUE(r) << c.encoded << ": " << r.error().message();
        EXPECT_EQ(*r, ToBytes(c.plain)) << c.encoded;
    }
}

TEST(Base64, EncodeDecode_RandomBytes_AgreeWithOpenSsl) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(4648);
    // Starting at 0 covers empty input, and consecutive lengths pass through all three remainders
    // modulo 3, hence every amount of padding.
    for (std::size_t len = 0; len < 200; ++len) {
        Bytes data(len);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        // Each started group of 3 bytes becomes 4 characters, and OpenSSL adds a terminating NUL,
        // hence the extra 1. For len 4 this is 4 * 2 + 1 = 9.
        std::string oracle(4 * ((len + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(oracle.data()), data.data(),
                                      static_cast<int>(len));
        // The returned count leaves out the NUL, so this cuts it off; otherwise the comparison
        // would fail on the extra character.
        oracle.resize(static_cast<std::size_t>(n));

        const std::string text = Base64Encode(data);
        EXPECT_EQ(text, oracle) << "length " << len;
        const auto back = Base64Decode(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, data) << "length " << len;
    }
}

TEST(Base64, Decode_LineBreaksAnywhere_AreSkipped) {
    struct Case {
        std::string_view text;
        const char* plain;
    };
    // Breaks stand alone, between groups, inside a group and between two padding characters. The
    // fourth text reduces to "Zg==" once they are skipped.
    const Case cases[] = {
        {"\r\n", ""},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"\nZ\rm\n9\r\nv", "foo"},
        {"Z\ng\r=\n=\r\n", "f"},
        {"Zm8\r\n=", "fo"},
        {"\r\n\r\nZm9vYg==\n\n", "foob"},
    };
    for (const auto& c : cases) {
        const auto r = Base64Decode(c.text);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, ToBytes(c.plain));
    }
}

// In "Zh==", Z is 25 and h is 33, or 011001 100001. The first eight bits are 0x66, "f", and the
// remaining 0001 is discarded. The canonical "Zg==" has 0000 there.
TEST(Base64, Decode_NonZeroBitsInTheLastCharacter_AreAccepted) {
    // "Zh==" and "Zm9=" carry set bits below the last whole byte; they are dropped.
    const auto f = Base64Decode("Zh==");
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, ToBytes("f"));
    const auto fo = Base64Decode("Zm9=");
    ASSERT_TRUE(fo);
    EXPECT_EQ(*fo, ToBytes("fo"));
}

TEST(Base64, Decode_BadText_ReportsTheOffsetOfTheFault) {
    struct Case {
        // A view with an explicit length, built by the sv suffix, because one text holds a NUL
        // that would end a C string early.
        std::string_view text;
        // A misplaced character is reported at its own index, but a single padding character
        // without its partner at the index of that padding. Text that ends inside a group is
        // reported at the group's first character: "Zm9v\r\nZm" gives 6, as the two line break
        // bytes count.
        std::size_t offset;
        const char* why;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"Zm9v!"sv, 4, "character outside the alphabet"},
        {"Zm 9v"sv, 2, "blank"},
        {"Zm9v-_"sv, 4, "URL-safe alphabet"},
        {"Zm\x00v"sv, 2, "NUL byte"},
        {"Zm9\x80"sv, 3, "byte above 0x7f"},
        {"\r\nZm9v\r\n!"sv, 8, "line breaks before the fault are counted"},
        {"=Zg="sv, 0, "padding in the first place of a group"},
        {"Z==="sv, 1, "padding in the second place of a group"},
        {"Zm9v=AAA"sv, 4, "padding at the start of a later group"},
        {"Zg=a"sv, 2, "single padding after two characters"},
        {"Zg=\r\na"sv, 2, "single padding, line break, then a character"},
        {"Zg==Zg=="sv, 4, "character after the padding"},
        {"Zm8=x"sv, 4, "character after one padding character"},
        {"Zg==\r\nZ"sv, 6, "character after padding and a line break"},
        {"Zg==="sv, 4, "third padding character"},
        {"Z"sv, 0, "text ends after one character"},
        {"Zm9"sv, 0, "text ends after three characters"},
        {"Zm9vZm"sv, 4, "text ends inside the second group"},
        {"Zg="sv, 0, "text ends after a single padding character"},
        {"Zg=\r\n"sv, 0, "text ends after a single padding and a line break"},
        {"Zm9v\r\nZm"sv, 6, "the group began after a line break"},
        {"Zm\r\n9"sv, 0, "a line break inside the unfinished group"},
    };
    for (const auto& c : cases) {
        const auto r = Base64Decode(c.text);
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().message(),
                  "illegal base64 data at input byte " + std::to_string(c.offset))
            << c.why;
    }
}

}  // namespace
