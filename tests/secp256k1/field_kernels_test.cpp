/*
 * Holds each kernel set listed by KernelSets(), and the Field operations that dispatch to one, to
 * exact limbs for products, squares, pairs, quads and table selection, and to the normalised power
 * for square roots. The transcribed routines are the reference: one test checks them against GMP,
 * and the parameterised tests let them judge the kernels limb for limb, so a result that is right
 * modulo p but represented differently fails. Kernels() builds the parameter list, and SetUp skips
 * a set the CPU cannot run before its code is called. The closing tests read the shared kernel
 * slots, and the one that switches them restores the chosen set.
 */
#include "velqor/secp256k1/field_kernels.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/field_inputs.h"
#include "tests/support/field_oracle.h"
#include "velqor/secp256k1/field.h"

namespace velqor::secp256k1 {
namespace {

using test::AllMax;
using test::AllMaxWithN2Excess;
using test::BoundaryAndRandom;
using test::BoundaryValues;
using test::FieldValue;
using test::FromLimbs;
using test::FromValue;
using test::kMaxMagnitude;
using test::Limbs;
using test::ModP;
using Named = test::NamedField;
using Rng = test::FieldRng;

// --- The kernels against the plain transcription of the product ---

// Mul as the field's definition states it, line by line: 64-bit column sums
// with the carry taken along, the fold of columns 10..19 with 0x3D10 into
// column k and 0x400 into column k + 1 (t19 * 0x1000003D10 whole into
// column 9), then the fold of the excess above 2^256 with 0x3D1 and 0x40,
// n[2] left unmasked. The kernels may form and fold the columns however they
// like, but must end in these very limbs.
Limbs FoldTranscribed(const std::uint64_t (&t)[20]) {
    // Nine limbs of 26 bits and a top limb of 22 make 9 * 26 + 22 = 256 bits, hence the two masks.
    constexpr std::uint64_t kM26 = 0x3FFFFFF, kM22 = 0x3FFFFF;
    Limbs r{};
    std::uint64_t u[3];
    std::uint64_t c = 0;
    // Column k + 10 stands 260 bits above column k, and 2^260 is 16 * (2^32 + 977) = 0x1000003D10
    // modulo p. In 26-bit limbs that is 0x3D10 + 0x400 * 2^26, so t[10] adds t[10] * 0x3D10 to
    // column 0 and t[10] * 0x400 to column 1.
    for (int k = 0; k < 10; ++k) {
        c += t[k] + t[k + 10] * 0x3D10;
        if (k >= 1) c += t[k + 9] * 0x400;
        // The 0x400 part of t[19] would belong to a column 10, which the result does not have.
        // Column 9 takes it at its full weight 0x400 * 2^26 = 2^36; the 0x3D10 part is subtracted
        // because the first line of the loop has already added it.
        if (k == 9) c += t[19] * 0x1000003D10 - t[19] * 0x3D10;  // t19 whole into column 9
        if (k == 9) {
            // Limb 9 starts at bit 234, so cutting it at 22 bits leaves in c the multiple of 2^256
            // that the second fold has to bring back.
            r[9] = static_cast<std::uint32_t>(c & kM22);
            c >>= 22;
        } else {
            const std::uint64_t limb = c & kM26;
            if (k < 3) {
                // Limbs 0 to 2 are held back because the second fold still adds to them; the
                // others are final at this point.
                u[k] = limb;
            } else {
                r[k] = static_cast<std::uint32_t>(limb);
            }
            c >>= 26;
        }
    }
    // 2^256 is 0x3D1 + 0x40 * 2^26 modulo p, so an excess of c = 1 adds 977 to limb 0 and 64 to
    // limb 1.
    std::uint64_t d = u[0] + c * 0x3D1;
    r[0] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    d += u[1] + c * 0x40;
    r[1] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    // The carry stops here, so limb 2 may end above 2^26 - 1. Masking it without passing the carry
    // on to limb 3 would lose value.
    r[2] = static_cast<std::uint32_t>(u[2] + d);
    return r;
}

// Forms the 20 carried columns of the schoolbook product and hands them to the fold. With limbs
// below 2^29 a column sums at most ten products below 2^58, which stays under 2^62 and leaves room
// for the incoming carry in 64 bits.
Limbs MulTranscribed(const Field& a, const Field& b) {
    std::uint64_t t[20];
    std::uint64_t c = 0;
    for (int k = 0; k <= 18; ++k) {
        for (int i = 0; i <= k; ++i) {
            // Both indexes must stay within 0 to 9: column 9 has all ten terms, column 18 only the
            // one with i = 9.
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
        // Only pairs with i < k - i are visited. For k = 4 that is 2 * (a0 * a4 + a1 * a3), and a2
        // * a2 follows as the middle square. The column sums equal those of MulTranscribed(a, a),
        // so the folded limbs agree as well.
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
    const std::vector<Named> inputs = BoundaryAndRandom(rng, 100);
    for (const Named& a : inputs) {
        const Field b = rng.OfMagnitude(1 + rng.Below(7));
        const Field p = FromLimbs(MulTranscribed(a.value, b));
        // The transcribed result need not be below p, so GMP is compared modulo p. Square and
        // product are compared by limbs, since both fold the same columns.
        ASSERT_EQ(ModP(FieldValue(p)), ModP(FieldValue(a.value) * FieldValue(b))) << a.name;
        ASSERT_EQ(SqrTranscribed(a.value), MulTranscribed(a.value, a.value)) << a.name;
    }
}

// Every kernel set built in, and Field's own operations through the dispatch.
struct Kernel {
    std::string name;
    field_detail::MulKernel mul;
    field_detail::SqrKernel sqr;
    field_detail::MulPairKernel pair;
    field_detail::MulQuadKernel quad;
    field_detail::SqrtKernel sqrt;
    field_detail::SelectKernel select;
    // Filled from the set's usable() when the list is built; SetUp reads it before any kernel is
    // called.
    bool usable;
};

// GoogleTest finds this overload by argument lookup and prints the name in place of the record's
// raw bytes.
void PrintTo(const Kernel& k, std::ostream* os) {
    *os << k.name;
}

// The kernels are free functions with the result first. These wrappers give Field's member
// functions that same shape, so one test body serves both.
void MulDispatched(Field& r, const Field& a, const Field& b) {
    a.Mul(r, b);
}
void SqrDispatched(Field& r, const Field& a) {
    a.Sqr(r);
}
void SqrtDispatched(Field& r, const Field& a) {
    a.Sqrt(r);
}
// Turns the count of the kernel signature into the overload with that many arguments. Any count
// other than 3 reads p[3], so callers pass 3 or 4.
void MulQuadDispatched(const FieldProduct* p, int count) {
    if (count == 3) {
        MulQuad(p[0], p[1], p[2]);
    } else {
        MulQuad(p[0], p[1], p[2], p[3]);
    }
}

std::vector<Kernel> Kernels() {
    std::vector<Kernel> k = {{"Dispatched", &MulDispatched, &SqrDispatched, &MulPair,
                              &MulQuadDispatched, &SqrtDispatched, &field_detail::Select, true}};
    for (const field_detail::KernelSet& s : field_detail::KernelSets()) {
        // A set this CPU cannot run stays in the list and is reported as skipped instead of
        // vanishing from the results. Copying its pointers runs none of its kernels.
        k.push_back({s.name, s.mul, s.sqr, s.mul_pair, s.mul_quad, s.sqrt, s.select, s.usable()});
    }
    return k;
}

class FieldKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps GoogleTest from entering the test body.
        if (!GetParam().usable)
            GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " kernels";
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
            // Forty random operands and two fixed patterns on each side make 42 * 42 = 1764
            // products for a pair of magnitudes.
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
    // EXPECT, unlike the ASSERT above, goes on after a mismatch, so one run lists all failing
    // names.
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
        // r is a copy, so a and b still hold the operands for the transcription once r is
        // overwritten. A kernel that stores a result limb before its last read of the same operand
        // limb fails here.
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
                    // Each list has 32 entries, so the offsets 7 and 3 lead to other entries than
                    // i and j; i = 30, for example, takes as[5]. Were both products the same, a
                    // kernel that swapped its results would pass.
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
            // The second product is a square passed as a general product; SqrTranscribed may judge
            // it because the reference test holds the two transcriptions equal.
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
        // x enters as c, the first operand of the second product. Storing a * b in x before c has
        // been read would make y equal a * b * d.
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
        // Here both results are operands of both products. With x stored early, the second product
        // would come out as a * b * b.
        k.pair(x, x, y, y, x, y);  // r1 = a1 = a2, r2 = b1 = b2
        EXPECT_EQ(x.n, ab);
        EXPECT_EQ(y.n, ab);
    }
}

TEST_P(FieldKernel, MulQuad_ThreeAndFourProductsOfEveryMagnitude_GiveTheTranscribedProducts) {
    const Kernel& k = GetParam();
    Rng rng(26);
    for (std::uint32_t ma = 1; ma <= kMaxMagnitude; ++ma) {
        for (std::uint32_t mb = 1; mb <= kMaxMagnitude; ++mb) {
            const std::vector<Field> as = KernelOperands(rng, ma, 20);
            const std::vector<Field> bs = KernelOperands(rng, mb, 20);
            for (std::size_t i = 0; i < as.size(); ++i) {
                for (std::size_t j = 0; j < bs.size(); ++j) {
                    // Four products on other operands of the same magnitudes,
                    // the third a square.
                    const Field* a[4] = {&as[i], &as[(i + 5) % as.size()], &as[(i + 9) % as.size()],
                                         &as[(i + 13) % as.size()]};
                    // Among 22 entries the offsets pick different ones. Since b[2] repeats a[2],
                    // the third product has magnitudes ma x ma, not ma x mb.
                    const Field* b[4] = {&bs[j], &bs[(j + 3) % bs.size()], a[2],
                                         &bs[(j + 11) % bs.size()]};
                    for (int count : {3, 4}) {
                        // The results start at zero, and p describes a fourth product even when
                        // count is 3. A kernel that ignores count therefore works on valid
                        // pointers and gives itself away by changing r[3].
                        Field r[4] = {};
                        const FieldProduct p[4] = {{&r[0], a[0], b[0]},
                                                   {&r[1], a[1], b[1]},
                                                   {&r[2], a[2], b[2]},
                                                   {&r[3], a[3], b[3]}};
                        k.quad(p, count);
                        for (int q = 0; q < count; ++q) {
                            ASSERT_EQ(r[q].n, MulTranscribed(*a[q], *b[q]))
                                << ma << " x " << mb << ", product " << q << " of " << count;
                        }
                        if (count == 3) {
                            ASSERT_EQ(r[3].n, Field{}.n) << "a fourth result written";
                        }
                    }
                }
            }
        }
    }
    for (const Named& a : BoundaryValues()) {
        for (const Named& b : BoundaryValues()) {
            Field r[4];
            // The temporary array lives until the full expression ends, so the pointer from data()
            // holds for the whole call.
            k.quad(std::array<FieldProduct, 4>{{{&r[0], &a.value, &b.value},
                                                {&r[1], &b.value, &b.value},
                                                {&r[2], &b.value, &a.value},
                                                {&r[3], &a.value, &a.value}}}
                       .data(),
                   4);
            EXPECT_EQ(r[0].n, MulTranscribed(a.value, b.value)) << a.name << " x " << b.name;
            EXPECT_EQ(r[1].n, SqrTranscribed(b.value)) << b.name;
            EXPECT_EQ(r[2].n, MulTranscribed(b.value, a.value)) << b.name << " x " << a.name;
            EXPECT_EQ(r[3].n, SqrTranscribed(a.value)) << a.name;
        }
    }
}

TEST_P(FieldKernel, MulQuad_ResultsAreOperandsOfOtherProducts_GiveTheSameLimbs) {
    const Kernel& k = GetParam();
    Rng rng(27);
    for (int i = 0; i < 200; ++i) {
        Field v[4];
        for (Field& x : v) x = rng.OfMagnitude(1 + rng.Below(7));
        const Limbs v01 = MulTranscribed(v[0], v[1]), v12 = MulTranscribed(v[1], v[2]);
        const Limbs v23 = MulTranscribed(v[2], v[3]), v30 = MulTranscribed(v[3], v[0]);
        // Each result is an operand of the next product, the last of the first.
        const FieldProduct ring[4] = {{&v[0], &v[0], &v[1]},
                                      {&v[1], &v[1], &v[2]},
                                      {&v[2], &v[2], &v[3]},
                                      {&v[3], &v[3], &v[0]}};
        // All four products must use the values from before the call. If v[0] were stored early,
        // the last product would read v[0] * v[1] in its place and v[3] would be wrong.
        k.quad(ring, 4);
        EXPECT_EQ(v[0].n, v01);
        EXPECT_EQ(v[1].n, v12);
        EXPECT_EQ(v[2].n, v23);
        EXPECT_EQ(v[3].n, v30);
        // Three products that all read the same record, two of them writing it.
        Field x = v[0], y, z;
        // The expected limbs are taken while x still has its old value. The middle product
        // overwrites x, yet the third must be formed from the old one.
        const Limbs xx = MulTranscribed(x, x), xy = MulTranscribed(x, v[1]);
        const Limbs xz = MulTranscribed(x, v[2]);
        const FieldProduct shared[3] = {{&y, &x, &x}, {&x, &x, &v[1]}, {&z, &v[2], &x}};
        k.quad(shared, 3);
        EXPECT_EQ(y.n, xx);
        EXPECT_EQ(x.n, xy);
        EXPECT_EQ(z.n, xz);
    }
}

// The square root may take any road to its value (the wide set's does not go
// through limbs), so each set is held to the one normalised form of it.
TEST_P(FieldKernel, Sqrt_EveryMagnitudeAndBoundaryValue_GivesThePowerNormalised) {
    const Kernel& k = GetParam();
    // p is 3 modulo 4, so the division is exact. The square of a^((p + 1) / 4) is a * a^((p - 1) /
    // 2), which is a for a square and -a otherwise.
    const mpz_class e = (test::FieldPrime() + 1) / 4;
    const auto expected = [&](const Field& a) {
        mpz_class power;
        const mpz_class base = ModP(FieldValue(a));
        mpz_powm(power.get_mpz_t(), base.get_mpz_t(), e.get_mpz_t(),
                 test::FieldPrime().get_mpz_t());
        // The kernel's limbs are compared with this form directly, so a root that is correct
        // modulo p but not normalised fails.
        return FromValue(power).n;
    };
    Rng rng(28);
    for (std::uint32_t m = 1; m <= kMaxMagnitude; ++m) {
        for (const Field& a : KernelOperands(rng, m, 10)) {
            Field r;
            k.sqrt(r, a);
            ASSERT_EQ(r.n, expected(a)) << "magnitude " << m;
        }
    }
    for (const Named& a : BoundaryValues()) {
        Field r = a.value;
        k.sqrt(r, r);  // in place
        EXPECT_EQ(r.n, expected(a.value)) << a.name;
    }
}

TEST_P(FieldKernel, Select_EveryIndexOfATableWithGaps_GivesThatEntrysLimbsAndNothingAround) {
    const Kernel& k = GetParam();
    // 16 entries of 20 limbs, kSelectStride limbs apart as in a table of points; every
    // limb different, the gap limbs too, so that a wrong entry, a shifted
    // read or a gap limb shows.
    constexpr std::size_t kStride = field_detail::kSelectStride;
    std::vector<std::uint32_t> table(16 * kStride);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The multiplier is odd, so modulo 2^32 it maps different values of i + 1 to different
        // words, and no two limbs of the table are equal.
        table[i] = static_cast<std::uint32_t>(0x9E3779B9u * (i + 1));
    }
    for (std::size_t d = 0; d < 16; ++d) {
        // The last two limbs are guards: a kernel that stores in blocks reaching beyond 20 limbs
        // would change them.
        std::uint32_t r[22];
        r[20] = r[21] = 0xA5A5A5A5;
        k.select(r, table.data(), d);
        for (std::size_t j = 0; j < 20; ++j)
            ASSERT_EQ(r[j], table[d * kStride + j]) << d << ", " << j;
        EXPECT_EQ(r[20], 0xA5A5A5A5u) << "nothing written past the entry";
    }
}

// The set names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, FieldKernel, ::testing::ValuesIn(Kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             return info.param.name;
                         });

