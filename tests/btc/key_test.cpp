/*
 * Checks how a signature is written as DER plus a hash type byte and how public keys are recovered
 * from it, with OpenSSL as the independent judge. SigOf turns raw R and S values into a signature,
 * which is then serialized or asked for a key under a recovery id from 0 to 3. Private keys and
 * digests are hashes of fixed texts, so they are the same on each run.
 */
#include "velqor/btc/key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/support/bytes.h"
#include "tests/support/openssl_ec.h"
#include "tests/support/openssl_ecdsa.h"
#include "tests/support/openssl_sha256.h"
#include "velqor/secp256k1/secp256k1.h"

namespace velqor::btc {
namespace {

namespace openssl_ecdsa = velqor::test::openssl_ecdsa;
using velqor::test::OpenSslSha256;
using velqor::test::openssl_ec::MulG;
using velqor::test::openssl_ec::Order;

btc::Signature SigOf(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    btc::Signature sig;
    sig.Signature.R.SetBytes(r);
    sig.Signature.S.SetBytes(s);
    return sig;
}

TEST(Key_SignatureBytes, SmallValues_GiveDerThenHashType) {
    btc::Signature sig = SigOf(Bytes{1}, Bytes{2});
    EXPECT_EQ(sig.HashType, 0);
    // The sequence length 0x06 covers two integers of 3 bytes each. The hash type follows outside
    // that length, so setting it to 0x41 changes the last byte alone.
    EXPECT_EQ(sig.Bytes(), (Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x00}));
    sig.HashType = 0x41;
    EXPECT_EQ(sig.Bytes(), (Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x41}));
}

TEST(Key_SignatureBytes, OracleSignatures_MatchOracleDerPlusZero) {
    const Bytes priv = OpenSslSha256("key test");
    for (const char* text : {"one", "two", "three", "four"}) {
        const auto [r, s] = openssl_ecdsa::Sign(priv, OpenSslSha256(text));
        Bytes expected = openssl_ecdsa::Der(r, s);
        expected.push_back(0);
        EXPECT_EQ(SigOf(r, s).Bytes(), expected) << text;
    }
}

TEST(Key_RecoverPublicKey, ParityIds_GiveTwoValidKeysOneOfThemTheSigner) {
    const Bytes priv = OpenSslSha256("recovery key");
    for (const char* text : {"alpha", "beta", "gamma"}) {
        SCOPED_TRACE(text);
        const Bytes hash = OpenSslSha256(text);
        const auto [r, s] = openssl_ecdsa::Sign(priv, hash);
        const btc::Signature sig = SigOf(r, s);
        std::optional<PublicKey> k0 = sig.RecoverPublicKey(hash, 0);
        std::optional<PublicKey> k1 = sig.RecoverPublicKey(hash, 1);
        ASSERT_TRUE(k0 && k1);
        const Bytes p0 = k0->XY.Bytes(true);
        const Bytes p1 = k1->XY.Bytes(true);
        // The two parities of the nonce point's y lead to different keys, and the signature
        // verifies under both. Verification alone therefore cannot name the signer; the comparison
        // with the key computed from the private key does.
        EXPECT_NE(p0, p1);
        EXPECT_TRUE(openssl_ecdsa::Verify(p0, hash, r, s));
        EXPECT_TRUE(openssl_ecdsa::Verify(p1, hash, r, s));
        const Bytes signer = MulG(priv, true);
        const bool first = p0 == signer;
        EXPECT_NE(first, p1 == signer);  // exactly one of the two
        // The uncompressed form names the same point.
        PublicKey& key = first ? *k0 : *k1;
        EXPECT_EQ(key.XY.Bytes(false), MulG(priv, false));
    }
}

TEST(Key_RecoverPublicKey, OutOfRangeValues_GiveNoKey) {
    const Bytes hash = OpenSslSha256("range");
    const auto [r, s] = openssl_ecdsa::Sign(OpenSslSha256("range key"), hash);
    const Bytes zero(32, 0);
    const Bytes n = Order();
    struct Case {
        const char* name;
        Bytes r;
        Bytes s;
        int recid;
    };
    // Bit 1 of the recovery id asks for R plus n as the x coordinate. That sum must stay below p,
    // which is only about 2^128 above n, so the R of an ordinary signature practically never
    // qualifies and ids 2 and 3 give no key.
    const Case cases[] = {
        {"R zero", zero, s, 0}, {"S zero", r, zero, 0},        {"R is n", n, s, 1},
        {"S is n", r, n, 1},    {"R plus n above p", r, s, 2}, {"R plus n above p, odd", r, s, 3},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SigOf(c.r, c.s).RecoverPublicKey(hash, c.recid).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace velqor::btc
