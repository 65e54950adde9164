/*
 * Checks the deterministic nonces of RFC 6979 and the ECDSA signatures made with them. FirstNonce
 * hashes a message, seeds a generator with key and digest, and takes its first candidate, which
 * must equal the published value. A second call on one generator covers the retry step, and the
 * last test follows a published nonce into a finished signature and its verification.
 */
#include "velqor/btc/rfc6979.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/sha256.h"

namespace {

using namespace velqor;
using velqor::platform::HexEncode;
using velqor::test::AsBytes;
using velqor::test::FromHex;

const std::string kOne = std::string(63, '0') + "1";
// The group order minus one is the largest valid private key, as kOne is the smallest, so the
// vectors cover both ends of the range.
const std::string kOrderMinusOne =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

std::string FirstNonce(std::string_view key_hex, std::string_view message) {
    const auto hash = platform::Sha256::Digest(AsBytes(message));
    btc::Rfc6979 nonces(FromHex(key_hex), hash);
    std::array<std::uint8_t, 32> k{};
    nonces.Next(k);
    return HexEncode(k);
}

// The secp256k1 nonces that wallets' test suites publish for RFC 6979 with
// SHA-256 (the digest is SHA-256 of the text).
TEST(Rfc6979, Next_PublishedNonces) {
    struct Case {
        std::string key;
        std::string_view message;
        std::string_view nonce;
    };
    const Case cases[] = {
        {kOne, "Satoshi Nakamoto",
         "8f8a276c19f4149656b280621e358cce24f5f52542772691ee69063b74f15d15"},
        {kOne, "All those moments will be lost in time, like tears in rain. Time to die...",
         "38aa22d72376b4dbc472e06c3ba403ee0a394da63fc58d88686c611aba98d6b3"},
        {kOrderMinusOne, "Satoshi Nakamoto",
         "33a19b60e25fb6f4435af53a3d42d493644827367e6453928554f43e49aa6f90"},
        {"f8b8af8ce3c7cca5e300d33939540c10d45ce001b8f252bfbc57ba0342904181", "Alan Turing",
         "525a82b70e67874398067543fd84c83d30c175fdc45fdeee082fe13b1d7cfdf1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstNonce(c.key, c.message), c.nonce) << c.message;
    }
}

// A candidate out of range is followed by K = HMAC_K(V || 0), V = HMAC_K(V)
// and a fresh V (section 3.2, step h.3).
TEST(Rfc6979, Next_AfterARefusedCandidate_FollowsTheRetryStep) {
    const auto hash = platform::Sha256::Digest(AsBytes("Satoshi Nakamoto"));
    btc::Rfc6979 nonces(FromHex(kOne), hash);
    std::array<std::uint8_t, 32> k{};
    nonces.Next(k);
    // Asking again stands for refusing the first candidate. The second value overwrites it in k,
    // and only that one is compared.
    nonces.Next(k);
    EXPECT_EQ(HexEncode(k), "f15fb763a6bcbbacbde0a6a9ae2a02482bd92f3e75a50b357bd551ddd771045e");
}

TEST(Rfc6979, EcdsaSignDeterministic_SameKeyAndDigest_SameSignature) {
    const auto hash = platform::Sha256::Digest(AsBytes("Satoshi Nakamoto"));
    const Bytes key = FromHex(kOne);
    // Zero is a valid recovery id, so starting at -1 lets the check below show that the call has
    // set it.
    int recid = -1;
    const auto a = btc::EcdsaSignDeterministic(key, hash, &recid);
    // Signing without the recovery id must not change the signature, so the two calls differ in
    // that argument as well.
    const auto b = btc::EcdsaSignDeterministic(key, hash);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Bytes(), b->Bytes());
    EXPECT_GE(recid, 0);
    // R is the x coordinate of the published nonce's point (the low-S form
    // of the published signature).
    EXPECT_EQ(HexEncode(a->Bytes()),
              "3045022100934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d802202442"
              "ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
    // The private key is 1, so the public key is the curve's generator itself, in compressed form.
    EXPECT_TRUE(btc::EcdsaVerify(FromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f281"
                                         "5b16f81798"),
                                 a->Bytes(), hash));
}

}  // namespace