TEST(Field, KernelChoice_AfterFirstUse_IsTheFirstSetThisCpuRuns) {
    Field r, s, t;
    FromValue(3).Mul(r, FromValue(5));
    FromValue(3).Sqr(r);
    MulPair(r, FromValue(3), FromValue(5), s, FromValue(7), FromValue(9));
    MulQuad({&r, &s, &s}, {&s, &r, &r}, {&t, &r, &s});
    const field_detail::KernelSet* chosen = nullptr;
    // The order of KernelSets() is the order of preference, so a portable set placed ahead of a
    // faster one would be chosen.
    for (const field_detail::KernelSet& k : field_detail::KernelSets()) {
        if (k.usable()) {
            chosen = &k;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr) << "the portable set runs everywhere";
    // Records are compared by address, so KernelSets() has to refer to the same storage on each
    // call.
    EXPECT_EQ(&field_detail::ChosenKernelSet(), chosen);
    EXPECT_EQ(field_detail::mul_kernel.load(), chosen->mul);
    EXPECT_EQ(field_detail::sqr_kernel.load(), chosen->sqr);
    EXPECT_EQ(field_detail::mul_pair_kernel.load(), chosen->mul_pair);
    EXPECT_EQ(field_detail::mul_quad_kernel.load(), chosen->mul_quad);
    s.Sqrt(r);
    EXPECT_EQ(field_detail::sqrt_kernel.load(), chosen->sqrt);
    std::uint32_t limbs[20];
    const std::array<std::uint32_t, field_detail::kSelectStride * 16> table{};
    field_detail::Select(limbs, table.data(), 3);
    EXPECT_EQ(field_detail::select_kernel.load(), chosen->select);
#if VELQOR_FIELD_AVX2
    // A portable product here would mean that the sets are listed in the wrong order or that
    // usable() disagrees with Avx2Usable().
    if (field_detail::Avx2Usable()) {
        EXPECT_NE(chosen->mul, &field_detail::MulPortable);
    }
#else
    EXPECT_EQ(chosen->mul, &field_detail::MulPortable);
#endif
}

TEST(FieldKernelDispatch, UseKernelSet_EveryUsableSet_PutsItsKernelsInEverySlot) {
    // The slots are shared by the whole process, so the choice is noted before the first switch.
    const field_detail::KernelSet& chosen = field_detail::ChosenKernelSet();
    for (const field_detail::KernelSet& s : field_detail::KernelSets()) {
        if (!s.usable()) continue;
        field_detail::UseKernelSet(s);
        EXPECT_EQ(field_detail::mul_kernel.load(), s.mul) << s.name;
        EXPECT_EQ(field_detail::sqr_kernel.load(), s.sqr) << s.name;
        EXPECT_EQ(field_detail::mul_pair_kernel.load(), s.mul_pair) << s.name;
        EXPECT_EQ(field_detail::mul_quad_kernel.load(), s.mul_quad) << s.name;
        EXPECT_EQ(field_detail::sqrt_kernel.load(), s.sqrt) << s.name;
        EXPECT_EQ(field_detail::select_kernel.load(), s.select) << s.name;
        // The operations give the same limbs through any set.
        Field a, r;
        a.SetInt(12345);
        a.Sqr(r);
        // 12345 squared is 152399025, which fits 32 bits; less 2 * 2^26 it leaves 18181297 in limb
        // 0, and the 2 goes to limb 1.
        EXPECT_EQ(r.n[0], 12345u * 12345u % (1u << 26)) << s.name;
    }
    // The checks above use EXPECT so that a mismatch does not return early; an ASSERT would leave
    // another set in the slots for the tests that follow.
    field_detail::UseKernelSet(chosen);
}

}  // namespace
}  // namespace velqor::secp256k1
