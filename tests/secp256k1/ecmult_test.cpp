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
#include "velqor/secp256k1/ec.h"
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

// ---- precomp -----------------------------------------------------------------

TEST(Precomp, GeneratorWithWindow5_GivesOddMultiplesUpTo15G) {
    XYZ g;
    g.SetXY(TheCurve().G);
    const std::vector<XYZ> pre = g.precomp(5);
    ASSERT_EQ(pre.size(), 8u);
    for (unsigned i = 0; i < pre.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Encode(pre[i], false), oracle::MulG(Bytes{static_cast<std::uint8_t>(2 * i + 1)}));
    }
}

TEST(Precomp, PointAtInfinity_GivesPointsAtInfinity) {
    XYZ inf;
    inf.Infinity = true;
    for (const XYZ& p : inf.precomp(5)) EXPECT_TRUE(p.Infinity);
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
