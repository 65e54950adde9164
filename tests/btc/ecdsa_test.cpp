/*
 * Tests ECDSA signing, verification and key recovery against OpenSSL and GMP, which act as
 * independent oracles. Signing is checked by predicting the nonce: a replaced random source makes
 * its input known, and R then follows from the nonce alone. Verification is checked for its
 * result, for its call counter and for the EC_Verify hook, which takes the place of the engine
 * when set. The last tests compare the shortcut for recovered keys with full verification over a
 * grid of edge values. The hook, the random source and the counter are global state, so tests
 * measure the counter as a difference and the fixture resets the other two.
 */
#include "velqor/btc/ecdsa.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "tests/support/openssl_ecdsa.h"
#include "tests/support/openssl_sha256.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/secp256k1.h"

namespace velqor::btc {
namespace {

namespace openssl_ecdsa = velqor::test::openssl_ecdsa;

using velqor::test::FromBytes;
using velqor::test::OpenSslSha256;
using velqor::test::openssl_ec::MulG;
using velqor::test::openssl_ec::Order;

// The R of a signature made with the nonce k: x(k*G) modulo n.
Bytes NonceR(std::span<const std::uint8_t> k) {
    // The uncompressed point is 65 bytes: a tag byte, x, then y. Hence x is the 32 bytes from
    // offset 1.
    const Bytes point = MulG(k, false);
    // x is below p, which is larger than n, so the reduction is needed for the rare x between
    // them. Be32 restores leading zeros.
    return velqor::test::Be32(FromBytes(std::span(point).subspan(1, 32)) % FromBytes(Order()));
}

// Restores the leading zero bytes that a number's byte form may leave out, so that a 31-byte R
// compares equal to its 32-byte form. The input must not exceed 32 bytes: the subtraction is
// unsigned and would wrap.
Bytes Pad32(const Bytes& b) {
    Bytes out(32 - b.size(), 0);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Restores the hook and the random source that a test replaces.
class EcdsaTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too. The lambdas that tests install capture locals by reference,
    // so one left in place would refer to variables that no longer exist.
    void TearDown() override {
        EC_Verify = nullptr;
        platform::RandomSource = nullptr;
    }
};

// Hashing a fixed text gives 32 bytes that are the same on each run, so failures can be repeated.
const Bytes kPriv = OpenSslSha256("ecdsa test key");
const Bytes kHash = OpenSslSha256("a digest to sign");

TEST_F(EcdsaTest, EcdsaSign_Digest_GivesLowSSignatureThatOracleAccepts) {
    Result<secp256k1::Signature> sig = EcdsaSign(kPriv, kHash);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_GE(sig->S.Int, 1);
    // The half order itself still counts as low, so the bound is inclusive.
    EXPECT_LE(sig->S.Int, secp256k1::TheCurve().HalfOrder.Int);
    EXPECT_TRUE(openssl_ecdsa::Verify(MulG(kPriv, true), kHash, sig->R.Bytes(), sig->S.Bytes()));
}

// The nonce takes in fresh random bytes on each call, so R differs although key and digest are
// equal.
TEST_F(EcdsaTest, EcdsaSign_SameDigestTwice_GivesDifferentRBothValid) {
    Result<secp256k1::Signature> a = EcdsaSign(kPriv, kHash);
    Result<secp256k1::Signature> b = EcdsaSign(kPriv, kHash);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->R.Int, b->R.Int);
    const Bytes pub = MulG(kPriv, false);
    EXPECT_TRUE(openssl_ecdsa::Verify(pub, kHash, a->R.Bytes(), a->S.Bytes()));
    EXPECT_TRUE(openssl_ecdsa::Verify(pub, kHash, b->R.Bytes(), b->S.Bytes()));
}

TEST_F(EcdsaTest, EcdsaSign_FixedRandomBlock_NonceIsHashOfKeyDigestAndBlock) {
    std::vector<std::size_t> reads;
    platform::RandomSource = [&](std::span<std::uint8_t> buf) -> Result<void> {
        reads.push_back(buf.size());
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return {};
    };
    Result<secp256k1::Signature> sig = EcdsaSign(kPriv, kHash);
    ASSERT_TRUE(sig);
    // One read of exactly 32 bytes: a second read, or one of another size, would change what the
    // nonce is hashed from.
    ASSERT_EQ(reads, std::vector<std::size_t>{32});

    // Rebuilds the nonce input as key, digest, block, in that order, using the same byte pattern
    // as the fake source. The pattern ends at 31 * 7 + 1 = 218, so no byte wraps.
    Bytes fed = kPriv;
    fed.insert(fed.end(), kHash.begin(), kHash.end());
    for (std::uint8_t i = 0; i < 32; ++i) fed.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const auto nonce = OpenSslSha256(fed);
    // R is enough to identify the nonce. Replacing S by n - S to make it low leaves R as it is.
    EXPECT_EQ(Pad32(sig->R.Bytes()), NonceR(nonce));
}

// A failed read doesn't fail the signature: the block stays zero and the nonce then depends on key
// and digest alone. The source is asked once and not retried.
TEST_F(EcdsaTest, EcdsaSign_FailingRandomSource_SignsWithNonceFromKeyDigestAndZeroBlock) {
    int reads = 0;
    platform::RandomSource = [&](std::span<std::uint8_t>) -> Result<void> {
        ++reads;
        return Error("random source down");
    };
    Result<secp256k1::Signature> sig = EcdsaSign(kPriv, kHash);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(openssl_ecdsa::Verify(MulG(kPriv, true), kHash, sig->R.Bytes(), sig->S.Bytes()));
    Bytes fed = kPriv;
    fed.insert(fed.end(), kHash.begin(), kHash.end());
    fed.insert(fed.end(), 32, 0);
    EXPECT_EQ(Pad32(sig->R.Bytes()), NonceR(OpenSslSha256(fed)));
}

TEST_F(EcdsaTest, EcdsaSign_ZeroKeyAndZeroDigest_FailsWithSignError) {
    // S = k^-1 (R*0 + 0) = 0, which the engine refuses.
    const Bytes zero(32, 0);
    Result<secp256k1::Signature> sig = EcdsaSign(zero, zero);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), "ESCDS Sign error()");
}

