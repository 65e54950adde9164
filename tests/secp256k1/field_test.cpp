#include "velqor/secp256k1/field.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/field_bounds.h"
#include "tests/support/field_oracle.h"

namespace velqor::secp256k1 {
namespace {

using test::FieldPrime;
using test::FieldValue;
using test::IsNormalised;
using test::kLimbMax;
using test::kN2Excess;
using test::kPrimeLimbs;
using test::kTopLimbMax;
using test::ModP;
using test::WithinMagnitude;
using Limbs = std::array<std::uint32_t, 10>;
using B32 = std::array<std::uint8_t, 32>;

mpz_class Pow2(unsigned k) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

mpz_class Reduced(const Field& f) {
    return ModP(FieldValue(f));
}

// The limbs of a value below 2^256, each in its width.
Field FromValue(const mpz_class& v) {
    Field f;
    mpz_class rest = v;
    for (int i = 0; i < 10; ++i) {
        const mpz_class limb = rest & mpz_class(i == 9 ? kTopLimbMax : kLimbMax);
        f.n[i] = static_cast<std::uint32_t>(limb.get_ui());
        rest >>= 26;
    }
    return f;
}

Field FromLimbs(const Limbs& limbs) {
    Field f;
    f.n = limbs;
    return f;
}

B32 BytesOf(const mpz_class& v) {
    B32 out{};
    std::size_t count = 0;
    std::uint8_t buf[64];
    mpz_export(buf, &count, 1, 1, 1, 0, v.get_mpz_t());
    for (std::size_t i = 0; i < count; ++i) out[32 - count + i] = buf[i];
    return out;
}

mpz_class FromBytes(std::span<const std::uint8_t> bytes) {
    mpz_class v;
    mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
    return v;
}

// Every limb at its maximum for magnitude m.
Field AllMax(std::uint32_t m) {
    Field f;
    for (int i = 0; i < 9; ++i) f.n[i] = m * kLimbMax;
    f.n[9] = m * kTopLimbMax;
    return f;
}

// The same with n[2] also carrying the largest excess Mul may leave.
Field AllMaxWithN2Excess(std::uint32_t m) {
    Field f = AllMax(m);
    f.n[2] = m * (kLimbMax + kN2Excess);
    return f;
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : gen_(seed) {}

    std::uint32_t Below(std::uint64_t bound) {  // uniform in [0, bound]
        return static_cast<std::uint32_t>(
            std::uniform_int_distribution<std::uint64_t>(0, bound)(gen_));
    }

    // Random limbs within magnitude m. A quarter of the limbs sit just under
    // their bound, so that carries and folds at the edges are exercised.
    Field OfMagnitude(std::uint32_t m) {
        Field f;
        for (int i = 0; i < 10; ++i) {
            const std::uint64_t bound = std::uint64_t{m} * (i == 9 ? kTopLimbMax : kLimbMax);
            f.n[i] = Below(3) == 0 ? static_cast<std::uint32_t>(bound - Below(15)) : Below(bound);
        }
        return f;
    }

    B32 Bytes() {
        B32 b;
        for (auto& x : b) x = static_cast<std::uint8_t>(Below(255));
        return b;
    }

    mpz_class BelowP() {
        mpz_class v = FromBytes(Bytes());
        return ModP(v);
    }

private:
    std::mt19937_64 gen_;
};

constexpr std::uint32_t kMaxMagnitude = 8;

struct Named {
    const char* name;
    Field value;
};

// The adversarial values every differential test walks.
std::vector<Named> BoundaryValues() {
    return {
        {"0", FromValue(0)},
        {"1", FromValue(1)},
        {"p - 1", FromValue(FieldPrime() - 1)},
        {"p", FromValue(FieldPrime())},
        {"p + 1", FromValue(FieldPrime() + 1)},
        {"2^256 - 1", AllMax(1)},
        {"all limbs at maximum, magnitude 2", AllMax(2)},
        {"all limbs at maximum, magnitude 8", AllMax(8)},
        {"magnitude 8 maximum with n[2] excess", AllMaxWithN2Excess(8)},
    };
}

// --- Loading and writing bytes ---

TEST(Field, SetB32_BytesOfP_GiveLimbsOfPAndNormaliseToZero) {
    Field f;
    f.SetB32(BytesOf(FieldPrime()));
    EXPECT_EQ(f.n, kPrimeLimbs);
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
        for (std::size_t j = 32; j < buf.size(); ++j) buf[j] = 0xA5;
        Field f;
        f.SetB32(buf);
        ASSERT_EQ(FieldValue(f), FromBytes(std::span(buf).first(32))) << "case " << i;
        ASSERT_TRUE(WithinMagnitude(f, 1));
    }
}

TEST(Field, GetB32SetB32_NormalisedValues_RoundTripBytesAndLimbs) {
    Rng rng(2);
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
    f.SetBytes({});
    EXPECT_EQ(f.n, Limbs{});
    const std::uint8_t five[] = {0x05};
    f.SetBytes(five);
    EXPECT_EQ(FieldValue(f), 5);

    Rng rng(3);
    for (std::size_t len = 0; len <= 32; ++len) {
        const B32 b = rng.Bytes();
        const auto in = std::span(b).first(len);
        f.SetBytes(in);
        EXPECT_EQ(FieldValue(f), FromBytes(in)) << "length " << len;
        EXPECT_TRUE(WithinMagnitude(f, 1));
    }
}

TEST(FieldDeathTest, SetBytes_ThirtyThreeBytes_StopsWithTooManyBytesToSet) {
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
        ASSERT_EQ(FieldValue(f), Reduced(in.value)) << in.name;
        ASSERT_TRUE(IsNormalised(f)) << in.name;
    }
}

