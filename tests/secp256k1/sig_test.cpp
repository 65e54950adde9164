#include "velqor/secp256k1/sig.h"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "velqor/secp256k1/secp256k1.h"

namespace velqor::secp256k1 {
namespace {

using B = std::vector<std::uint8_t>;

Number Num(const mpz_class& v) {
    Number n;
    n.Int = v;
    return n;
}

mpz_class Pow2(unsigned bits) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, bits);
    return r;
}

Signature Sig(const mpz_class& r, const mpz_class& s) {
    Signature sig;
    sig.R.Int = r;
    sig.S.Int = s;
    return sig;
}

// A value of exactly `len` bytes whose first byte is `top`.
mpz_class ValueOfBytes(std::size_t len, std::uint8_t top) {
    B bytes(len, 0x5A);
    bytes[0] = top;
    Number n;
    n.SetBytes(bytes);
    return n.Int;
}

const mpz_class& N() {
    return TheCurve().Order.Int;
}

class RandomValues {
public:
    RandomValues() { state_.seed(8128); }
    mpz_class Below(const mpz_class& m) { return state_.get_z_range(m); }

private:
    gmp_randclass state_{gmp_randinit_mt};
};

// OpenSSL's DER writer for an ECDSA signature, the oracle for ours.
B OpensslDer(const mpz_class& r, const mpz_class& s) {
    const B rb = Num(r).Bytes();
    const B sb = Num(s).Bytes();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* br = BN_bin2bn(rb.data(), static_cast<int>(rb.size()), nullptr);
    BIGNUM* bs = BN_bin2bn(sb.data(), static_cast<int>(sb.size()), nullptr);
    if (sig == nullptr || br == nullptr || bs == nullptr ||
        ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
        ADD_FAILURE() << "OpenSSL could not build the signature";
        return {};
    }
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) {
        ADD_FAILURE() << "OpenSSL could not encode the signature";
        return {};
    }
    B out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// ---------------------------------------------------------------------------
// DER writer and reader

