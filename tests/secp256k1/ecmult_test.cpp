#include "velqor/secp256k1/ecmult.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "velqor/bytes.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/tables.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace velqor::secp256k1 {
namespace {

namespace oracle = velqor::test::openssl_ec;
using velqor::test::Be32;
using velqor::test::Encode;
using velqor::test::Num;

using Digits = std::array<int, 129>;

mpz_class Order() {
    return TheCurve().Order.Int;
}

// k * G as a Jacobian point with Z = 1, the form in which callers pass a point.
XYZ Multiple(const mpz_class& k) {
    XYZ r;
    ECmultGen(r, Num(k));
    XY a;
    a.SetXYZ(r);
    XYZ out;
    out.SetXY(a);
    return out;
}

XYZ ECmultOf(const XYZ& a, const mpz_class& na, const mpz_class& ng) {
    XYZ r;
    a.ECmult(r, Num(na), Num(ng));
    return r;
}

mpz_class Random(std::mt19937_64& rng, unsigned bits) {
    mpz_class v = 0;
    for (unsigned i = 0; i < bits; i += 64)
        v = (v << 64) + mpz_class(static_cast<unsigned long>(rng()));
    return v >> ((bits + 63) / 64 * 64 - bits);
}

mpz_class RandomBelowOrder(std::mt19937_64& rng) {
    mpz_class v = Random(rng, 256);
    while (v >= Order()) v = Random(rng, 256);
    return v;
}

// ---- ECmultGen and BaseMultiply ----------------------------------------------

// Public key by BaseMultiply, empty when it reports no key.
Bytes PublicKey(const Bytes& key, std::size_t size) {
    Bytes out(size, 0xAA);
    if (!BaseMultiply(key, out)) return {};
    return out;
}

struct Named {
    std::string name;
    mpz_class k;
};

// Scalars where the comb meets its special cases: low digits that make the
// running sum equal to the next addend, the order and its neighbours, all
// ones, every single bit.
std::vector<Named> NamedScalars() {
    const mpz_class n = Order();
    std::vector<Named> v = {{"1", 1},
                            {"2", 2},
                            {"15", 15},
                            {"16", 16},
                            {"n-1", n - 1},
                            {"n+1", n + 1},
                            {"2^256-1", (mpz_class(1) << 256) - 1}};
    for (unsigned i = 0; i < 256; ++i) v.push_back({"2^" + std::to_string(i), mpz_class(1) << i});
    for (int i = 2; i <= 32; ++i) v.push_back({"n+" + std::to_string(i), n + i});
    // Digit 0 at 15 and digits 1 .. j-1 at 14 make the running sum 16^j G, and
    // a digit j of 0 adds 16^j G to it: a doubling in row j, with and without
    // digits above.
    for (unsigned j : {1u, 2u, 3u, 17u, 61u, 62u}) {
        const mpz_class base = 15 + 14 * (((mpz_class(1) << (4 * j)) - 16) / 15);
        v.push_back({"doubling in row " + std::to_string(j), base});
        if (j < 62) {
            v.push_back({"doubling in row " + std::to_string(j) + " under higher digits",
                         base + (mpz_class(0xA5) << (4 * (j + 1)))});
        }
    }
    // With S = (16^0 + ... + 16^63), the last row ends at the point at
    // infinity for a = n - S, and fin meets its own double for a = -2S mod n.
    const mpz_class sum = ((mpz_class(1) << 256) - 1) / 15;
    v.push_back({"n-S", n - sum});
    mpz_class minus_2s = -2 * sum;
    mpz_mod(minus_2s.get_mpz_t(), minus_2s.get_mpz_t(), n.get_mpz_t());
    v.push_back({"-2S mod n", minus_2s});
    return v;
}

TEST(ECmultGen, NamedScalars_MatchOpenSslInBothEncodings) {
    for (const Named& s : NamedScalars()) {
        SCOPED_TRACE(s.name);
        const Bytes k = Be32(s.k);
        XYZ r;
        ECmultGen(r, Num(s.k));
        ASSERT_FALSE(r.Infinity);
        EXPECT_EQ(Encode(r, true), oracle::MulG(k, true));
        EXPECT_EQ(Encode(r, false), oracle::MulG(k, false));
    }
}

TEST(ECmultGen, ZeroAndOrder_GiveThePointAtInfinity) {
    for (const mpz_class& k : {mpz_class(0), Order()}) {
        XYZ r;
        ECmultGen(r, Num(k));
        EXPECT_TRUE(r.Infinity);
    }
}

TEST(ECmultGen, ScalarAbove2To256_ReadsOnlyItsLow256Bits) {
    const mpz_class low = (mpz_class(0x1234567) << 200) + 99;
    XYZ r;
    ECmultGen(r, Num((mpz_class(5) << 256) + low));
    EXPECT_EQ(Encode(r, true), oracle::MulG(Be32(low), true));
}

TEST(ECmultGen, NegativeScalar_UsesItsTwosComplementDigits) {
    // Outside the contract, but exact all the same: the digits of a negative
    // scalar are those of its two's complement below 2^256.
    const mpz_class two256 = mpz_class(1) << 256;
    for (const mpz_class& k : {mpz_class(-1), mpz_class(-16), mpz_class(5 - Order())}) {
        XYZ r;
        ECmultGen(r, Num(k));
        EXPECT_EQ(Encode(r, true), oracle::MulG(Be32(two256 + k), true)) << k.get_str();
    }
}

// The variable-time comb against the constant-time one: the named scalars
// with 0 and n (the point at infinity), windows at the edges of its signed
// digits in every row (a window of 2^(w-1) borrows from the one above and
// takes the last column; 2^(w-1) - 1 under a carry does the same; 2^w - 1
// under a carry is a zero digit), and random scalars of 256 bits.
TEST(ECmultGenVar, NamedAndRandomScalars_GiveTheConstantTimeCombsPoint) {
    std::vector<Named> cases = NamedScalars();
    cases.push_back({"0", 0});
    cases.push_back({"n", Order()});
    const unsigned w = kSignedCombBits;
    const mpz_class half = mpz_class(1) << (w - 1);
    const mpz_class two256 = mpz_class(1) << 256;
    for (unsigned j = 0; j < kSignedCombRows; ++j) {
        const std::string row = " in row " + std::to_string(j);
        const auto at = [&](const mpz_class& window, unsigned row_index) -> mpz_class {
            return (window << (w * row_index)) % two256;
        };
        cases.push_back({"2^(w-1)" + row, at(half, j)});
        cases.push_back({"2^(w-1) - 1 under a carry" + row, at(half - 1, j + 1) + at(half, j)});
        cases.push_back({"2^w - 1 under a carry" + row, at(2 * half - 1, j + 1) + at(half, j)});
    }
    std::mt19937_64 rng(0xC0B5A7);
    for (int i = 0; i < 500; ++i)
        cases.push_back({"random " + std::to_string(i), Random(rng, 256)});
    for (const Named& s : cases) {
        SCOPED_TRACE(s.name);
        XYZ ct, var;
        ECmultGen(ct, Num(s.k));
        ECmultGenVar(var, Num(s.k));
        ASSERT_EQ(var.Infinity, ct.Infinity);
        if (!ct.Infinity) {
            EXPECT_EQ(Encode(var, true), Encode(ct, true));
        }
    }
}

TEST(BaseMultiply, RandomKeys_MatchOpenSsl) {
    std::mt19937_64 rng(0x5EC9256B1);
    Bytes key(32);
    for (int i = 0; i < 3000; ++i) {
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        SCOPED_TRACE(i);
        ASSERT_EQ(PublicKey(key, 33), oracle::MulG(key, true));
        if (i % 8 == 0) {
            ASSERT_EQ(PublicKey(key, 65), oracle::MulG(key, false));
        }
    }
}

TEST(BaseMultiply, NamedKeys_MatchOpenSslInBothEncodings) {
    for (const Named& s : NamedScalars()) {
        SCOPED_TRACE(s.name);
        const Bytes k = Be32(s.k);
        EXPECT_EQ(PublicKey(k, 33), oracle::MulG(k, true));
        EXPECT_EQ(PublicKey(k, 65), oracle::MulG(k, false));
    }
}

TEST(BaseMultiply, KeysZeroModuloOrder_ReturnFalseAndLeaveOutUntouched) {
    for (const mpz_class& k : {mpz_class(0), Order()}) {
        for (std::size_t size : {33u, 65u}) {
            Bytes out(size, 0xAA);
            EXPECT_FALSE(BaseMultiply(Be32(k), out));
            EXPECT_EQ(out, Bytes(size, 0xAA));
        }
    }
}

TEST(BaseMultiply, KeysOfAnyLength_ReadAsUnsignedBigEndian) {
    EXPECT_EQ(PublicKey(Bytes{0x01}, 33), oracle::Generator(true));
    EXPECT_EQ(PublicKey(Bytes{0x00, 0x00, 0x07}, 65), oracle::MulG(Bytes{0x07}, false));
    EXPECT_EQ(PublicKey(Bytes{}, 33), Bytes{});
    // 33 bytes: the value is 2^256 + k, and bits from 256 up are never read.
    const Bytes k = Be32((mpz_class(0xC0FFEE) << 100) + 3);
    Bytes longer = {0x01};
    longer.insert(longer.end(), k.begin(), k.end());
    EXPECT_EQ(PublicKey(longer, 33), oracle::MulG(k, true));
}

TEST(CombTables, CheckValues_AreG16GAnd2To252G) {
    EXPECT_EQ(Encode(prec[0][0], false), oracle::Generator(false));
    const Bytes g16 = oracle::MulG(Bytes{16}, false);
    EXPECT_EQ(Encode(prec[0][15], false), g16);
    EXPECT_EQ(Encode(prec[1][0], false), g16);
    EXPECT_EQ(Encode(prec[63][0], false), oracle::MulG(Be32(mpz_class(1) << 252), false));
}

TEST(CombTables, EveryEntryAndFin_MatchOpenSsl) {
    for (unsigned j = 0; j < 64; ++j) {
        for (unsigned i = 0; i < 16; ++i) {
            SCOPED_TRACE("prec[" + std::to_string(j) + "][" + std::to_string(i) + "]");
            ASSERT_FALSE(prec[j][i].Infinity);
            // 16 * 16^63 = 2^256 is the one multiple that needs reducing to fit 32 bytes.
            const mpz_class k = (mpz_class(i + 1) << (4 * j)) % Order();
            ASSERT_EQ(Encode(prec[j][i], false), oracle::MulG(Be32(k), false));
        }
    }
    // fin = -S * G, S = 16^0 + ... + 16^63: the hex number of 64 ones.
    const mpz_class s = ((mpz_class(1) << 256) - 1) / 15;
    EXPECT_FALSE(fin.Infinity);
    EXPECT_EQ(Encode(fin, false), oracle::MulG(Be32(Order() - s), false));
}

// ---- ecmult_wnaf -------------------------------------------------------------

struct Recoding {
    unsigned w;
    mpz_class value;
    std::vector<int> digits;  // least significant first
};

std::vector<int> OneAt(std::size_t index, int digit, int low = 0) {
    std::vector<int> v(index + 1, 0);
    v[0] = low;
    v[index] = digit;
    return v;
}

TEST(EcmultWnaf, KnownValuesOfWidths5And14_GiveTheirDigitStrings) {
    const mpz_class all128 = (mpz_class(1) << 128) - 1;
    const std::vector<Recoding> cases = {
        {5, 0, {}},
        {5, 1, {1}},
        {5, 15, {15}},
        {5, 16, {0, 0, 0, 0, 1}},
        {5, 17, {-15, 0, 0, 0, 0, 1}},
        {5, 31, {-1, 0, 0, 0, 0, 1}},
        {5, -1, {-1}},
        {5, -31, {1, 0, 0, 0, 0, -1}},
        {5, 255, {-1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {14, 8191, {8191}},
        {14, 8192, OneAt(13, 1)},
        {14, 16383, OneAt(14, 1, -1)},
        {5, all128, OneAt(128, 1, -1)},
        {14, all128, OneAt(128, 1, -1)},
        {5, -all128, OneAt(128, -1, 1)},
    };
    for (const Recoding& c : cases) {
        SCOPED_TRACE("w=" + std::to_string(c.w) + " a=" + c.value.get_str());
        // Entries from ret on must keep what the caller put there.
        Digits wnaf;
        wnaf.fill(77);
        const int ret = ecmult_wnaf(wnaf, Num(c.value), c.w);
        ASSERT_EQ(ret, static_cast<int>(c.digits.size()));
        EXPECT_EQ(std::vector<int>(wnaf.begin(), wnaf.begin() + ret), c.digits);
        EXPECT_TRUE(std::all_of(wnaf.begin() + ret, wnaf.end(), [](int d) { return d == 77; }));
    }
}

// A width-w NAF is unique: odd digits below 2^(w-1) in absolute value, any
// two non-zero digits at least w positions apart, summing to the value. So
// these laws pin every digit.
TEST(EcmultWnaf, RandomSignedValues_SatisfyTheWnafLaws) {
    std::mt19937_64 rng(0x3A4F);
    for (unsigned w : {2u, 3u, 4u, 5u, 8u, 14u}) {
        for (int iter = 0; iter < 400; ++iter) {
            const unsigned bits = 1 + static_cast<unsigned>(rng() % 128);
            mpz_class a = Random(rng, bits);
            if (iter % 2 == 1) a = -a;
            SCOPED_TRACE("w=" + std::to_string(w) + " a=" + a.get_str());

            Digits wnaf{};
            const int ret = ecmult_wnaf(wnaf, Num(a), w);
            const std::size_t magnitude_bits = a == 0 ? 0 : mpz_sizeinbase(a.get_mpz_t(), 2);
            ASSERT_LE(static_cast<std::size_t>(ret), magnitude_bits + 1);
            if (ret > 0) {
                EXPECT_NE(wnaf[static_cast<std::size_t>(ret - 1)], 0);
            }

            mpz_class sum = 0;
            int last = -1;
            for (int i = ret - 1; i >= 0; --i) {
                const int d = wnaf[static_cast<std::size_t>(i)];
                sum = sum * 2 + d;
                if (d == 0) continue;
                EXPECT_EQ(std::abs(d) % 2, 1) << "digit at " << i;
                EXPECT_LE(std::abs(d), (1 << (w - 1)) - 1) << "digit at " << i;
                if (last >= 0) {
                    EXPECT_GE(last - i, static_cast<int>(w)) << "digit at " << i;
                }
                last = i;
            }
            EXPECT_EQ(sum, a);
        }
    }
}

template <std::size_t N>
void RecodeInto(const mpz_class& a) {
    std::array<int, N> wnaf{};
    ecmult_wnaf(wnaf, Num(a), 5);
}

TEST(EcmultWnafDeathTest, ValueNeedingMoreDigitsThanTheArray_StopsWithBoundsFailure) {
    // 2^128 just fits: its one digit sits at index 128.
    Digits wnaf{};
    EXPECT_EQ(ecmult_wnaf(wnaf, Num(mpz_class(1) << 128), 5), 129);
    EXPECT_DEATH(RecodeInto<129>(mpz_class(1) << 129), "digit string too short");
    EXPECT_DEATH(RecodeInto<4>(16), "digit string too short");
}

// ---- OddMultiples --------------------------------------------------------------

// Entry i of the table with its shared z as a Jacobian point.
XYZ Entry(const std::array<XY, kOddMultiples>& pre, const Field& z, std::size_t i) {
    XYZ p;
    p.SetXY(pre[i]);
    p.Z = z;
    return p;
}

TEST(OddMultiples, GivesTheOddMultiplesUpTo15_OfAffineAndJacobianPoints) {
    // k * G with Z = 1, and the same point with Z = 3 (X 9 times, Y 27 times).
    XYZ scaled = Multiple(123456789);
    Field k;
    k.SetInt(9);
    scaled.X.Mul(scaled.X, k);
    k.SetInt(27);
    scaled.Y.Mul(scaled.Y, k);
    scaled.Z.SetInt(3);
    const struct {
        XYZ a;
        mpz_class k;
    } cases[] = {{Multiple(1), 1}, {Multiple(Order() - 2), Order() - 2}, {scaled, 123456789}};
    for (const auto& c : cases) {
        std::array<XY, kOddMultiples> pre;
        Field z;
        OddMultiples(pre, z, c.a);
        for (std::size_t i = 0; i < kOddMultiples; ++i) {
            SCOPED_TRACE(i);
            const mpz_class m = c.k * static_cast<unsigned long>(2 * i + 1) % Order();
            EXPECT_EQ(Encode(Entry(pre, z, i), false), oracle::MulG(Be32(m)));
        }
    }
}

// ---- the constant tables -------------------------------------------------------

TEST(OddMultipleTables, EveryEntryOfPreGAndPreG128_MatchesOpenSsl) {
    const Bytes h = oracle::MulG(Be32(mpz_class(1) << 128));
    for (const auto& [table, base] :
         {std::pair{pre_g, oracle::Generator()}, std::pair{pre_g_128, h}}) {
        const Bytes twice = oracle::Double(base);
        Bytes expected = base;
        for (std::size_t i = 0; i < 4096; ++i) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(table[i].Infinity);
            ASSERT_EQ(Encode(table[i], false), expected);
            expected = oracle::Add(expected, twice);
        }
    }
}

// ---- ECmult ------------------------------------------------------------------

TEST(ECmult, RandomScalars_EqualCombOfCombinedScalarAndOpenSsl) {
    std::mt19937_64 rng(0xEC5);
    const mpz_class n = Order();
    for (int iter = 0; iter < 300; ++iter) {
        const mpz_class k = RandomBelowOrder(rng);
        const mpz_class na = RandomBelowOrder(rng);
        const mpz_class ng = RandomBelowOrder(rng);
        SCOPED_TRACE("k=" + k.get_str(16) + " na=" + na.get_str(16) + " ng=" + ng.get_str(16));
        const XYZ a = Multiple(k);
        const Bytes got = Encode(ECmultOf(a, na, ng));

        const mpz_class combined = (na * k + ng) % n;
        XYZ comb;
        ECmultGen(comb, Num(combined));
        ASSERT_EQ(got, Encode(comb));
        ASSERT_EQ(got, oracle::MulAdd(Encode(a), Be32(na), Be32(ng), true));
    }
}

TEST(ECmult, OfGeneratorWithRandomKeys_EqualsBaseMultiply) {
    std::mt19937_64 rng(0xBA5E);
    XYZ g;
    g.SetXY(TheCurve().G);
    for (int iter = 0; iter < 100; ++iter) {
        const mpz_class k = RandomBelowOrder(rng);
        Bytes pub(33);
        ASSERT_TRUE(BaseMultiply(Be32(k), pub));
        EXPECT_EQ(Encode(ECmultOf(g, k, 0)), pub);
    }
}

TEST(ECmult, SpecialCases_GiveTheExpectedPoint) {
    const mpz_class n = Order();
    const mpz_class k =
        mpz_class("8c1f3a9e0b7d6c5a4f3e2d1c0b0a09080706050403020100ffeeddccbbaa9988", 16);
    const mpz_class x =
        mpz_class("1d2c3b4a59687786950a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6", 16);
    const XYZ a = Multiple(k);
    XYZ g;
    g.SetXY(TheCurve().G);
    XYZ inf;
    inf.Infinity = true;

    struct Case {
        std::string name;
        const XYZ* point;
        mpz_class na, ng;
        Bytes expected;  // empty: the point at infinity
    };
    const Bytes enc_a = Encode(a);
    const std::vector<Case> cases = {
        {"na = 0, ng = 0", &a, 0, 0, {}},
        {"na = 0", &a, 0, x, oracle::MulG(Be32(x), true)},
        {"ng = 0", &a, x, 0, oracle::Mul(enc_a, Be32(x), true)},
        {"na = 1, ng = 0", &a, 1, 0, enc_a},
        {"na = n - 1, ng = 1 on G", &g, n - 1, 1, {}},
        {"a at infinity, ng = 5", &inf, x, 5, oracle::MulG(Bytes{5}, true)},
        {"na = lambda", &a, TheCurve().lambda.Int, 0,
         oracle::Mul(enc_a, Be32(TheCurve().lambda.Int), true)},
        {"ng = n", &a, x, n, oracle::Mul(enc_a, Be32(x), true)},
        {"ng = 2^256 - 1", &a, 0, (mpz_class(1) << 256) - 1,
         oracle::MulG(Be32((mpz_class(1) << 256) - 1), true)},
        {"na = n - 1, ng = 0", &a, n - 1, 0, oracle::Negate(enc_a, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(ECmultOf(*c.point, c.na, c.ng)), c.expected);
    }
}

TEST(ECmult, ResultIsThePointItself_GivesTheSameSum) {
    XYZ a = Multiple(12345);
    const Bytes expected = oracle::MulAdd(Encode(a), Be32(777), Be32(999), true);
    a.ECmult(a, Num(777), Num(999));
    EXPECT_EQ(Encode(a), expected);
}

}  // namespace
}  // namespace velqor::secp256k1