// The second carry pass of Normalize carries out of the top limb exactly when
// the 256-bit part T and the multiple x of 2^256 above it satisfy
// T + x (2^32 + 977) >= 2^256. Those inputs need the extra fold.
bool SecondPassCarries(const Field& f) {
    const mpz_class v = FieldValue(f);
    const mpz_class x = v >> 256;
    const mpz_class t = v - (x << 256);
    return t + x * (Pow2(32) + 977) >= Pow2(256);
}

TEST(Field, Normalize_SecondPassCarriesOutOfTopLimb_ValueStillExact) {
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
    for (std::uint32_t m = 2; m <= kMaxMagnitude; ++m) {
        inputs.push_back({"all limbs at maximum", AllMax(m)});
    }
    for (const Named& in : inputs) {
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
            g.n[i] ^= 1;
            EXPECT_FALSE(f.Equals(g)) << "limb " << i;
        }
    }
}

// --- Negation ---

TEST(Field, Negate_OfZero_GivesUnreducedMultipleOfP) {
    for (std::uint32_t m = 1; m < kMaxMagnitude; ++m) {
        Field r;
        FromValue(0).Negate(r, m);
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
            ASSERT_EQ(FieldValue(n), ModP(-FieldValue(a))) << "m = " << m;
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
        EXPECT_EQ(s.n, m.n) << a.name;
        EXPECT_EQ(Reduced(s), ModP(FieldValue(a.value) * FieldValue(a.value))) << a.name;
    }
}

