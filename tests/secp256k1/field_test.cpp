/*
 * Checks Field's operations against GMP integers: byte loading and writing, normalisation, limb
 * arithmetic, negation, products, square roots, inversion, halving and text. A test typically
 * builds operands from named boundary values and a seeded generator, runs one operation, and
 * compares the value modulo p with the same computation in GMP. Limbs are compared where two
 * routes must give the same representation, and magnitude bounds are checked because they decide
 * what a result may be fed into next. Operands that break a precondition are skipped or expected
 * to stop the program when kDebugChecks is on.
 */
#include "velqor/secp256k1/field.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/engine_bytes.h"
#include "tests/support/field_bounds.h"
#include "tests/support/field_inputs.h"
#include "tests/support/field_oracle.h"
#include "velqor/secp256k1/debug_checks.h"

namespace velqor::secp256k1 {
namespace {

using test::AllMax;
using test::AllMaxWithN2Excess;
using test::B32;
using test::BoundaryAndRandom;
using test::BoundaryValues;
using test::FieldPrime;
using test::FieldValue;
using test::FromBytes;
using test::FromLimbs;
using test::FromValue;
using test::IsNormalised;
using test::kLimbMax;
using test::kMaxMagnitude;
using test::kN2Excess;
using test::kPrimeLimbs;
using test::kTopLimbMax;
using test::Limbs;
using test::ModP;
using test::Pow2;
using test::WithinMagnitude;
using Named = test::NamedField;
using Rng = test::FieldRng;

// Maps any representation of a field element to its one value in 0 to p - 1, so results that
// differ by a multiple of p compare equal.
mpz_class Reduced(const Field& f) {
    return ModP(FieldValue(f));
}

// Writes v as 32 big-endian bytes. v must be below 2^256, since a count above 32 would make the
// index 32 - count wrap around.
B32 BytesOf(const mpz_class& v) {
    B32 out{};
    std::size_t count = 0;
    std::uint8_t buf[64];
    mpz_export(buf, &count, 1, 1, 1, 0, v.get_mpz_t());
    // mpz_export writes no leading zero bytes, so the digits are moved to the right end. 256 gives
    // count = 2 and lands in out[30] and out[31]; 0 gives count = 0 and leaves all bytes zero.
    for (std::size_t i = 0; i < count; ++i) out[32 - count + i] = buf[i];
    return out;
}

// --- Loading and writing bytes ---

TEST(Field, SetB32_BytesOfP_GiveLimbsOfPAndNormaliseToZero) {
    Field f;
    f.SetB32(BytesOf(FieldPrime()));
    EXPECT_EQ(f.n, kPrimeLimbs);
    // String has to reduce by itself, as the limbs still hold p at this point.
    EXPECT_EQ(f.String(), std::string(64, '0'));
    f.Normalize();
    EXPECT_EQ(f.n, Limbs{});
}

TEST(Field, SetB32_RandomBytes_HoldTheUnreducedBigEndianValue) {
    Rng rng(1);
    for (int i = 0; i < 2000; ++i) {
        // 40 bytes, of which only the first 32 count; every fourth value is
        // pushed to p or above.
        std::array<std::uint8_t, 40> buf{};
        const B32 b = rng.Bytes();
        std::copy(b.begin(), b.end(), buf.begin());
        if (i % 4 == 0) std::fill(buf.begin(), buf.begin() + 27, 0xFF);
        // The filler after byte 32 is not zero, so a load that took in later bytes would change
        // the value.
        for (std::size_t j = 32; j < buf.size(); ++j) buf[j] = 0xA5;
        Field f;
        f.SetB32(buf);
        // The comparison is on the plain integer, not modulo p: loading must keep a value of p or
        // more as it is.
        ASSERT_EQ(FieldValue(f), FromBytes(std::span(buf).first(32))) << "case " << i;
        ASSERT_TRUE(WithinMagnitude(f, 1));
    }
}

TEST(Field, SetB32_ValuesAroundP_TellWhetherBelowPAndThenGiveANormalisedValue) {
    // Around p the low 52 bits decide (p - 1, p, p + 2^32 = 2^256 - 977),
    // p - 2^52 differs in n[2], p - 2^234 in n[9], and 2^256 - 1 has every
    // limb at its maximum.
    const mpz_class p = FieldPrime();
    const mpz_class cases[] = {
        0, 1, p - 1, p, p + 1, p + Pow2(32), p - Pow2(52), p - Pow2(234), Pow2(256) - 1, Pow2(255)};
    for (const mpz_class& v : cases) {
        SCOPED_TRACE(v.get_str(16));
        Field f;
        const bool below = f.SetB32(BytesOf(v));
        // The return value tells whether the bytes were below p. Only then are the loaded limbs
        // already normalised, which is why the next check depends on it.
        EXPECT_EQ(below, v < p);
        if (below) {
            EXPECT_TRUE(IsNormalised(f));
        }
    }
    Rng rng(2);
    for (int i = 0; i < 2000; ++i) {
        B32 b = rng.Bytes();
        // With 27 bytes of 0xFF the last five decide. 0xFF in byte 27 gives at least 2^256 - 2^32,
        // which is above p, and 0xFD there is below p whatever follows.
        if (i % 2 == 0) std::fill(b.begin(), b.begin() + 27, 0xFF);  // near p
        Field f;
        ASSERT_EQ(f.SetB32(b), FromBytes(b) < p) << "case " << i;
    }
}

TEST(Field, GetB32SetB32_NormalisedValues_RoundTripBytesAndLimbs) {
    Rng rng(2);
    // 2^26 and 2^234 are the lowest bits of limbs 1 and 9, and 2^255 is the top bit of limb 9, so
    // a shift that is off by one at these borders shows.
    std::vector<mpz_class> values = {0, 1, 2, FieldPrime() - 1, Pow2(255), Pow2(26), Pow2(234)};
    for (int i = 0; i < 2000; ++i) values.push_back(rng.BelowP());
    for (const mpz_class& v : values) {
        const Field f = FromValue(v);
        B32 out;
        f.GetB32(out);
        ASSERT_EQ(out, BytesOf(v)) << v.get_str(16);
        Field back;
        back.SetB32(out);
        ASSERT_EQ(back.n, f.n) << v.get_str(16);
    }
}

TEST(Field, SetBytes_ShortStrings_ReadAsLeftPadded) {
    Field f;
    // An empty span is valid input and sets zero.
    f.SetBytes({});
    EXPECT_EQ(f.n, Limbs{});
    const std::uint8_t five[] = {0x05};
    f.SetBytes(five);
    EXPECT_EQ(FieldValue(f), 5);

    Rng rng(3);
    // Both ends are included: length 0 reads as zero and length 32 fills the element without
    // padding.
    for (std::size_t len = 0; len <= 32; ++len) {
        const B32 b = rng.Bytes();
        const auto in = std::span(b).first(len);
        f.SetBytes(in);
        EXPECT_EQ(FieldValue(f), FromBytes(in)) << "length " << len;
        EXPECT_TRUE(WithinMagnitude(f, 1));
    }
}

TEST(FieldDeathTest, SetBytes_ThirtyThreeBytes_StopsWithTooManyBytesToSet) {
    // The bytes are all zero, so the value would fit; it is the length alone that must be refused.
    const std::array<std::uint8_t, 33> big{};
    Field f;
    EXPECT_DEATH(f.SetBytes(big), "too many bytes to set");
}

TEST(FieldDeathTest, SetB32GetB32_BuffersShorterThan32_Stop) {
    const std::array<std::uint8_t, 31> in{};
    std::array<std::uint8_t, 31> out{};
    Field f;
    EXPECT_DEATH(f.SetB32(in), "SetB32");
    EXPECT_DEATH(f.GetB32(out), "GetB32");
}

// --- Normalisation ---

TEST(Field, Normalize_NamedValues_GiveTheReducedValue) {
    struct Case {
        const char* name;
        Field in;
        mpz_class expected;
    };
    // 2^256 - 1 exceeds p = 2^256 - 2^32 - 977 by 2^32 + 976, the expected value. The 9 p entry
    // multiplies each limb of p by 9 without carrying; 9 * (2^26 - 1) is below 2^30 and fits a
    // 32-bit limb.
    const Case cases[] = {
        {"p", FromValue(FieldPrime()), 0},
        {"p - 1", FromValue(FieldPrime() - 1), FieldPrime() - 1},
        {"p + 1", FromValue(FieldPrime() + 1), 1},
        {"2^256 - 1", AllMax(1), Pow2(32) + 976},
        {"9 p in unreduced limbs",
         FromLimbs({9 * kPrimeLimbs[0], 9 * kPrimeLimbs[1], 9 * kLimbMax, 9 * kLimbMax,
                    9 * kLimbMax, 9 * kLimbMax, 9 * kLimbMax, 9 * kLimbMax, 9 * kLimbMax,
                    9 * kTopLimbMax}),
         0},
    };
    for (const Case& c : cases) {
        Field f = c.in;
        // Nine times the limb maximum is beyond magnitude 8. With debug checks on the call must
        // stop; without them the case runs on and must still give 0.
        if (kDebugChecks && !WithinMagnitude(f, kMaxMagnitude)) {
            // Beyond Normalize's contract: the debug build stops.
            EXPECT_DEATH(f.Normalize(), "magnitude above 8") << c.name;
            continue;
        }
        f.Normalize();
        EXPECT_EQ(FieldValue(f), c.expected) << c.name;
        EXPECT_TRUE(IsNormalised(f)) << c.name;
    }
    // p - 1 is already normalised: its limbs stay as they are.
    Field f = FromValue(FieldPrime() - 1);
    f.Normalize();
    EXPECT_EQ(f.n, FromValue(FieldPrime() - 1).n);
}

TEST(Field, Normalize_RandomAndBoundaryOperandsUpToMagnitude8_MatchGmp) {
    Rng rng(4);
    std::vector<Named> inputs = BoundaryValues();
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        inputs.push_back({"all limbs at maximum", AllMax(m)});
        inputs.push_back({"maximum with n[2] excess", AllMaxWithN2Excess(m)});
        for (int i = 0; i < 1000; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
    for (const Named& in : inputs) {
        Field f = in.value;
        f.Normalize();
        // Value and form are checked separately: the right value could still sit in limbs that are
        // too wide, and well-formed limbs could hold the wrong value.
        ASSERT_EQ(FieldValue(f), Reduced(in.value)) << in.name;
        ASSERT_TRUE(IsNormalised(f)) << in.name;
    }
}

TEST(Field, NormalizeVar_RandomAndBoundaryOperandsUpToMagnitude8_SameLimbsAsNormalize) {
    Rng rng(41);
    std::vector<Named> inputs = BoundaryValues();
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        inputs.push_back({"all limbs at maximum", AllMax(m)});
        inputs.push_back({"maximum with n[2] excess", AllMaxWithN2Excess(m)});
        for (int i = 0; i < 300; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
    for (const Named& in : inputs) {
        Field secret = in.value, plain = in.value;
        secret.Normalize();
        plain.NormalizeVar();
        // Limb equality is enough here, because the test before this one holds Normalize to GMP on
        // the same kinds of operands.
        ASSERT_EQ(plain.n, secret.n) << in.name;
    }
}

// The second carry pass of Normalize carries out of the top limb exactly when
// the 256-bit part T and the multiple x of 2^256 above it satisfy
// T + x (2^32 + 977) >= 2^256. Those inputs need the extra fold.
bool SecondPassCarries(const Field& f) {
    // Splits the value as x * 2^256 + t and replaces 2^256 by 2^32 + 977. For 2^256 + p, x is 1
    // and t is p, and p + 2^32 + 977 is exactly 2^256, so the carry occurs.
    const mpz_class v = FieldValue(f);
    const mpz_class x = v >> 256;
    const mpz_class t = v - (x << 256);
    return t + x * (Pow2(32) + 977) >= Pow2(256);
}

TEST(Field, Normalize_SecondPassCarriesOutOfTopLimb_ValueStillExact) {
    // SetAdd adds limbs without reducing, so the sum keeps its multiple of 2^256 for Normalize to
    // fold.
    auto sum = [](const Field& a, const Field& b) {
        Field s = a;
        s.SetAdd(b);
        return s;
    };
    std::vector<Named> inputs = {
        // 2^256 + p: after the fold the value is exactly 2^256.
        {"2^256 - 1 plus p + 1", sum(AllMax(1), FromValue(FieldPrime() + 1))},
        // 2^256 + p + 1: one above that.
        {"2^256 - 1 plus p + 2", sum(AllMax(1), FromValue(FieldPrime() + 2))},
    };
    // All limbs at m times their maximum make m * 2^256 - m, so x = m - 1 and t = 2^256 - m. For m
    // = 1 nothing lies above 2^256 and no carry can occur, hence the start at 2.
    for (std::uint32_t m = 2; m <= kMaxMagnitude; ++m) {
        inputs.push_back({"all limbs at maximum", AllMax(m)});
    }
    for (const Named& in : inputs) {
        // Guards the test itself: an input that missed the carry would pass below without
        // exercising the extra fold.
        ASSERT_TRUE(SecondPassCarries(in.value)) << in.name;
        Field f = in.value;
        f.Normalize();
        EXPECT_EQ(FieldValue(f), Reduced(in.value)) << in.name;
        EXPECT_TRUE(IsNormalised(f)) << in.name;
    }

    // One below the carry: 2^256 + p - 1 folds to 2^256 - 1 and then needs
    // the subtraction of p instead.
    const Field below = sum(AllMax(1), FromValue(FieldPrime()));
    ASSERT_FALSE(SecondPassCarries(below));
    Field f = below;
    f.Normalize();
    EXPECT_EQ(FieldValue(f), Reduced(below));
}

// --- Small limb operations ---

TEST(Field, SetIntSetAddMulInt_LimbArithmetic_MatchGmp) {
    Field f;
    f.SetInt(7);
    EXPECT_EQ(f.n, (Limbs{7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(IsNormalised(f));

    Rng rng(5);
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t m1 = 1 + rng.Below(3), m2 = 1 + rng.Below(3);
        const Field a = rng.OfMagnitude(m1), b = rng.OfMagnitude(m2);
        Field s = a;
        s.SetAdd(b);
        // The sums are compared as plain integers, so an addition that reduced modulo p would fail
        // although its result were congruent.
        ASSERT_EQ(FieldValue(s), FieldValue(a) + FieldValue(b));
        ASSERT_TRUE(WithinMagnitude(s, m1 + m2));
    }
    for (std::uint32_t k : {2u, 3u, 4u, 6u}) {
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t m = 1 + rng.Below(kMaxMagnitude / k - 1);
            const Field a = rng.OfMagnitude(m);
            Field r = a;
            r.MulInt(k);
            ASSERT_EQ(FieldValue(r), k * FieldValue(a)) << "k = " << k;
            ASSERT_TRUE(WithinMagnitude(r, k * m)) << "k = " << k;
        }
    }
}

TEST(Field, EqualsIsZeroIsOdd_NormalisedValues_MatchGmp) {
    Rng rng(6);
    std::vector<mpz_class> values = {0, 1, 2, FieldPrime() - 1, FieldPrime() - 2};
    for (int i = 0; i < 200; ++i) values.push_back(rng.BelowP());
    for (const mpz_class& v : values) {
        const Field f = FromValue(v);
        EXPECT_EQ(f.IsZero(), v == 0) << v.get_str(16);
        EXPECT_EQ(f.IsOdd(), mpz_odd_p(v.get_mpz_t()) != 0) << v.get_str(16);
        EXPECT_TRUE(f.Equals(FromValue(v)));
        // A value differing in any single limb is not equal.
        for (int i = 0; i < 10; ++i) {
            Field g = f;
            // Flipping the lowest bit changes just one limb, so an Equals that left out limb i
            // would be caught.
            g.n[i] ^= 1;
            // The debug build stops on a g that is not normalised.
            if (kDebugChecks && !IsNormalised(g)) continue;
            EXPECT_FALSE(f.Equals(g)) << "limb " << i;
        }
    }
}

// --- Negation ---

TEST(Field, Negate_OfZero_GivesUnreducedMultipleOfP) {
    // The result has magnitude m + 1, so m stops at 7 to keep it within what Normalize accepts.
    for (std::uint32_t m = 1; m < kMaxMagnitude; ++m) {
        Field r;
        FromValue(0).Negate(r, m);
        // The exact integer is checked: negation subtracts from (m + 1) * p, so zero with m = 1
        // becomes 2 p and not 0.
        EXPECT_EQ(FieldValue(r), (m + 1) * FieldPrime()) << "m = " << m;
        r.Normalize();
        EXPECT_TRUE(r.IsZero()) << "m = " << m;
    }
}

TEST(Field, Negate_OperandsOfMagnitude1To7_GiveTheNegativeWithinMagnitudePlusOne) {
    Rng rng(7);
    for (std::uint32_t m = 1; m < kMaxMagnitude; ++m) {
        std::vector<Field> inputs = {AllMax(m), AllMaxWithN2Excess(m), FromValue(FieldPrime() - 1),
                                     FromValue(1)};
        for (int i = 0; i < 500; ++i) inputs.push_back(rng.OfMagnitude(m));
        for (const Field& a : inputs) {
            Field r;
            a.Negate(r, m);
            ASSERT_TRUE(WithinMagnitude(r, m + 1)) << "m = " << m;
            ASSERT_EQ(ModP(FieldValue(a) + FieldValue(r)), 0) << "m = " << m;
            Field n = r;
            n.Normalize();
            // ModP must bring a negative integer into 0 to p - 1 for this comparison to hold.
            ASSERT_EQ(FieldValue(n), ModP(-FieldValue(a))) << "m = " << m;
            // a has magnitude m and its negative m + 1, so their sum has 2 m + 1. That is 7 for m
            // = 3 and still allowed, but 9 for m = 4.
            if (2 * m + 1 <= kMaxMagnitude) {
                Field s = a;
                s.SetAdd(r);
                s.Normalize();
                ASSERT_TRUE(s.IsZero()) << "m = " << m;
            }
        }
    }
}

// --- Multiplication and squaring ---

TEST(Field, Mul_RandomOperandsOfEveryMagnitudePair_MatchGmp) {
    Rng rng(8);
    for (std::uint32_t ma = 1; ma <= kMaxMagnitude; ++ma) {
        for (std::uint32_t mb = 1; mb <= kMaxMagnitude; ++mb) {
            for (int i = 0; i < 150; ++i) {
                const Field a = rng.OfMagnitude(ma), b = rng.OfMagnitude(mb);
                Field r;
                a.Mul(r, b);
                ASSERT_EQ(Reduced(r), ModP(FieldValue(a) * FieldValue(b))) << ma << " x " << mb;
                // Whatever the operands' magnitudes, a product counts as magnitude 1, which is
                // what lets callers chain products without normalising between them.
                ASSERT_TRUE(WithinMagnitude(r, 1)) << ma << " x " << mb;
            }
        }
    }
}

TEST(Field, MulSqr_BoundaryValuePairs_MatchGmpAndSqrEqualsMul) {
    const std::vector<Named> values = BoundaryValues();
    for (const Named& a : values) {
        for (const Named& b : values) {
            Field r;
            a.value.Mul(r, b.value);
            EXPECT_EQ(Reduced(r), ModP(FieldValue(a.value) * FieldValue(b.value)))
                << a.name << " x " << b.name;
            EXPECT_TRUE(WithinMagnitude(r, 1)) << a.name << " x " << b.name;
        }
        Field m, s;
        a.value.Mul(m, a.value);
        a.value.Sqr(s);
        // Sqr must match Mul in its limbs and not only modulo p, so one can replace the other
        // without changing later unreduced values.
        EXPECT_EQ(s.n, m.n) << a.name;
        EXPECT_EQ(Reduced(s), ModP(FieldValue(a.value) * FieldValue(a.value))) << a.name;
    }
}

TEST(Field, Mul_AllLimbsAtMaximumMagnitude8_CorrectWithN2AboveItsWidth) {
    const Field a = AllMax(8);
    Field r;
    a.Mul(r, a);
    EXPECT_EQ(Reduced(r), ModP(FieldValue(a) * FieldValue(a)));
    // Confirms that this operand really drives n[2] past 26 bits. If it did not, the two checks
    // that follow would no longer cover the excess.
    EXPECT_GT(r.n[2], kLimbMax);
    EXPECT_TRUE(WithinMagnitude(r, 1));
    // The excess still counts as magnitude 1: normalising gives the product.
    r.Normalize();
    EXPECT_EQ(FieldValue(r), ModP(FieldValue(a) * FieldValue(a)));
}

TEST(Field, Sqr_RandomOperandsUpToMagnitude8_EqualsMulLimbForLimbAndMatchesGmp) {
    Rng rng(9);
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (int i = 0; i < 1000; ++i) {
            const Field a = rng.OfMagnitude(m);
            Field s, p;
            a.Sqr(s);
            a.Mul(p, a);
            ASSERT_EQ(s.n, p.n) << "m = " << m;
            ASSERT_EQ(Reduced(s), ModP(FieldValue(a) * FieldValue(a))) << "m = " << m;
            ASSERT_TRUE(WithinMagnitude(s, 1)) << "m = " << m;
        }
    }
}

// --- Aliasing: the result record may be an operand ---

TEST(Field, ResultAliasesOperand_EveryOperation_GivesIdenticalLimbs) {
    Rng rng(10);
    std::vector<Named> inputs = BoundaryValues();
    for (int i = 0; i < 50; ++i) inputs.push_back({"random", rng.OfMagnitude(1 + rng.Below(6))});
    const Field other = rng.OfMagnitude(8);
    for (const Named& in : inputs) {
        // a stays untouched throughout. Each block computes the expected limbs into a separate
        // record, then resets r to a, because the previous call has overwritten it.
        const Field a = in.value;
        Field expected, r;

        a.Mul(expected, other);
        r = a;
        r.Mul(r, other);  // r is a
        EXPECT_EQ(r.n, expected.n) << in.name;
        r = a;
        // other is the left operand here, so the result overlaps the right one, a different read
        // order from the call above.
        other.Mul(r, r);  // r is b
        EXPECT_EQ(r.n, expected.n) << in.name;

        a.Mul(expected, a);
        r = a;
        r.Mul(r, r);  // r is a and b
        EXPECT_EQ(r.n, expected.n) << in.name;

        a.Sqr(expected);
        r = a;
        r.Sqr(r);
        EXPECT_EQ(r.n, expected.n) << in.name;

        // The debug build stops on a magnitude above Negate's m.
        if (!kDebugChecks || WithinMagnitude(a, 7)) {
            a.Negate(expected, 7);
            r = a;
            r.Negate(r, 7);
            EXPECT_EQ(r.n, expected.n) << in.name;
        }

        a.Sqrt(expected);
        r = a;
        r.Sqrt(r);
        EXPECT_EQ(r.n, expected.n) << in.name;

        a.InvVar(expected);
        r = a;
        r.InvVar(r);
        EXPECT_EQ(r.n, expected.n) << in.name;
    }
}

// --- Square root ---

TEST(Field, Sqrt_RandomOperands_GiveThePowerAndARootOfPlusOrMinusA) {
    Rng rng(11);
    // p is 3 modulo 4, so (p + 1) / 4 is a whole number and one exponentiation gives the root if
    // there is one.
    const mpz_class e = (FieldPrime() + 1) / 4;
    const std::vector<Named> inputs = BoundaryAndRandom(rng, 60);
    int squares = 0, nonSquares = 0;
    for (const Named& in : inputs) {
        const mpz_class a = Reduced(in.value);
        Field r;
        in.value.Sqrt(r);
        ASSERT_TRUE(WithinMagnitude(r, 1)) << in.name;
        mpz_class power;
        mpz_powm(power.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), FieldPrime().get_mpz_t());
        ASSERT_EQ(Reduced(r), power) << in.name;
        const mpz_class square = ModP(Reduced(r) * Reduced(r));
        // The Legendre symbol of 0 is 0, not 1, so zero is named separately; its root is 0.
        if (a == 0 || mpz_legendre(a.get_mpz_t(), FieldPrime().get_mpz_t()) == 1) {
            ASSERT_EQ(square, a) << in.name;
            ++squares;
        } else {
            // For a non-square a^((p - 1) / 2) is -1, so the power squares to -a. Sqrt reports no
            // failure, and a caller has to square the result to learn whether a had a root.
            ASSERT_EQ(square, ModP(-a)) << in.name;
            ++nonSquares;
        }
    }
    // Makes sure that both branches above were taken often enough; a generator that produced only
    // squares would otherwise leave the other half untested.
    EXPECT_GT(squares, 100);
    EXPECT_GT(nonSquares, 100);
}

TEST(Field, Sqrt_FourAndSeven_GiveTwoAndARootOfMinusSeven) {
    Field four, r;
    four.SetInt(4);
    // The root is 2 and not p - 2: 4^((p + 1) / 4) is 2 * 2^((p - 1) / 2), and 2 is a square
    // modulo p because p is 7 modulo 8.
    four.Sqrt(r);
    r.Normalize();
    EXPECT_EQ(FieldValue(r), 2);

    // 7 is not a square modulo p: the result squares to p - 7.
    Field seven, s;
    seven.SetInt(7);
    seven.Sqrt(r);
    r.Sqr(s);
    s.Normalize();
    EXPECT_EQ(FieldValue(s), FieldPrime() - 7);
}

// --- Inversion ---

TEST(Field, InvVar_NonZeroOperandsUpToMagnitude8_GiveNormalisedInverse) {
    Rng rng(12);
    const std::vector<Named> inputs = BoundaryAndRandom(rng, 200);
    for (const Named& in : inputs) {
        const mpz_class a = Reduced(in.value);
        // Zero and p have no inverse, so mpz_invert would have nothing to compare with; the next
        // test covers them.
        if (a == 0) continue;
        Field r;
        in.value.InvVar(r);
        ASSERT_TRUE(IsNormalised(r)) << in.name;
        mpz_class expected;
        mpz_invert(expected.get_mpz_t(), a.get_mpz_t(), FieldPrime().get_mpz_t());
        // The result is read without reduction, which is sound because the assertion above has
        // shown it to be normalised.
        ASSERT_EQ(FieldValue(r), expected) << in.name;
        Field one;
        in.value.Mul(one, r);
        one.Normalize();
        ASSERT_EQ(FieldValue(one), 1) << in.name;
    }
}

TEST(Field, InvVar_ZeroAndOneInAnyRepresentation_GiveZeroAndOne) {
    const Named cases[] = {
        {"0", FromValue(0)},
        {"p", FromValue(FieldPrime())},
        {"1", FromValue(1)},
        {"p + 1", FromValue(FieldPrime() + 1)},
    };
    for (const Named& c : cases) {
        Field r;
        r.n.fill(0xDEAD);  // stale limbs must not survive
        c.value.InvVar(r);
        // Zero maps to zero by convention and one is its own inverse, so in these four cases the
        // reduced operand is also the expected result.
        EXPECT_EQ(FieldValue(r), Reduced(c.value)) << c.name;
        EXPECT_TRUE(IsNormalised(r)) << c.name;
    }
}

TEST(Field, Inv_OperandsUpToMagnitude8AndZero_SameValueAsInvVar) {
    Rng rng(42);
    std::vector<Named> inputs = BoundaryValues();
    inputs.push_back({"0", FromValue(0)});
    inputs.push_back({"p", FromValue(FieldPrime())});
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (int i = 0; i < 50; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
    for (const Named& in : inputs) {
        Field expected, r;
        in.value.InvVar(expected);
        in.value.Inv(r);
        // Inv promises magnitude 1 but not normalised limbs, so its value is reduced before it is
        // compared with InvVar's, which is normalised already.
        ASSERT_TRUE(WithinMagnitude(r, 1)) << in.name;
        ASSERT_EQ(Reduced(r), FieldValue(expected)) << in.name;
    }
    // The result may be the operand.
    Field a = FromValue(12345), expected;
    // The expected inverse is computed first, as the next call overwrites its own operand.
    a.InvVar(expected);
    a.Inv(a);
    EXPECT_EQ(Reduced(a), FieldValue(expected));
}

TEST(Field, Half_OddAndEvenOperandsUpToMagnitude7_HalfTheValueWithinItsMagnitude) {
    Rng rng(43);
    // Twice (p + 1) / 2 is p + 1, which is 1 modulo p, so multiplying by this constant halves odd
    // and even values alike.
    const mpz_class inv2 = (FieldPrime() + 1) / 2;
    for (std::uint32_t m = 1; m <= 7; ++m) {
        std::vector<Named> inputs = {{"all limbs at maximum", AllMax(m)}};
        for (int i = 0; i < 300; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
        for (const Named& in : inputs) {
            Field r;
            in.value.Half(r);
            // Integer division makes the bound 2 for m = 1 and m = 2, and 5 for m = 7. At m = 1 it
            // is above the operand's own magnitude, so code that halves a product must count the
            // result as 2.
            ASSERT_TRUE(WithinMagnitude(r, (m + 3) / 2)) << in.name << " at " << m;
            mpz_class expected = Reduced(in.value) * inv2;
            mpz_mod(expected.get_mpz_t(), expected.get_mpz_t(), FieldPrime().get_mpz_t());
            ASSERT_EQ(Reduced(r), expected) << in.name << " at " << m;
        }
    }
}

// --- Text ---

TEST(Field, String_GeneratorX_GivesLowercaseHex) {
    Field gx;
    // GMP reads the digits in upper case, while String has to return them in lower case.
    gx.SetB32(
        BytesOf(mpz_class("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798", 16)));
    EXPECT_EQ(gx.String(), "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(Field, String_UnreducedOperands_GiveThe64DigitReducedValue) {
    Rng rng(13);
    std::vector<Named> inputs = BoundaryValues();
    for (int i = 0; i < 200; ++i) inputs.push_back({"random", rng.OfMagnitude(1 + rng.Below(7))});
    for (const Named& in : inputs) {
        std::string expected = Reduced(in.value).get_str(16);
        // get_str drops leading zeros, so the text is padded on the left to 64 digits; zero comes
        // as "0" and gains 63. The reduced value is below 2^256, so the subtraction cannot wrap.
        expected.insert(0, 64 - expected.size(), '0');
        EXPECT_EQ(in.value.String(), expected) << in.name;
    }
}

}  // namespace
}  // namespace velqor::secp256k1