TEST_F(EcdsaTest, EcdsaSign_KeyThatIsZeroModuloN_FailsWithSignErrorInBothForms) {
    // Such a key has no public key, so no signature made with it could verify.
    const Bytes n = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                     0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    // Three spellings of zero modulo n: 32 zero bytes, the order itself, and an empty key, which
    // has no digits at all.
    for (const Bytes& key : {Bytes(32, 0), n, Bytes{}}) {
        for (const auto sign : {&EcdsaSign, &EcdsaSignDeterministic}) {
            // Default arguments don't apply through a function pointer, so the recovery id pointer
            // is passed explicitly. Both functions must keep the same signature for this loop to
            // compile.
            Result<secp256k1::Signature> sig = sign(key, kHash, nullptr);
            ASSERT_FALSE(sig);
            EXPECT_EQ(sig.error().message(), "ESCDS Sign error()");
        }
    }
}

TEST_F(EcdsaTest, EcdsaSignDeterministic_KeyOrDigestNot32Bytes_FailsInsteadOfStopping) {
    const Bytes short_key(kPriv.begin() + 1, kPriv.end());
    const Bytes long_digest = [&] {
        Bytes d = kHash;
        d.push_back(0);
        return d;
    }();
    // Each pair has one wrong length, 31 bytes for the key or 33 for the digest, so a refusal can
    // be put down to that argument.
    for (const auto& [key, digest] : {std::pair{short_key, kHash}, std::pair{kPriv, long_digest}}) {
        Result<secp256k1::Signature> sig = EcdsaSignDeterministic(key, digest);
        ASSERT_FALSE(sig);
        EXPECT_EQ(sig.error().message(), "ESCDS Sign error()");
    }
}

TEST_F(EcdsaTest, EcdsaVerify_OracleSignature_IsValidOnlyForItsDigestAndKey) {
    const auto [r, s] = openssl_ecdsa::Sign(kPriv, kHash);
    Bytes der = openssl_ecdsa::Der(r, s);
    const Bytes pub = MulG(kPriv, true);
    EXPECT_TRUE(EcdsaVerify(pub, der, kHash));
    // The compressed and uncompressed forms of a key must give the same answer.
    EXPECT_TRUE(EcdsaVerify(MulG(kPriv, false), der, kHash));
    der.push_back(0x01);  // a hash-type byte after the DER form is allowed
    EXPECT_TRUE(EcdsaVerify(pub, der, kHash));
    EXPECT_FALSE(EcdsaVerify(pub, der, OpenSslSha256("another digest")));
    EXPECT_FALSE(EcdsaVerify(MulG(OpenSslSha256("other key"), true), der, kHash));
}

