/*
 * Checks SHA-256 in its one-shot and streaming forms, and HMAC-SHA-256 on top of it. The streaming
 * tests feed input with Write and read the digest with Sum, which must leave the running state
 * untouched so that more input can follow. Several of them reuse entries of the shared vector
 * table as expected results.
 */
#include "velqor/platform/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace {

using velqor::platform::HexEncode;
using velqor::platform::Sha256;
using velqor::test::AsBytes;

struct Vector {
    std::string input;
    const char* digest;
};

// Later tests refer to entries by position: index 0 must stay the empty input and index 1 "abc".
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, Digest_StandardVectors_Match) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(HexEncode(Sha256::Digest(AsBytes(v.input))), v.digest)
            << "input length " << v.input.size();
    }
}

TEST(Sha256, Write_AnySplitOfTheInput_GivesTheOneShotDigest) {
    for (const auto& v : kVectors) {
        const auto bytes = AsBytes(v.input);
        // The cuts include both ends, so one of the two writes may be empty. For "abc" they are 0,
        // 1, 1 and 3.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size()}) {
            // Only the empty input gets here, with cut 1; first() with a count above the size is
            // undefined behaviour.
            if (cut > bytes.size()) {
                continue;
            }
            Sha256 h;
            h.Write(bytes.first(cut));
            h.Write(bytes.subspan(cut));
            EXPECT_EQ(HexEncode(h.Sum()), v.digest) << "cut at " << cut;
        }
    }
}

TEST(Sha256, Sum_MidStream_DoesNotEndTheComputation) {
    Sha256 h;
    h.Write(AsBytes("a"));
    EXPECT_EQ(HexEncode(h.Sum()),
              "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    // A second Sum without new input gives the same digest again.
    EXPECT_EQ(HexEncode(h.Sum()),
              "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    // If Sum had left its padding in the state, adding "bc" to "a" would not give the digest of
    // "abc".
    h.Write(AsBytes("bc"));
    EXPECT_EQ(HexEncode(h.Sum()), kVectors[1].digest);
}

TEST(Sha256, SumIntoBuffer_MidStream_SameDigestAndComputationGoesOn) {
    Sha256 h;
    h.Write(AsBytes("a"));
    // Eight bytes longer than the digest, so that a write beyond byte 31 lands in the array where
    // it can be seen.
    std::array<std::uint8_t, 40> out{};
    h.Sum(out);
    EXPECT_EQ(HexEncode(std::span(out).first(32)),
              "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    EXPECT_EQ(out[32], 0);  // nothing written past the digest
    h.Write(AsBytes("bc"));
    h.Sum(out);
    EXPECT_EQ(HexEncode(std::span(out).first(32)), kVectors[1].digest);
}

TEST(Sha256, Reset_AfterInput_StartsAFreshComputation) {
    Sha256 h;
    h.Write(AsBytes("some earlier input"));
    // The next digest must be that of empty input, which shows that nothing written earlier
    // remains.
    h.Reset();
    EXPECT_EQ(HexEncode(h.Sum()), kVectors[0].digest);
    h.Write(AsBytes("abc"));
    EXPECT_EQ(HexEncode(h.Sum()), kVectors[1].digest);
}

// RFC 4231's test cases 1 and 2, a key of a whole block, and a MAC written in parts.
TEST(HmacSha256, Sum_StandardVectors_Match) {
    struct Case {
        velqor::Bytes key;
        // The pieces are written in order and form one message; the trailing space in "what do ya
        // want " belongs to it.
        std::vector<std::string_view> parts;
        std::string_view mac;
    };
    // 64 bytes is the block size of SHA-256, the longest key HMAC uses without hashing it first.
    // Shorter keys are filled up with zeros.
    velqor::Bytes block(64);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    const Case cases[] = {
        {velqor::Bytes(20, 0x0b),
         {"Hi There"},
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {velqor::Bytes{'J', 'e', 'f', 'e'},
         {"what do ya want ", "for nothing?"},
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {block, {"velqor"}, "bb927d73a1fa024cb85c1bd8870944107c099cc4c104e5e9e19c27dabcff5844"},
    };
    for (const auto& c : cases) {
        // A new object for each case, as the key is given at construction.
        velqor::platform::HmacSha256 mac(c.key);
        for (std::string_view p : c.parts) mac.Write(AsBytes(p));
        std::array<std::uint8_t, 32> out{};
        mac.Sum(out);
        EXPECT_EQ(HexEncode(out), c.mac);
    }
}

}  // namespace