TEST(Field, Mul_AllLimbsAtMaximumMagnitude8_CorrectWithN2AboveItsWidth) {
    const Field a = AllMax(8);
    Field r;
    a.Mul(r, a);
    EXPECT_EQ(Reduced(r), ModP(FieldValue(a) * FieldValue(a)));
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

// --- The kernels against the plain transcription of the product ---

// Mul as the field's definition states it, line by line: 64-bit column sums
// with the carry taken along, the fold of columns 10..19 with 0x3D10 into
// column k and 0x400 into column k + 1 (t19 * 0x1000003D10 whole into
// column 9), then the fold of the excess above 2^256 with 0x3D1 and 0x40,
// n[2] left unmasked. The kernels may form and fold the columns however they
// like, but must end in these very limbs.
Limbs FoldTranscribed(const std::uint64_t (&t)[20]) {
    constexpr std::uint64_t kM26 = 0x3FFFFFF, kM22 = 0x3FFFFF;
    Limbs r{};
    std::uint64_t u[3];
    std::uint64_t c = 0;
    for (int k = 0; k < 10; ++k) {
        c += t[k] + t[k + 10] * 0x3D10;
        if (k >= 1) c += t[k + 9] * 0x400;
        if (k == 9) c += t[19] * 0x1000003D10 - t[19] * 0x3D10;  // t19 whole into column 9
        if (k == 9) {
            r[9] = static_cast<std::uint32_t>(c & kM22);
            c >>= 22;
        } else {
            const std::uint64_t limb = c & kM26;
            if (k < 3) {
                u[k] = limb;
            } else {
                r[k] = static_cast<std::uint32_t>(limb);
            }
            c >>= 26;
        }
    }
    std::uint64_t d = u[0] + c * 0x3D1;
    r[0] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    d += u[1] + c * 0x40;
    r[1] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    r[2] = static_cast<std::uint32_t>(u[2] + d);
    return r;
}

Limbs MulTranscribed(const Field& a, const Field& b) {
    std::uint64_t t[20];
    std::uint64_t c = 0;
    for (int k = 0; k <= 18; ++k) {
        for (int i = 0; i <= k; ++i) {
            if (i < 10 && k - i < 10) c += std::uint64_t{a.n[i]} * b.n[k - i];
        }
        t[k] = c & 0x3FFFFFF;
        c >>= 26;
    }
    t[19] = c;
    return FoldTranscribed(t);
}

// Sqr's columns: each cross product once, doubled, plus the middle square.
Limbs SqrTranscribed(const Field& a) {
    std::uint64_t t[20];
    std::uint64_t c = 0;
    for (int k = 0; k <= 18; ++k) {
        for (int i = 0; 2 * i < k; ++i) {
            if (k - i < 10) c += 2 * (std::uint64_t{a.n[i]} * a.n[k - i]);
        }
        if (k % 2 == 0) c += std::uint64_t{a.n[k / 2]} * a.n[k / 2];
        t[k] = c & 0x3FFFFFF;
        c >>= 26;
    }
    t[19] = c;
    return FoldTranscribed(t);
}

TEST(Field, Transcription_KnownProducts_MatchGmp) {
    // The reference itself, against the oracle, before it judges the kernels.
    Rng rng(20);
    std::vector<Named> inputs = BoundaryValues();
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (int i = 0; i < 100; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
    for (const Named& a : inputs) {
        const Field b = rng.OfMagnitude(1 + rng.Below(7));
        const Field p = FromLimbs(MulTranscribed(a.value, b));
        ASSERT_EQ(Reduced(p), ModP(FieldValue(a.value) * FieldValue(b))) << a.name;
        ASSERT_EQ(SqrTranscribed(a.value), MulTranscribed(a.value, a.value)) << a.name;
    }
}

struct Kernel {
    const char* name;
    field_detail::MulKernel mul;
    field_detail::SqrKernel sqr;
    field_detail::MulPairKernel pair;
    bool usable;
};

void PrintTo(const Kernel& k, std::ostream* os) {
    *os << k.name;
}

void MulDispatched(Field& r, const Field& a, const Field& b) {
    a.Mul(r, b);
}
void SqrDispatched(Field& r, const Field& a) {
    a.Sqr(r);
}

std::vector<Kernel> Kernels() {
    std::vector<Kernel> k = {
        {"Portable", &field_detail::MulPortable, &field_detail::SqrPortable,
         &field_detail::MulPairPortable, true},
        {"Dispatched", &MulDispatched, &SqrDispatched, &MulPair, true},
    };
#if VELQOR_FIELD_AVX2
    k.push_back({"Avx2", &field_detail::MulAvx2, &field_detail::SqrAvx2, &field_detail::MulPairAvx2,
                 field_detail::Avx2Usable()});
#endif
    return k;
}

class FieldKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!GetParam().usable) GTEST_SKIP() << "this CPU lacks AVX2 or BMI2";
    }
};

// Operands for the limb-for-limb comparison: the adversarial values, every
// limb at the maximum of every magnitude (with and without n[2]'s excess),
// and random limbs of every magnitude, a quarter of them at their bound.
std::vector<Field> KernelOperands(Rng& rng, std::uint32_t m, int random) {
    std::vector<Field> v = {AllMax(m), AllMaxWithN2Excess(m)};
    for (int i = 0; i < random; ++i) v.push_back(rng.OfMagnitude(m));
    return v;
}

TEST_P(FieldKernel, Mul_EveryMagnitudePairAndAllMaximumPatterns_GiveTheTranscribedLimbs) {
    const Kernel& k = GetParam();
    Rng rng(21);
    for (std::uint32_t ma = 1; ma <= kMaxMagnitude; ++ma) {
        for (std::uint32_t mb = 1; mb <= kMaxMagnitude; ++mb) {
            const std::vector<Field> as = KernelOperands(rng, ma, 40);
            const std::vector<Field> bs = KernelOperands(rng, mb, 40);
            for (const Field& a : as) {
                for (const Field& b : bs) {
                    Field r;
                    k.mul(r, a, b);
                    ASSERT_EQ(r.n, MulTranscribed(a, b)) << ma << " x " << mb;
                }
            }
        }
    }
    for (const Named& a : BoundaryValues()) {
        for (const Named& b : BoundaryValues()) {
            Field r;
            k.mul(r, a.value, b.value);
            EXPECT_EQ(r.n, MulTranscribed(a.value, b.value)) << a.name << " x " << b.name;
        }
    }
}

