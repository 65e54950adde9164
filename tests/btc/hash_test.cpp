#include "velqor/btc/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace {

using velqor::Bytes;
using velqor::btc::HashFromMessage;
using velqor::btc::RimpHash;
using velqor::btc::Sha2Sum;
using velqor::btc::ShaHash;
using velqor::btc::WriteVlen;
using velqor::platform::HexEncode;
using velqor::test::AsBytes;
using velqor::test::FromHex;

// SHA-256(SHA-256("")) and SHA-256(SHA-256("hello")).
constexpr const char* kDoubleEmpty =
    "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456";
constexpr const char* kDoubleHello =
    "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50";

// The SEC 1 forms of the generator G, the public key of private key 1.
constexpr const char* kGCompressed =
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kGUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

TEST(Hash, Sha2Sum_KnownInputs_GiveTheDoubleDigest) {
    EXPECT_EQ(HexEncode(Sha2Sum({})), kDoubleEmpty);
    EXPECT_EQ(HexEncode(Sha2Sum(AsBytes("hello"))), kDoubleHello);
}

TEST(Hash, ShaHash_FourByteBuffer_GetsTheFirstFourBytes) {
    std::array<std::uint8_t, 4> out{};
    ShaHash(AsBytes("hello"), out);
    EXPECT_EQ(HexEncode(out), "9595c9df");
}

TEST(Hash, ShaHash_LongerBuffer_OnlyTheFirst32BytesChange) {
    std::array<std::uint8_t, 40> out{};
    out.fill(0xee);
    ShaHash(AsBytes("hello"), out);
    EXPECT_EQ(HexEncode(std::span(out).first(32)), kDoubleHello);
    EXPECT_EQ(HexEncode(std::span(out).subspan(32)), "eeeeeeeeeeeeeeee");
}

TEST(Hash, ShaHash_BufferHoldingItsOwnInput_HashesTheWholeInputFirst) {
    std::array<std::uint8_t, 256> buf{};
    for (std::size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::array<std::uint8_t, 256> before = buf;
    ShaHash(buf, buf);
    const auto expected = Sha2Sum(before);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin()));
    EXPECT_TRUE(std::equal(buf.begin() + 32, buf.end(), before.begin() + 32));
}

TEST(Hash, RimpHash_PublicKeysOfG_GiveTheirKnownKeyHashes) {
    struct Case {
        const char* pubkey;
        const char* hash160;
    };
    const Case cases[] = {
        {kGCompressed, "751e76e8199196d454941c45d1b3a323f1433bd6"},
        {kGUncompressed, "91b24bf9f5288532960ac687abb035127b1d28a5"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 20> out{};
        RimpHash(FromHex(c.pubkey), out);
        EXPECT_EQ(HexEncode(out), c.hash160);
    }
}

TEST(Hash, RimpHash_ShortBuffer_GetsTheFirstBytesOnly) {
    std::array<std::uint8_t, 12> out{};
    out.fill(0xee);
    RimpHash(FromHex(kGCompressed), std::span(out).first(8));
    EXPECT_EQ(HexEncode(out), "751e76e8199196d4eeeeeeee");
}

TEST(Hash, WriteVlen_EachRangeAndBoundary_GivesItsBytes) {
    struct Case {
        std::uint64_t value;
        const char* bytes;
    };
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {252, "fc"},
        {253, "fdfd00"},
        {254, "fdfe00"},
        {0x1234, "fd3412"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {0x12345678, "fe78563412"},
        {4294967295, "feffffffff"},
        {4294967296, "ff0000000001000000"},
        {0x0102030405060708, "ff0807060504030201"},
        {UINT64_MAX, "ffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        Bytes sink;
        WriteVlen(sink, c.value);
        EXPECT_EQ(HexEncode(sink), c.bytes) << c.value;
    }
}

TEST(Hash, WriteVlen_NonEmptySink_AppendsAfterTheExistingBytes) {
    Bytes sink{0xaa, 0xbb};
    WriteVlen(sink, 253);
    EXPECT_EQ(HexEncode(sink), "aabbfdfd00");
}

// The signed-message layout written out byte by byte: 0x18, the magic text,
// the message length bytes as given, the message.
Bytes MessageLayout(std::string_view length_hex, std::string_view msg) {
    const std::string magic = "Bitcoin Signed Message:\n";
    std::string b = "\x18" + magic;
    for (std::uint8_t x : FromHex(length_hex)) {
        b.push_back(static_cast<char>(x));
    }
    b += msg;
    return Bytes(b.begin(), b.end());
}

TEST(Hash, HashFromMessage_EmptyMessage_IsTheDoubleDigestOf26Bytes) {
    const Bytes layout = MessageLayout("00", "");
    ASSERT_EQ(layout.size(), 26u);
    std::array<std::uint8_t, 32> out{};
    HashFromMessage({}, out);
    EXPECT_EQ(HexEncode(out), "80e795d4a4caadd7047af389d9f7f220562feb6196032e2131e10563352c4bcc");
    EXPECT_EQ(out, Sha2Sum(layout));
}

TEST(Hash, HashFromMessage_253ByteMessage_HasThreeLengthBytes) {
    const std::string msg(253, 'm');
    std::array<std::uint8_t, 32> out{};
    HashFromMessage(AsBytes(msg), out);
    EXPECT_EQ(out, Sha2Sum(MessageLayout("fdfd00", msg)));
    EXPECT_NE(out, Sha2Sum(MessageLayout("fd", msg)));
}

TEST(Hash, HashFromMessage_CarriageReturn_IsHashedWithTheMessage) {
    std::array<std::uint8_t, 32> crlf{};
    std::array<std::uint8_t, 32> lf{};
    HashFromMessage(AsBytes("one\r\ntwo"), crlf);
    HashFromMessage(AsBytes("one\ntwo"), lf);
    EXPECT_EQ(crlf, Sha2Sum(MessageLayout("08", "one\r\ntwo")));
    EXPECT_EQ(lf, Sha2Sum(MessageLayout("07", "one\ntwo")));
    EXPECT_NE(crlf, lf);
}

TEST(Hash, HashFromMessage_ShortOut_GetsTheFirstBytesOnly) {
    std::array<std::uint8_t, 32> full{};
    std::array<std::uint8_t, 20> part{};
    part.fill(0xee);
    HashFromMessage(AsBytes("hi"), full);
    HashFromMessage(AsBytes("hi"), std::span(part).first(16));
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 16, full.begin()));
    EXPECT_EQ(HexEncode(std::span(part).subspan(16)), "eeeeeeee");
}

}  // namespace