TEST_F(EcdsaTest, EcdsaVerify_EmptyKeyOrSignature_FalseWithoutHookAndCounted) {
    int hook_calls = 0;
    // Returns true, so a call that slipped through would show in the result as well as in the
    // count.
    EC_Verify = [&](auto, auto, auto) {
        ++hook_calls;
        return true;
    };
    // The content is irrelevant: what matters is that it isn't empty.
    const Bytes some(33, 0x02);
    const Bytes none;
    // Holds references, so the two byte strings above have to outlive the table.
    struct Case {
        const Bytes& kd;
        const Bytes& sd;
    };
    const Case cases[] = {{none, some}, {some, none}, {none, none}};
    for (const Case& c : cases) {
        const std::uint64_t before = ecdsaVerifyCnt.load();
        EXPECT_FALSE(EcdsaVerify(c.kd, c.sd, kHash));
        // An early refusal counts as a verification, even though neither hook nor engine is
        // reached.
        EXPECT_EQ(ecdsaVerifyCnt.load(), before + 1);
    }
    EXPECT_EQ(hook_calls, 0);
}

TEST_F(EcdsaTest, EcdsaVerify_HookSet_ReplacesEngineAndSeesArguments) {
    const auto [r, s] = openssl_ecdsa::Sign(kPriv, kHash);
    const Bytes der = openssl_ecdsa::Der(r, s);
    const Bytes pub = MulG(kPriv, true);

    Bytes seen_kd, seen_sd, seen_hash;
    EC_Verify = [&](std::span<const std::uint8_t> kd, std::span<const std::uint8_t> sd,
                    std::span<const std::uint8_t> hash) {
        seen_kd.assign(kd.begin(), kd.end());
        seen_sd.assign(sd.begin(), sd.end());
        seen_hash.assign(hash.begin(), hash.end());
        return false;
    };
    const std::uint64_t before = ecdsaVerifyCnt.load();
    EXPECT_FALSE(EcdsaVerify(pub, der, kHash));  // the engine would say true
    EXPECT_EQ(seen_kd, pub);
    EXPECT_EQ(seen_sd, der);
    EXPECT_EQ(seen_hash, kHash);

    EC_Verify = [](auto, auto, auto) { return true; };
    EXPECT_TRUE(EcdsaVerify(Bytes{0x01}, Bytes{0x02}, Bytes{}));  // the engine would say false
    // Two calls since the counter was read: a call answered by the hook is counted like one
    // answered by the engine.
    EXPECT_EQ(ecdsaVerifyCnt.load(), before + 2);

    // Clearing the hook brings the engine back, and the same arguments verify again.
    EC_Verify = nullptr;
    EXPECT_TRUE(EcdsaVerify(pub, der, kHash));
}

TEST_F(EcdsaTest, EcdsaSign_RecoveryIdAskedFor_RebuildsTheSignersKey) {
    const Bytes pub = MulG(kPriv, true);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const Bytes hash = OpenSslSha256("digest " + std::to_string(i));
        // Starts outside the valid range, so an id that was never written fails the check below.
        int recid = -1;
        Result<secp256k1::Signature> rs = EcdsaSign(kPriv, hash, &recid);
        ASSERT_TRUE(rs) << rs.error().message();
        ASSERT_GE(recid, 0);
        ASSERT_LE(recid, 3);
        Signature sig;
        sig.Signature = *rs;
        std::optional<PublicKey> key = sig.RecoverPublicKey(hash, recid);
        ASSERT_TRUE(key.has_value());
        // The low bit of the id is the parity of the nonce point's y. If S is negated to make it
        // low, that parity flips, and an id that didn't follow would rebuild another key. Sixteen
        // digests make it very likely that both parities occur.
        EXPECT_EQ(key->XY.Bytes(true), pub);
    }
}

// R, S and digest values at the edges of what recovery accepts, beside random
// ones: 1, small values whose x = R + n still lies below p (ids 2 and 3), the
// largest such, both sides of n / 2, n - 1; and the refused 0, n, 2^256 - 1.
std::vector<mpz_class> EdgeScalars(bool for_r) {
    const mpz_class n = secp256k1::TheCurve().Order.Int;
    const mpz_class p = secp256k1::TheCurve().p.Int;
    const mpz_class half = secp256k1::TheCurve().HalfOrder.Int;
    std::vector<mpz_class> v = {1, half, half + 1, n - 1, 0, n, velqor::test::Pow2(256) - 1};
    if (for_r) {
        // These are small enough that adding n stays below p, so ids 2 and 3 can have a point to
        // work with. Not each x lies on the curve, hence several candidates.
        for (unsigned long x : {2ul, 3ul, 0x123ul, 0xfedcbaul}) v.push_back(x);
        // The largest R that fits: R + n is then p - 1.
        v.push_back(p - n - 1);
        v.push_back(p - n - 2);
    }
    for (int i = 0; i < 2; ++i) {
        v.push_back(FromBytes(OpenSslSha256((for_r ? "r " : "s ") + std::to_string(i))) % n);
    }
    return v;
}