TEST_P(FieldKernel, Sqr_EveryMagnitudeAndAllMaximumPatterns_GiveTheTranscribedLimbs) {
    const Kernel& k = GetParam();
    Rng rng(22);
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (const Field& a : KernelOperands(rng, m, 20000)) {
            Field r;
            k.sqr(r, a);
            ASSERT_EQ(r.n, SqrTranscribed(a)) << "m = " << m;
        }
    }
    for (const Named& a : BoundaryValues()) {
        Field r;
        k.sqr(r, a.value);
        EXPECT_EQ(r.n, SqrTranscribed(a.value)) << a.name;
    }
}

TEST_P(FieldKernel, MulSqr_ResultIsAnOperand_GiveTheSameLimbs) {
    const Kernel& k = GetParam();
    Rng rng(23);
    for (int i = 0; i < 200; ++i) {
        const Field a = rng.OfMagnitude(1 + rng.Below(7)), b = rng.OfMagnitude(1 + rng.Below(7));
        Field r = a;
        k.mul(r, r, b);
        EXPECT_EQ(r.n, MulTranscribed(a, b));
        r = b;
        k.mul(r, a, r);
        EXPECT_EQ(r.n, MulTranscribed(a, b));
        r = a;
        k.mul(r, r, r);
        EXPECT_EQ(r.n, MulTranscribed(a, a));
        r = a;
        k.sqr(r, r);
        EXPECT_EQ(r.n, SqrTranscribed(a));
    }
}

TEST_P(FieldKernel, MulPair_EveryMagnitudePairAndAllMaximumPatterns_GiveTwoTranscribedProducts) {
    const Kernel& k = GetParam();
    Rng rng(24);
    for (std::uint32_t ma = 1; ma <= kMaxMagnitude; ++ma) {
        for (std::uint32_t mb = 1; mb <= kMaxMagnitude; ++mb) {
            const std::vector<Field> as = KernelOperands(rng, ma, 30);
            const std::vector<Field> bs = KernelOperands(rng, mb, 30);
            for (std::size_t i = 0; i < as.size(); ++i) {
                for (std::size_t j = 0; j < bs.size(); ++j) {
                    // The second product takes other operands of the same magnitudes.
                    const Field& a2 = as[(i + 7) % as.size()];
                    const Field& b2 = bs[(j + 3) % bs.size()];
                    Field r1, r2;
                    k.pair(r1, as[i], bs[j], r2, a2, b2);
                    ASSERT_EQ(r1.n, MulTranscribed(as[i], bs[j])) << ma << " x " << mb;
                    ASSERT_EQ(r2.n, MulTranscribed(a2, b2)) << ma << " x " << mb;
                }
            }
        }
    }
    for (const Named& a : BoundaryValues()) {
        for (const Named& b : BoundaryValues()) {
            Field r1, r2;
            k.pair(r1, a.value, b.value, r2, b.value, b.value);
            EXPECT_EQ(r1.n, MulTranscribed(a.value, b.value)) << a.name << " x " << b.name;
            EXPECT_EQ(r2.n, SqrTranscribed(b.value)) << b.name;
        }
    }
}

