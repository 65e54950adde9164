/*
 * Checks BIP-340 signing and verification, x-only keys, and the Taproot tweaks built on them.
 * Expected results come from three places: published vectors, OpenSSL point arithmetic through the
 * oracle helpers, and properties such as a signature failing once a bit changes. Keys and messages
 * mostly come from RandomValues, whose fixed seed makes each run repeat the last. The library
 * reports failure through Result, so tests assert success before they read a value that is in
 * question, and compare the message text when an error is expected. Tests that replace the global
 * random source use a fixture that puts it back.
 */
#include "velqor/secp256k1/schnorr.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/random.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/secp256k1.h"

namespace velqor::secp256k1 {
namespace {

namespace oracle = velqor::test::openssl_ec;
using velqor::test::AsBytes;
using velqor::test::Be32;
using velqor::test::FromHex;
using B = std::vector<std::uint8_t>;
// Taproot's tweak is the engine's tweak addition under the TapTweak hash:
// its vectors check both together.
using btc::SchnorrSignFreshAux;
using btc::TaprootOutputKey;
using btc::TaprootTweakPublicKey;
using btc::TaprootTweakSecretKey;
using platform::TaggedHash;

const mpz_class& N() {
    return TheCurve().Order.Int;
}

const mpz_class& P() {
    return TheCurve().p.Int;
}

// Takes a by value, so the caller's vector stays as it was and one base can serve several altered
// copies.
B Concat(B a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

B ToBytes(std::span<const std::uint8_t> s) {
    return B(s.begin(), s.end());
}

mpz_class FromBytes(std::span<const std::uint8_t> b) {
    mpz_class v;
    mpz_import(v.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
    return v;
}

// The smallest x >= from for which x^3 + 7 is not a square modulo p.
mpz_class NonSquareX(mpz_class from) {
    // About half of all x values have no point, so the search ends after a few steps.
    for (;; ++from) {
        mpz_class rhs = from * from * from + 7;
        mpz_mod(rhs.get_mpz_t(), rhs.get_mpz_t(), P().get_mpz_t());
        // mpz_legendre gives 1 for a nonzero square and -1 for a non-square. It would give 0 for a
        // multiple of p, but the curve has no point with y = 0, so that case does not arise.
        if (mpz_legendre(rhs.get_mpz_t(), P().get_mpz_t()) != 1) return from;
    }
}

// Each instance starts from the same seed and so replays the same sequence. The order of draws
// within a test therefore decides its values: one more Key() or Bytes() call shifts all that
// follow it.
class RandomValues {
public:
    RandomValues() { state_.seed(340); }
    // get_z_range(n - 1) gives 0 to n - 2, so adding 1 covers exactly the valid secret keys, 1 to
    // n - 1.
    B Key() { return Be32(1 + state_.get_z_range(N() - 1)); }
    B Bytes(std::size_t n) {
        B out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(mpz_class(state_.get_z_bits(8)).get_ui());
        return out;
    }

private:
    gmp_randclass state_{gmp_randinit_mt};
};

// One row of the published BIP-340 table.
struct Vector {
    std::string index;
    B seckey;  // empty on rows that only verify
    B pubkey;
    B aux;
    B msg;
    B sig;
    bool valid = false;
    std::string comment;
};

// If the file cannot be opened, getline fails at once and the result is empty. Callers must check
// what they got, or a loop over the rows would pass without testing a thing.
std::vector<Vector> ReadVectors() {
    std::ifstream in(VELQOR_VECTORS_DIR "/bip340.csv");
    std::vector<Vector> rows;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF file in place, where it would end up in the
        // comment field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Seven fields, then the comment (which may hold anything but a newline).
        std::vector<std::string> f;
        std::size_t start = 0;
        for (int i = 0; i < 7; ++i) {
            const std::size_t comma = line.find(',', start);
            // Without a further comma the count is huge and substr takes the rest of the line;
            // start then sits at the end and later fields come out empty. The row "a,b" gives "a",
            // "b" and five empty fields instead of an exception.
            f.push_back(line.substr(start, comma - start));
            start = comma == std::string::npos ? line.size() : comma + 1;
        }
        // start is now just past the seventh comma, so commas inside the comment survive.
        rows.push_back({f[0], FromHex(f[1]), FromHex(f[2]), FromHex(f[3]), FromHex(f[4]),
                        FromHex(f[5]), f[6] == "TRUE", line.substr(start)});
    }
    return rows;
}

// BIP-341's wallet vectors and BIP-86's: key-path outputs without a script tree.
struct TweakFact {
    const char* internal_key;
    const char* output_key;
};
// Row 0 must stay first: other tests read it by index, together with the BIP-341 secret, tweak and
// signature below.
constexpr TweakFact kTweakFacts[] = {
    // BIP-341 scriptPubKey vector 0
    {"d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d",
     "53a1f6e454df1aa2776a2814a721372d6258050de330b3c6d10ee8f4e0dda343"},
    // BIP-86 m/86'/0'/0'/0/0 and m/86'/0'/0'/0/1
    {"cc8a4bc64d897bddc5fbc2f670f7a8ba0b386779106cf1223c6fc5d7cd6fc115",
     "a60869f0dbcf1dc659c9cecbaf8050135ea9e8cdc487053f1dc6880949dc684c"},
    {"83dfe85a3151d2517290da461fe2815591ef69f2b18a2ce63f01697a8b313145",
     "a82f29944d65b86ae6b5e5cc75e294ead6c59391a1edc5e016e3498c67fc7bbb"},
};

// BIP-341 keyPathSpending input 0 (SIGHASH_SINGLE; the hash-type byte is not part
// of the 64 bytes here).
constexpr const char* kBip341Secret =
    "6b973d88838f27366ed61c9ad6367663045cb456e28335c109e30717ae0c6baa";
// The TapTweak hash of row 0's internal key alone, as there is no script tree to commit to.
constexpr const char* kBip341Tweak =
    "b86e7be8f39bab32a6f2c0443abbc210f0edac0e2c53d501b36b64437d9c6c70";
// The secret for the output key: kBip341Secret, negated first if its point has odd y, plus the
// tweak, modulo n.
constexpr const char* kBip341TweakedSecret =
    "2405b971772ad26915c8dcdf10f238753a9b837e5f8e6a86fd7c0cce5b7296d9";
constexpr const char* kBip341SigHash =
    "2514a6272f85cfa0f45eb907fcb0d121b808ed37c6ea160a5a9046ed5526d555";
constexpr const char* kBip341Signature =
    "ed7c1647cb97379e76892be0cacff57ec4a7102aa24296ca39af7541246d8ff1"
    "4d38958d4cc1e2e478e4d4a764bbfd835b16d4e314b72937b29833060b87276c";

// The x-only key and the parity of Q = P + t*G by OpenSSL, P the even point of x.
TaprootOutputKey OracleTweak(const B& internal_key) {
    // The hash comes from the library itself, so this oracle checks only the point arithmetic. The
    // hash has its own test against the published tweak.
    const Hash32 t = TaggedHash("TapTweak", internal_key);
    // The 0x02 prefix makes OpenSSL pick the even y, the same choice lift_x makes. The result is
    // compressed: one parity byte, then the 32 bytes of x.
    const B q = oracle::MulAdd(Concat({0x02}, internal_key), Be32(1), t, true);
    TaprootOutputKey out;
    std::copy(q.begin() + 1, q.end(), out.key.begin());
    out.odd_y = q[0] == 0x03;
    return out;
}

// Restores the default random source whatever a test did to it.
class SchnorrRandomTest : public ::testing::Test {
protected:
    // TearDown also runs after a failed ASSERT, so a fake source cannot leak into the tests that
    // follow.
    void TearDown() override { platform::RandomSource = nullptr; }
};

TEST(Bip340Vectors, AllFifteen_VerifyAsPublished) {
    const std::vector<Vector> rows = ReadVectors();
    // Guards against a missing or cut-off file, for which the loop would check too little or
    // nothing.
    ASSERT_EQ(rows.size(), 15u);
    for (const Vector& v : rows) {
        EXPECT_EQ(SchnorrVerify(v.pubkey, v.msg, v.sig), v.valid)
            << "vector " << v.index << " " << v.comment;
    }
}

TEST(Bip340Vectors, SigningRows_ReproduceKeyAndSignatureByteForByte) {
    // Collects the rows that really were signed. Comparing the list at the end makes the test fail
    // if rows were skipped or never read.
    std::vector<std::string> signed_rows;
    for (const Vector& v : ReadVectors()) {
        if (v.seckey.empty()) continue;
        signed_rows.push_back(v.index);
        const Result<XOnlyKey> key = XOnlyPublicKey(v.seckey);
        ASSERT_TRUE(key) << "vector " << v.index << ": " << key.error().message();
        EXPECT_EQ(ToBytes(*key), v.pubkey) << "vector " << v.index;
        const Result<SchnorrSignature> sig = SchnorrSign(v.msg, v.seckey, v.aux);
        ASSERT_TRUE(sig) << "vector " << v.index << ": " << sig.error().message();
        EXPECT_EQ(ToBytes(*sig), v.sig) << "vector " << v.index;
    }
    EXPECT_EQ(signed_rows, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(TaggedHash, TapTweakOfTheBip341InternalKey_IsThePublishedTweak) {
    const Hash32 t = TaggedHash("TapTweak", FromHex(kTweakFacts[0].internal_key));
    EXPECT_EQ(ToBytes(t), FromHex(kBip341Tweak));
}

TEST(TaggedHash, TagAndData_AreNotInterchangeable) {
    // The tag is hashed on its own, so moving bytes between tag and data
    // changes the result.
    EXPECT_NE(TaggedHash("ab", AsBytes("c")), TaggedHash("a", AsBytes("bc")));
    // The data is empty on both sides, so the tag alone has to make the difference.
    EXPECT_NE(TaggedHash("BIP0340/aux", {}), TaggedHash("BIP0340/nonce", {}));
}

TEST(LiftX, ValidX_GivesTheEvenPointOnTheCurve) {
    RandomValues rnd;
    // The x of the generator, followed by keys whose x is known to lie on the curve.
    std::vector<B> xs = {
        Be32(mpz_class("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798", 16))};
    for (int i = 0; i < 16; ++i) xs.push_back(ToBytes(*XOnlyPublicKey(rnd.Key())));
    for (const B& x : xs) {
        XY r;
        ASSERT_TRUE(LiftX(r, x));
        EXPECT_FALSE(r.Y.IsOdd());
        // OpenSSL decompresses the 0x02 form to the same point.
        EXPECT_EQ(velqor::test::Encode(r, false), oracle::Encode(Concat({0x02}, x), false));
    }
}

TEST(LiftX, InvalidX_IsRefused) {
    // p and p + 1 still fit in 32 bytes and would pass as 0 and 1 if reduced. The 33-byte case is
    // the generator's compressed form: its last 32 bytes are a valid key, so it must be refused
    // for its length and not trimmed.
    const struct {
        const char* what;
        B x;
    } cases[] = {
        {"x = p", Be32(P())},
        {"x = p + 1", Be32(P() + 1)},
        {"x = 2^256 - 1", B(32, 0xFF)},
        {"x^3 + 7 not a square", Be32(NonSquareX(1))},
        {"31 bytes", B(31, 0x01)},
        {"33 bytes",
         Concat({0x02},
                Be32(mpz_class("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
                               16)))},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        XY r;
        EXPECT_FALSE(LiftX(r, c.x)) << c.what;
    }
}

TEST(XOnlyPublicKey, RandomAndNamedKeys_AreTheXOfOpenSslsPoint) {
    RandomValues rnd;
    // The keys 1 and n - 1 give G and -G, which share their x but differ in parity.
    std::vector<B> keys = {Be32(1), Be32(2), Be32(N() - 1)};
    for (int i = 0; i < 16; ++i) keys.push_back(rnd.Key());
    for (const B& d : keys) {
        const Result<XOnlyKey> key = XOnlyPublicKey(d);
        ASSERT_TRUE(key);
        const B q = oracle::MulG(d, true);
        EXPECT_EQ(ToBytes(*key), B(q.begin() + 1, q.end()));
    }
}

// Every way a secret key can be bad, with the text it gives.
struct BadKey {
    const char* what;
    B key;
    const char* error;
};

// Shared by the tests for deriving a key, signing and tweaking a secret, so these three must give
// the same texts. The value n + 1 would become the valid key 1 if it were reduced instead of
// refused.
std::vector<BadKey> BadKeys() {
    return {
        {"zero", B(32, 0), "Secret key out of range"},
        {"n", Be32(N()), "Secret key out of range"},
        {"n + 1", Be32(N() + 1), "Secret key out of range"},
        {"2^256 - 1", B(32, 0xFF), "Secret key out of range"},
        {"31 bytes", B(31, 0x01), "Secret key must be 32 bytes"},
        {"33 bytes", B(33, 0x01), "Secret key must be 32 bytes"},
        {"empty", {}, "Secret key must be 32 bytes"},
    };
}

TEST(XOnlyPublicKey, BadKeys_GiveTheirErrors) {
    for (const BadKey& c : BadKeys()) {
        const Result<XOnlyKey> key = XOnlyPublicKey(c.key);
        ASSERT_FALSE(key) << c.what;
        EXPECT_EQ(key.error().message(), c.error) << c.what;
    }
}

TEST(SchnorrSign, BadKeysAndAux_GiveTheirErrors) {
    // A valid aux, so that the key is the only thing left to complain about.
    const B aux(32, 0);
    for (const BadKey& c : BadKeys()) {
        const Result<SchnorrSignature> sig = SchnorrSign(AsBytes("m"), c.key, aux);
        ASSERT_FALSE(sig) << c.what;
        EXPECT_EQ(sig.error().message(), c.error) << c.what;
    }
    // Here the key is valid and only the aux is wrong. An empty aux is an error too; it does not
    // mean "draw one", which is what SchnorrSignFreshAux is for.
    for (const std::size_t size : {0u, 31u, 33u}) {
        const Result<SchnorrSignature> sig = SchnorrSign(AsBytes("m"), Be32(1), B(size, 0));
        ASSERT_FALSE(sig) << size;
        EXPECT_EQ(sig.error().message(), "Auxiliary randomness must be 32 bytes");
    }
}

TEST(SchnorrSign, RandomKeysAndMessagesOfAnyLength_VerifyOnlyAsSigned) {
    RandomValues rnd;
    // The sizes sit around 32 bytes because a message need not be a 32-byte hash. The 21 rounds
    // below use each of the seven lengths three times.
    const std::size_t lengths[] = {0, 1, 31, 32, 33, 100, 1000};
    for (int i = 0; i < 21; ++i) {
        const B d = rnd.Key();
        const B msg = rnd.Bytes(lengths[i % std::size(lengths)]);
        const Result<SchnorrSignature> sig = SchnorrSign(msg, d, rnd.Bytes(32));
        ASSERT_TRUE(sig) << sig.error().message();
        const XOnlyKey key = *XOnlyPublicKey(d);
        EXPECT_TRUE(SchnorrVerify(key, msg, *sig));
        EXPECT_FALSE(SchnorrVerify(*XOnlyPublicKey(rnd.Key()), msg, *sig)) << "other key";
        // Even a single zero byte at the end makes it a different message.
        EXPECT_FALSE(SchnorrVerify(key, Concat(msg, B{0x00}), *sig)) << "longer message";
        // An empty message has nothing to cut, and size() - 1 would wrap around.
        if (!msg.empty()) {
            EXPECT_FALSE(SchnorrVerify(key, std::span(msg).first(msg.size() - 1), *sig))
                << "shorter message";
        }
    }
}

TEST(SchnorrSign, KeyAndItsNegation_SignAlike) {
    // d and n - d share the x-only key; signing uses the even one of the two,
    // so with the same message and aux both give the same bytes.
    RandomValues rnd;
    for (const B& d : {Be32(1), rnd.Key(), rnd.Key()}) {
        // For d from 1 to n - 1 the difference is in that range too, so it is a valid key.
        const B neg = Be32(N() - FromBytes(d));
        const B aux = rnd.Bytes(32);
        EXPECT_EQ(*XOnlyPublicKey(d), *XOnlyPublicKey(neg));
        EXPECT_EQ(*SchnorrSign(AsBytes("msg"), d, aux), *SchnorrSign(AsBytes("msg"), neg, aux));
    }
}

// The aux goes into the nonce, so changing it alone changes the signature, while the key and
// message still make it valid.
TEST(SchnorrSign, OtherAux_GivesAnotherSignatureThatVerifies) {
    const B d = Be32(7);
    const Result<SchnorrSignature> a = SchnorrSign(AsBytes("msg"), d, B(32, 0x00));
    const Result<SchnorrSignature> b = SchnorrSign(AsBytes("msg"), d, B(32, 0x01));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(SchnorrVerify(*XOnlyPublicKey(d), AsBytes("msg"), *b));
}

TEST_F(SchnorrRandomTest, WithoutAux_DrawsItFromTheRandomSource) {
    // The pattern restarts at zero on each call. The signatures below match only if the aux is
    // filled by one 32-byte request: two of 16 bytes would repeat the first half.
    platform::RandomSource = [](std::span<std::uint8_t> buf) -> Result<void> {
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
        return {};
    };
    B aux(32);
    for (std::size_t i = 0; i < aux.size(); ++i) aux[i] = static_cast<std::uint8_t>(i * 7);
    const Result<SchnorrSignature> drawn = SchnorrSignFreshAux(AsBytes("msg"), Be32(9));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, *SchnorrSign(AsBytes("msg"), Be32(9), aux));
}

TEST_F(SchnorrRandomTest, WithoutAux_PassesTheRandomSourcesErrorUp) {
    platform::RandomSource = [](std::span<std::uint8_t>) -> Result<void> {
        return Error("no entropy today");
    };
    const Result<SchnorrSignature> sig = SchnorrSignFreshAux(AsBytes("msg"), Be32(9));
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), "no entropy today");
}

TEST_F(SchnorrRandomTest, WithoutAux_DefaultSourceGivesFreshSignatures) {
    const Result<SchnorrSignature> a = SchnorrSignFreshAux(AsBytes("msg"), Be32(9));
    const Result<SchnorrSignature> b = SchnorrSignFreshAux(AsBytes("msg"), Be32(9));
    ASSERT_TRUE(a && b);
    // Equal signatures would need two equal 32-byte draws from the default source, which is not
    // going to happen by chance.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(SchnorrVerify(*XOnlyPublicKey(Be32(9)), AsBytes("msg"), *a));
}

TEST(SchnorrVerify, MalformedInputs_AreRejected) {
    const B d = Be32(11);
    const XOnlyKey key = *XOnlyPublicKey(d);
    const SchnorrSignature sig = *SchnorrSign(AsBytes("msg"), d, B(32, 0));
    const B good = ToBytes(sig);
    // The signature is r, the x of the nonce point, followed by s. Splitting it lets each case
    // below replace one half and keep the other one valid.
    const B r(good.begin(), good.begin() + 32);
    const B s(good.begin() + 32, good.end());

    // p and n are the smallest values out of range for r and s, so they catch a comparison that is
    // off by one. The compressed key ends in the right 32 bytes and must still fail on its length.
    const struct {
        const char* what;
        B key;
        B sig;
    } cases[] = {
        {"signature of 63 bytes", ToBytes(key), B(good.begin(), good.end() - 1)},
        {"signature of 65 bytes", ToBytes(key), Concat(good, B{0x01})},
        {"empty signature", ToBytes(key), {}},
        {"key of 31 bytes", B(key.begin() + 1, key.end()), good},
        {"key in its 33-byte compressed form", oracle::MulG(d, true), good},
        {"key off the curve", Be32(NonSquareX(1)), good},
        {"r = p", ToBytes(key), Concat(Be32(P()), s)},
        {"r = 2^256 - 1", ToBytes(key), Concat(B(32, 0xFF), s)},
        {"r = 0", ToBytes(key), Concat(B(32, 0), s)},
        {"s = n", ToBytes(key), Concat(r, Be32(N()))},
        {"s = 2^256 - 1", ToBytes(key), Concat(r, B(32, 0xFF))},
        {"s = 0", ToBytes(key), Concat(r, B(32, 0))},
    };
    // The unchanged signature has to pass first, or the rejections below would prove nothing.
    ASSERT_TRUE(SchnorrVerify(key, AsBytes("msg"), good));
    for (const auto& c : cases) {
        EXPECT_FALSE(SchnorrVerify(c.key, AsBytes("msg"), c.sig)) << c.what;
    }
}

TEST(SchnorrVerify, AnySingleBitChanged_IsRejected) {
    const B d = Be32(12345);
    const B msg = FromHex("243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89");
    const B key = ToBytes(*XOnlyPublicKey(d));
    const B sig = ToBytes(*SchnorrSign(msg, d, B(32, 0x42)));
    ASSERT_TRUE(SchnorrVerify(key, msg, sig));
    // Bits count from the lowest of each byte: bit 13 is byte 1 with mask 0x20. The three loops
    // try 512 signature bits, 256 key bits and 256 message bits.
    for (std::size_t bit = 0; bit < 8 * sig.size(); ++bit) {
        B bad = sig;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(SchnorrVerify(key, msg, bad)) << "signature bit " << bit;
    }
    // A changed key either has no point on the curve or names another point, and both must end in
    // a rejection.
    for (std::size_t bit = 0; bit < 8 * key.size(); ++bit) {
        B bad = key;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(SchnorrVerify(bad, msg, sig)) << "key bit " << bit;
    }
    for (std::size_t bit = 0; bit < 8 * msg.size(); ++bit) {
        B bad = msg;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(SchnorrVerify(key, bad, sig)) << "message bit " << bit;
    }
}

TEST(TaprootTweakPublicKey, PublishedKeyPathVectors_GiveTheirOutputKeys) {
    for (const TweakFact& f : kTweakFacts) {
        const B internal_key = FromHex(f.internal_key);
        const Result<TaprootOutputKey> q = TaprootTweakPublicKey(internal_key);
        ASSERT_TRUE(q) << f.internal_key << ": " << q.error().message();
        EXPECT_EQ(ToBytes(q->key), FromHex(f.output_key)) << f.internal_key;
        // The published vectors list only the x of the output key, so the parity has to come from
        // OpenSSL.
        EXPECT_EQ(q->odd_y, OracleTweak(internal_key).odd_y) << f.internal_key;
    }
}

TEST(TaprootTweakPublicKey, RandomInternalKeys_MatchOpenSslWithBothParities) {
    RandomValues rnd;
    // Indexed by the parity of Q. Requiring both at the end shows that the test reached even and
    // odd output keys.
    bool seen[2] = {false, false};
    for (int i = 0; i < 24; ++i) {
        const B internal_key = ToBytes(*XOnlyPublicKey(rnd.Key()));
        const Result<TaprootOutputKey> q = TaprootTweakPublicKey(internal_key);
        ASSERT_TRUE(q);
        const TaprootOutputKey want = OracleTweak(internal_key);
        EXPECT_EQ(q->key, want.key);
        EXPECT_EQ(q->odd_y, want.odd_y);
        seen[q->odd_y] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(TaprootTweakPublicKey, BadInternalKeys_GiveAnError) {
    // Out of range, off the curve and wrong length all give one and the same message, so a caller
    // cannot tell them apart by its text.
    for (const B& key : {Be32(P()), B(32, 0xFF), Be32(NonSquareX(1)), B(31, 0x01), B{}}) {
        const Result<TaprootOutputKey> q = TaprootTweakPublicKey(key);
        ASSERT_FALSE(q);
        EXPECT_EQ(q.error().message(), "Internal key is not an x-only public key");
    }
}

TEST(TaprootTweakSecretKey, Bip341Vector_GivesThePublishedKeyAndSignature) {
    const B d = FromHex(kBip341Secret);
    // Ties the secret to row 0 first, so a later mismatch must come from the tweak or the signing.
    EXPECT_EQ(ToBytes(*XOnlyPublicKey(d)), FromHex(kTweakFacts[0].internal_key));
    std::array<std::uint8_t, 32> tweaked{};
    ASSERT_TRUE(TaprootTweakSecretKey(d, tweaked));
    EXPECT_EQ(ToBytes(tweaked), FromHex(kBip341TweakedSecret));

    // The published key-path signature verifies under the output key, and the
    // tweaked key with all-zero aux makes exactly it.
    const B q = FromHex(kTweakFacts[0].output_key);
    const B sighash = FromHex(kBip341SigHash);
    EXPECT_TRUE(SchnorrVerify(q, sighash, FromHex(kBip341Signature)));
    EXPECT_EQ(ToBytes(*SchnorrSign(sighash, tweaked, B(32, 0))), FromHex(kBip341Signature));
}

TEST(TaprootTweakSecretKey, TweakThenSign_VerifiesUnderTheOutputKeyOnly) {
    RandomValues rnd;
    bool internal_odd_seen[2] = {false, false};
    for (int i = 0; i < 16; ++i) {
        const B d = rnd.Key();
        // When d*G has odd y, the secret must be negated before the tweak is added, because the
        // public side starts from the even point. The test needs both cases, as a missing negation
        // shows only for odd keys.
        internal_odd_seen[oracle::MulG(d, true)[0] == 0x03] = true;
        const XOnlyKey internal_key = *XOnlyPublicKey(d);
        const TaprootOutputKey q = *TaprootTweakPublicKey(internal_key);
        std::array<std::uint8_t, 32> tweaked{};
        ASSERT_TRUE(TaprootTweakSecretKey(d, tweaked));
        // The two routes have to meet: tweaking the secret and then deriving its key gives the
        // same x as tweaking the public key.
        EXPECT_EQ(*XOnlyPublicKey(tweaked), q.key);
        const B msg = rnd.Bytes(32);
        const Result<SchnorrSignature> sig = SchnorrSign(msg, tweaked, rnd.Bytes(32));
        ASSERT_TRUE(sig);
        EXPECT_TRUE(SchnorrVerify(q.key, msg, *sig));
        EXPECT_FALSE(SchnorrVerify(internal_key, msg, *sig));
    }
    EXPECT_TRUE(internal_odd_seen[0] && internal_odd_seen[1]);
}

TEST(TaprootTweakSecretKey, BadInputs_GiveTheirErrorsAndLeaveOutZero) {
    for (const BadKey& c : BadKeys()) {
        std::array<std::uint8_t, 32> out;
        // Starting from a nonzero fill shows that the failing call itself wrote the zeros.
        out.fill(0xAA);
        const Result<void> r = TaprootTweakSecretKey(c.key, out);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.error) << c.what;
        EXPECT_EQ(out, (std::array<std::uint8_t, 32>{})) << c.what;
    }
    // A buffer of the wrong size is cleared over its whole length too, whatever that length is.
    for (const std::size_t size : {0u, 31u, 33u}) {
        B out(size, 0xAA);
        const Result<void> r = TaprootTweakSecretKey(Be32(1), out);
        ASSERT_FALSE(r) << size;
        EXPECT_EQ(r.error().message(), "Tweaked key buffer must be 32 bytes");
        EXPECT_EQ(out, B(size, 0));
    }
}

// The x-only key and parity of a compressed point.
TweakedKey XOnlyOf(const B& point) {
    // The point must be 33 bytes long, since the copy writes all but its first byte into a 32-byte
    // key.
    TweakedKey k;
    std::copy(point.begin() + 1, point.end(), k.key.begin());
    k.odd_y = point[0] == 0x03;
    return k;
}

// a * P + t * G for the even-y point P of the x-only key, by OpenSSL.
TweakedKey OracleSum(const B& internal_key, const mpz_class& a, const B& tweak) {
    // a = 1 gives the proper tweaked key P + T, with T = t*G. a = n - 1 acts as -1 and gives T -
    // P, the key that results from starting at the odd point.
    return XOnlyOf(oracle::MulAdd(Concat({0x02}, internal_key), Be32(a), tweak, true));
}

// Whether the check accepts the key and parity of k.
bool Accepts(const B& internal_key, const B& tweak, const TweakedKey& k) {
    return XOnlyTweakAddCheck(internal_key, tweak, k.key, k.odd_y);
}

// Against OpenSSL and XOnlyTweakAdd, and against the keys closest to the
// right one: the other parity, the neighbouring x, T - P (the chord from the
// odd point with P's x, which a check that forgot lift_x's choice would
// accept) and an unrelated key with either parity.
TEST(XOnlyTweakAddCheck, RandomKeysAndTweaks_AcceptTheTweakedKeyAlone) {
    RandomValues rnd;
    bool seen[2] = {false, false};
    for (int i = 0; i < 200; ++i) {
        const B internal_key = ToBytes(*XOnlyPublicKey(rnd.Key()));
        // Reduced modulo n because a tweak from n up is refused, which would fail the test for the
        // wrong reason.
        const B tweak = Be32(FromBytes(rnd.Bytes(32)) % N());
        const TweakedKey want = OracleSum(internal_key, 1, tweak);
        const Result<TweakedKey> q = XOnlyTweakAdd(internal_key, tweak);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->key, want.key);
        EXPECT_EQ(q->odd_y, want.odd_y);
        seen[want.odd_y] = true;
        // The accepted key is OpenSSL's and not q, so an error shared by the two library functions
        // would still show.
        EXPECT_TRUE(Accepts(internal_key, tweak, want));

        TweakedKey other = want;
        other.odd_y = !want.odd_y;
        EXPECT_FALSE(Accepts(internal_key, tweak, other));
        other = want;
        other.key[31] ^= 1;
        EXPECT_FALSE(Accepts(internal_key, tweak, other));
        EXPECT_FALSE(Accepts(internal_key, tweak, OracleSum(internal_key, N() - 1, tweak)));
        other = XOnlyOf(oracle::MulG(rnd.Key(), true));
        EXPECT_FALSE(Accepts(internal_key, tweak, other));
        other.odd_y = !other.odd_y;
        EXPECT_FALSE(Accepts(internal_key, tweak, other));
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

// An x with no point: no output key passes, whatever the parity (a check
// that skipped lambda^2 = L would pass about one in four).
TEST(XOnlyTweakAddCheck, InternalKeyOffTheCurve_AcceptsNothing) {
    RandomValues rnd;
    for (int i = 0; i < 50; ++i) {
        // Starting below p - 1000 leaves the upward search room, so the x it finds stays below p
        // and is refused for having no point, not for its range.
        const B internal_key = Be32(NonSquareX(FromBytes(rnd.Bytes(32)) % (P() - 1000)));
        const B tweak = Be32(FromBytes(rnd.Bytes(32)) % N());
        ASSERT_FALSE(XOnlyTweakAdd(internal_key, tweak));
        for (const bool odd : {false, true}) {
            EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, tweak, rnd.Bytes(32), odd));
            EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, tweak, internal_key, odd));
        }
    }
}