TEST_F(EcdsaTest, EcdsaVerifyRecovered_DefaultEngine_AgreesWithFullVerificationWhereRecoveryWorks) {
    const mpz_class n = secp256k1::TheCurve().Order.Int;
    // Digests around n test the reduction: n acts as 0 and n + 1 as 1, and both must be treated
    // alike by recovery and by verification.
    const std::vector<Bytes> digests = {
        Bytes(32, 0),
        velqor::test::Be32(1),
        velqor::test::Be32(n - 1),
        velqor::test::Be32(n),
        velqor::test::Be32(n + 1),
        Bytes(32, 0xff),
        kHash,
    };
    int recovered[4] = {0, 0, 0, 0};
    for (const mpz_class& r : EdgeScalars(true)) {
        for (const mpz_class& s : EdgeScalars(false)) {
            Signature sig;
            sig.Signature.R = velqor::test::Num(r);
            sig.Signature.S = velqor::test::Num(s);
            const bool in_range = r >= 1 && r < n && s >= 1 && s < n;
            for (const Bytes& hash : digests) {
                for (int recid = 0; recid <= 3; ++recid) {
                    std::optional<PublicKey> key = sig.RecoverPublicKey(hash, recid);
                    // S = 0 mod n and R >= n never come through recovery.
                    if (!in_range) {
                        EXPECT_FALSE(key.has_value());
                    }
                    // No key is a normal outcome for values in range too, for example when R + n
                    // reaches p or x isn't on the curve.
                    if (!key) continue;
                    // Counts successes per id, so that the test can't pass by skipping one of them
                    // throughout.
                    ++recovered[recid];
                    for (bool compressed : {true, false}) {
                        SCOPED_TRACE(::testing::Message() << "R " << r << " S " << s << " e "
                                                          << FromBytes(hash) << " id " << recid);
                        const Bytes kd = key->XY.Bytes(compressed);
                        const std::uint64_t before = ecdsaVerifyCnt.load();
                        // Full verification is the reference. S above the half order is included,
                        // so it must accept high S as well.
                        EXPECT_TRUE(EcdsaVerify(kd, sig.Bytes(), hash));
                        EXPECT_TRUE(EcdsaVerifyRecovered(kd, sig, hash));
                        // One count for each of the two calls: the recovered form must not count
                        // twice or skip the counter.
                        EXPECT_EQ(ecdsaVerifyCnt.load(), before + 2);
                    }
                }
            }
        }
    }
    // Every recovery id was reached, the x of R + n included.
    for (int recid = 0; recid <= 3; ++recid) EXPECT_GT(recovered[recid], 0) << recid;
}

// The recovered form could work from the parsed numbers, but a hook expects bytes. The signature
// must therefore be serialised for it, and the hook's answer must stand.
TEST_F(EcdsaTest, EcdsaVerifyRecovered_HookSet_IsCalledWithTheBytesEcdsaVerifyPasses) {
    Signature sig;
    Result<secp256k1::Signature> rs = EcdsaSign(kPriv, kHash);
    ASSERT_TRUE(rs);
    sig.Signature = *rs;
    const Bytes pub = MulG(kPriv, false);

    std::vector<Bytes> seen;
    EC_Verify = [&](std::span<const std::uint8_t> kd, std::span<const std::uint8_t> sd,
                    std::span<const std::uint8_t> hash) {
        seen = {Bytes(kd.begin(), kd.end()), Bytes(sd.begin(), sd.end()),
                Bytes(hash.begin(), hash.end())};
        return false;
    };
    const std::uint64_t before = ecdsaVerifyCnt.load();
    EXPECT_FALSE(EcdsaVerifyRecovered(pub, sig, kHash));  // the engine would say true
    EXPECT_EQ(ecdsaVerifyCnt.load(), before + 1);
    // Also stops the test before the indexing below if the hook was never called.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], pub);
    EXPECT_EQ(seen[1], sig.Bytes());
    EXPECT_EQ(seen[2], kHash);
}

}  // namespace
}  // namespace velqor::btc