TEST_P(FieldKernel, MulPair_ResultsAreOperandsOfEitherProduct_GiveTheSameLimbs) {
    const Kernel& k = GetParam();
    Rng rng(25);
    for (int i = 0; i < 200; ++i) {
        const Field a = rng.OfMagnitude(1 + rng.Below(7)), b = rng.OfMagnitude(1 + rng.Below(7));
        const Field c = rng.OfMagnitude(1 + rng.Below(7)), d = rng.OfMagnitude(1 + rng.Below(7));
        const Limbs ab = MulTranscribed(a, b), cd = MulTranscribed(c, d);
        // Each result in turn the same record as each operand of the other product.
        Field x = c, y;
        k.pair(x, a, b, y, x, d);  // r1 is a2
        EXPECT_EQ(x.n, ab);
        EXPECT_EQ(y.n, cd);
        x = d;
        k.pair(x, a, b, y, c, x);  // r1 is b2
        EXPECT_EQ(x.n, ab);
        EXPECT_EQ(y.n, cd);
        y = a;
        k.pair(x, y, b, y, c, d);  // r2 is a1
        EXPECT_EQ(x.n, ab);
        EXPECT_EQ(y.n, cd);
        x = a;
        y = b;
        k.pair(x, x, y, y, x, y);  // r1 = a1 = a2, r2 = b1 = b2
        EXPECT_EQ(x.n, ab);
        EXPECT_EQ(y.n, ab);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FieldKernel, ::testing::ValuesIn(Kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             return std::string(info.param.name);
                         });

TEST(Field, KernelChoice_AfterFirstUse_IsAvx2ExactlyWhenTheCpuRunsIt) {
    Field r;
    FromValue(3).Mul(r, FromValue(5));
    FromValue(3).Sqr(r);
#if VELQOR_FIELD_AVX2
    const bool avx2 = field_detail::Avx2Usable();
    EXPECT_EQ(field_detail::mul_kernel.load(),
              avx2 ? &field_detail::MulAvx2 : &field_detail::MulPortable);
    EXPECT_EQ(field_detail::sqr_kernel.load(),
              avx2 ? &field_detail::SqrAvx2 : &field_detail::SqrPortable);
    Field s;
    MulPair(r, FromValue(3), FromValue(5), s, FromValue(7), FromValue(9));
    EXPECT_EQ(field_detail::mul_pair_kernel.load(),
              avx2 ? &field_detail::MulPairAvx2 : &field_detail::MulPairPortable);
#else
    EXPECT_EQ(field_detail::mul_kernel.load(), &field_detail::MulPortable);
    EXPECT_EQ(field_detail::sqr_kernel.load(), &field_detail::SqrPortable);
    Field s;
    MulPair(r, FromValue(3), FromValue(5), s, FromValue(7), FromValue(9));
    EXPECT_EQ(field_detail::mul_pair_kernel.load(), &field_detail::MulPairPortable);
#endif
}

// --- Aliasing: the result record may be an operand ---

TEST(Field, ResultAliasesOperand_EveryOperation_GivesIdenticalLimbs) {
    Rng rng(10);
    std::vector<Named> inputs = BoundaryValues();
    for (int i = 0; i < 50; ++i) inputs.push_back({"random", rng.OfMagnitude(1 + rng.Below(6))});
    const Field other = rng.OfMagnitude(8);
    for (const Named& in : inputs) {
        const Field a = in.value;
        Field expected, r;

        a.Mul(expected, other);
        r = a;
        r.Mul(r, other);  // r is a
        EXPECT_EQ(r.n, expected.n) << in.name;
        r = a;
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

        a.Negate(expected, 7);
        r = a;
        r.Negate(r, 7);
        EXPECT_EQ(r.n, expected.n) << in.name;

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
    const mpz_class e = (FieldPrime() + 1) / 4;
    std::vector<Named> inputs = BoundaryValues();
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (int i = 0; i < 60; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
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
        if (a == 0 || mpz_legendre(a.get_mpz_t(), FieldPrime().get_mpz_t()) == 1) {
            ASSERT_EQ(square, a) << in.name;
            ++squares;
        } else {
            ASSERT_EQ(square, ModP(-a)) << in.name;
            ++nonSquares;
        }
    }
    EXPECT_GT(squares, 100);
    EXPECT_GT(nonSquares, 100);
}

TEST(Field, Sqrt_FourAndSeven_GiveTwoAndARootOfMinusSeven) {
    Field four, r;
    four.SetInt(4);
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
    std::vector<Named> inputs = BoundaryValues();
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (int i = 0; i < 200; ++i) inputs.push_back({"random", rng.OfMagnitude(m)});
    }
    for (const Named& in : inputs) {
        const mpz_class a = Reduced(in.value);
        if (a == 0) continue;
        Field r;
        in.value.InvVar(r);
        ASSERT_TRUE(IsNormalised(r)) << in.name;
        mpz_class expected;
        mpz_invert(expected.get_mpz_t(), a.get_mpz_t(), FieldPrime().get_mpz_t());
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
        EXPECT_EQ(FieldValue(r), Reduced(c.value)) << c.name;
        EXPECT_TRUE(IsNormalised(r)) << c.name;
    }
}

// --- Text ---

TEST(Field, String_GeneratorX_GivesLowercaseHex) {
    Field gx;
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
        expected.insert(0, 64 - expected.size(), '0');
        EXPECT_EQ(in.value.String(), expected) << in.name;
    }
}

}  // namespace
}  // namespace velqor::secp256k1