// T = t*G with P's x: T = P (Q = 2P) when T's y is even, T = -P (Q at
// infinity, an error) when it is odd; and t = 0 (Q = P). No chord joins P
// and T there, so the check takes P's own y.
TEST(XOnlyTweakAddCheck, TweaksWithoutAChord_AgreeWithXOnlyTweakAdd) {
    bool seen[2] = {false, false};
    for (unsigned long k = 1; k < 40; ++k) {
        const B tweak = Be32(k);
        const TweakedKey t = XOnlyOf(oracle::MulG(tweak, true));
        // Using T's own x as the internal key makes P either T or -T, depending on T's parity. For
        // k = 1, T is G, whose y is even, so P = G and the result must be 2G.
        const B internal_key = ToBytes(t.key);
        seen[t.odd_y] = true;
        const Result<TweakedKey> q = XOnlyTweakAdd(internal_key, tweak);
        // 2T equals P + T only when T has even y. For odd y it serves as a key that must not pass,
        // since the true sum is the point at infinity.
        const TweakedKey twice = XOnlyOf(oracle::MulG(Be32(2 * k), true));
        if (!t.odd_y) {
            ASSERT_TRUE(q) << k;
            EXPECT_EQ(q->key, twice.key) << k;
            EXPECT_EQ(q->odd_y, twice.odd_y) << k;
            EXPECT_TRUE(Accepts(internal_key, tweak, twice)) << k;
        } else {
            ASSERT_FALSE(q) << k;
            EXPECT_EQ(q.error().message(), "Tweaked key is the point at infinity");
            EXPECT_FALSE(Accepts(internal_key, tweak, twice)) << k;
        }
        for (const bool odd : {false, true}) {
            TweakedKey wrong = twice;
            // For odd T both parities of this x are tried, as neither is right. For even T only
            // the parity opposite to the true one is wrong, so both rounds use that.
            wrong.odd_y = t.odd_y ? odd : !twice.odd_y;
            EXPECT_FALSE(Accepts(internal_key, tweak, wrong)) << k;
            // The tweak is not zero here, so the internal key itself can never be the result.
            EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, tweak, internal_key, odd)) << k;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]);

    const B internal_key = ToBytes(*XOnlyPublicKey(Be32(12345)));
    // A zero tweak is in range and leaves P as it is. P was lifted to even y, so only the even
    // parity passes.
    EXPECT_TRUE(XOnlyTweakAddCheck(internal_key, B(32, 0), internal_key, false));
    EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, B(32, 0), internal_key, true));
}