TEST(Signature, Bytes_TableOfCases_WritesMinimalDer) {
    struct Case {
        mpz_class r;
        mpz_class s;
        B der;
    };
    const Case cases[] = {
        {1, 2, {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        // A top bit set in R takes a 0x00 in front.
        {0x80, 1, {0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x01}},
        {0x7F, 0xFF, {0x30, 0x07, 0x02, 0x01, 0x7F, 0x02, 0x02, 0x00, 0xFF}},
        {0x100, 1, {0x30, 0x07, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}},
        // A zero value is the single content byte 0x00.
        {0, 1, {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}},
        {0, 0, {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sig(c.r, c.s).Bytes(), c.der) << c.r << ", " << c.s;
    }
}

TEST(Signature, Bytes_BothValuesFullWidthWithTopBit_Writes72Bytes) {
    const mpz_class r = ValueOfBytes(32, 0xF1);
    const mpz_class s = ValueOfBytes(32, 0x81);
    const B der = Sig(r, s).Bytes();
    ASSERT_EQ(der.size(), 72u);
    EXPECT_EQ(B(der.begin(), der.begin() + 5), (B{0x30, 0x46, 0x02, 0x21, 0x00}));
    EXPECT_EQ(der[5], 0xF1);
    EXPECT_EQ(B(der.begin() + 37, der.begin() + 40), (B{0x02, 0x21, 0x00}));
    EXPECT_EQ(der[40], 0x81);
}

TEST(Signature, Bytes_RandomValuesBelowN_MatchOpensslDer) {
    RandomValues rnd;
    for (int i = 0; i < 500; ++i) {
        // Small values too, so that short and padded integers both occur.
        const mpz_class bound = i % 2 == 0 ? mpz_class(N() - 1) : Pow2(8 * (i % 33));
        const mpz_class r = 1 + rnd.Below(bound);
        const mpz_class s = 1 + rnd.Below(N() - 1);
        ASSERT_EQ(Sig(r, s).Bytes(), OpensslDer(r, s)) << r << ", " << s;
    }
}

TEST(Signature, Bytes_SequenceLengthAtItsLimit_WritesAndReadsBack) {
    // 126 + 125 content bytes: the sequence length byte is exactly 255.
    const mpz_class r = ValueOfBytes(125, 0x80);
    const mpz_class s = ValueOfBytes(125, 0x7F);
    const B der = Sig(r, s).Bytes();
    ASSERT_EQ(der.size(), 257u);
    EXPECT_EQ(der[1], 0xFF);
    Signature back;
    EXPECT_EQ(back.ParseBytes(der), 257);
    EXPECT_EQ(back.R.Int, r);
    EXPECT_EQ(back.S.Int, s);
}

TEST(Signature, Bytes_ValuesTooLongForOneByteLength_GivesEmpty) {
    // One more content byte than the short form can announce.
    EXPECT_TRUE(Sig(ValueOfBytes(125, 0x80), ValueOfBytes(126, 0x7F)).Bytes().empty());
    // Re-encoding a lax 251-byte pair grows it past the limit by two pad bytes.
    EXPECT_TRUE(Sig(ValueOfBytes(200, 0x80), ValueOfBytes(51, 0x80)).Bytes().empty());
    EXPECT_TRUE(Sig(1, Pow2(4000)).Bytes().empty());
}

TEST(Signature, ParseBytes_AcceptedInputs_ReturnUsedLengthAndValues) {
    struct Case {
        B der;
        int used;
        mpz_class r;
        mpz_class s;
    };
    const Case cases[] = {
        {{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}, 8, 1, 2},
        // A trailing hash-type byte is left to the caller.
        {{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x01}, 8, 1, 2},
        // Superfluous leading zeros are insignificant.
        {{0x30, 0x08, 0x02, 0x03, 0x00, 0x00, 0x05, 0x02, 0x01, 0x07}, 10, 5, 7},
        // A top bit set reads as a large positive value, not a negative one.
        {{0x30, 0x06, 0x02, 0x01, 0x80, 0x02, 0x01, 0x01}, 8, 128, 1},
        // Zero values are the verifier's business.
        {{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, 8, 0, 0},
    };
    for (const Case& c : cases) {
        Signature sig;
        EXPECT_EQ(sig.ParseBytes(c.der), c.used);
        EXPECT_EQ(sig.R.Int, c.r);
        EXPECT_EQ(sig.S.Int, c.s);
    }
}

TEST(Signature, ParseBytes_MalformedInputs_ReturnMinusOneAndLeaveRecord) {
    struct Case {
        const char* what;
        B der;
    };
    const Case cases[] = {
        {"empty", {}},
        {"four bytes", {0x30, 0x06, 0x02, 0x01}},
        {"first byte not SEQUENCE", {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"lenR zero", {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01}},
        {"ends after R and S's tag", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02}},
        {"tag before S not INTEGER", {0x30, 0x06, 0x02, 0x01, 0x01, 0x03, 0x01, 0x02}},
        {"lenS zero", {0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x00}},
        {"sequence length too large", {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"sequence length too small", {0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"one byte short", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01}},
        {"tag before R not INTEGER", {0x30, 0x06, 0x03, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"long-form sequence length", {0x30, 0x81, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        Signature sig = Sig(11, 13);
        EXPECT_EQ(sig.ParseBytes(c.der), -1) << c.what;
        EXPECT_EQ(sig.R.Int, 11) << c.what;
        EXPECT_EQ(sig.S.Int, 13) << c.what;
    }
}

TEST(Signature, ParseBytes_LengthSumAboveByteRange_DoesNotMatchWrappedLength) {
    // lenR = 255 and lenS = 3: lenR + lenS + 4 = 262, which wraps to 6 in a byte.
    B der = {0x30, 0x06, 0x02, 0xFF};
    der.insert(der.end(), 255, 0x01);
    der.insert(der.end(), {0x02, 0x03, 0x01, 0x02, 0x03});
    Signature sig;
    EXPECT_EQ(sig.ParseBytes(der), -1);
}

TEST(Signature, ParseBytes_OwnEncodingWithHashType_ReturnsEncodingLength) {
    RandomValues rnd;
    for (int i = 0; i < 200; ++i) {
        const Signature sig = Sig(1 + rnd.Below(N() - 1), 1 + rnd.Below(N() - 1));
        B der = sig.Bytes();
        const int len = static_cast<int>(der.size());
        der.push_back(0x01);  // SIGHASH_ALL, as the Bitcoin layer appends it
        Signature back;
        ASSERT_EQ(back.ParseBytes(der), len);
        ASSERT_EQ(back.R.Int, sig.R.Int);
        ASSERT_EQ(back.S.Int, sig.S.Int);
    }
}

}  // namespace
}  // namespace velqor::secp256k1