// Tweaks of n and more are refused, not reduced: t = n would otherwise give
// Q = P and t = n + 1 give P + G. Wrong sizes and values of p and more are
// refused too, by XOnlyTweakAdd with its errors and by the check.
TEST(XOnlyTweakAddCheck, OutOfRangeInputs_AreRefusedAsXOnlyTweakAddRefusesThem) {
    const B internal_key = ToBytes(*XOnlyPublicKey(Be32(777)));
    const TweakedKey same{*XOnlyPublicKey(Be32(777)), false};
    const TweakedKey plus_g = OracleSum(internal_key, 1, Be32(1));
    const struct {
        B tweak;
        // For n and n + 1 this is the key that reducing the tweak would give. The other rows reuse
        // one of these two keys as a plausible candidate.
        TweakedKey reduced;
        const char* error;
    } tweaks[] = {
        {Be32(N()), same, "Tweak out of range"},
        {Be32(N() + 1), plus_g, "Tweak out of range"},
        {B(32, 0xFF), same, "Tweak out of range"},
        {B(31, 0x01), plus_g, "Tweak must be 32 bytes"},
        {B(33, 0x00), same, "Tweak must be 32 bytes"},
        {B{}, same, "Tweak must be 32 bytes"},
    };
    for (const auto& c : tweaks) {
        const Result<TweakedKey> q = XOnlyTweakAdd(internal_key, c.tweak);
        ASSERT_FALSE(q) << c.tweak.size();
        EXPECT_EQ(q.error().message(), c.error);
        EXPECT_FALSE(Accepts(internal_key, c.tweak, c.reduced)) << c.tweak.size();
    }

    // x and x + p name the same field element: only x < p is a key.
    mpz_class x = 1;
    while (x < 100 && XOnlyTweakAdd(Be32(x), Be32(5)).has_value() == false) ++x;
    // Stops here if no small x was found, as the line below reads the result without checking it.
    ASSERT_LT(x, 100);
    const TweakedKey q = *XOnlyTweakAdd(Be32(x), Be32(5));
    EXPECT_TRUE(Accepts(Be32(x), Be32(5), q));
    // p lies 2^32 + 977 below 2^256, so only a small x leaves x + p within 32 bytes. That is why
    // the search stays under 100.
    EXPECT_FALSE(XOnlyTweakAdd(Be32(x + P()), Be32(5)));
    EXPECT_FALSE(Accepts(Be32(x + P()), Be32(5), q));
    // Now the output key is the one out of range, with a valid internal key and tweak.
    for (const B& key : {Be32(P()), B(32, 0xFF)}) {
        EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, Be32(5), key, false));
        EXPECT_FALSE(XOnlyTweakAddCheck(internal_key, Be32(5), key, true));
    }
    // Each wrong length is tried first as the internal key and then as the output key, with the
    // other arguments valid.
    for (const B& wrong : {B(31, 0x01), B(33, 0x01), B{}}) {
        EXPECT_FALSE(XOnlyTweakAddCheck(wrong, Be32(5), q.key, q.odd_y));
        EXPECT_FALSE(XOnlyTweakAddCheck(Be32(x), Be32(5), wrong, q.odd_y));
    }
}

}  // namespace
}  // namespace velqor::secp256k1
