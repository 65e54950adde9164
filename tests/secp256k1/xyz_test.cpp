#include "velqor/secp256k1/xyz.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/field_bounds.h"
#include "tests/support/openssl_ec.h"
#include "tests/support/points.h"
#include "velqor/bytes.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/xy.h"

namespace {

namespace sec = velqor::secp256k1;
namespace oracle = velqor::test::openssl_ec;
using velqor::Bytes;
using velqor::test::RandomBytes32;
using velqor::test::RandomNonZeroField;
using velqor::test::ToSec1;
using velqor::test::ToXY;
using velqor::test::ToXYZ;
using velqor::test::WithinMagnitude;

constexpr int kRandomPoints = 32;

// Magnitude bounds of a point's coordinates.
struct Bounds {
    unsigned x, y, z;
};
constexpr Bounds kDoubled{6, 4, 2};  // what Double gives, and so the most any input has
constexpr Bounds kAdded{5, 3, 1};    // what AddXY and Add give

// The same value as the normalised f, at magnitude m with limbs near their bound:
// (m - 1) * p added limb by limb.
sec::Field at_magnitude(sec::Field f, unsigned m) {
    f.Normalize();
    for (std::size_t i = 0; i < f.n.size(); ++i) f.n[i] += (m - 1) * velqor::test::kPrimeLimbs[i];
    return f;
}

// The point as the largest inputs an operation can meet.
sec::XYZ at_bounds(sec::XYZ a, Bounds b) {
    a.X = at_magnitude(a.X, b.x);
    a.Y = at_magnitude(a.Y, b.y);
    a.Z = at_magnitude(a.Z, b.z);
    return a;
}

// An affine table point, y at magnitude 2 as a negated entry has it.
sec::XY affine_at_bounds(sec::XY a) {
    a.Y = at_magnitude(a.Y, 2);
    return a;
}

void expect_within(const sec::XYZ& r, Bounds b) {
    EXPECT_TRUE(WithinMagnitude(r.X, b.x));
    EXPECT_TRUE(WithinMagnitude(r.Y, b.y));
    EXPECT_TRUE(WithinMagnitude(r.Z, b.z));
}

void expect_same_record(const sec::XYZ& got, const sec::XYZ& want) {
    EXPECT_EQ(got.Infinity, want.Infinity);
    EXPECT_EQ(got.X.n, want.X.n);
    EXPECT_EQ(got.Y.n, want.Y.n);
    EXPECT_EQ(got.Z.n, want.Z.n);
}

// A random point k*G from the oracle, in SEC 1 bytes.
Bytes random_point(std::mt19937_64& rng) {
    return oracle::MulG(RandomBytes32(rng));
}

// The point with a random Z.
sec::XYZ random_jacobian(const Bytes& point, std::mt19937_64& rng) {
    return ToXYZ(point, RandomNonZeroField(rng));
}

sec::Field normalised_one() {
    sec::Field one;
    one.SetInt(1);
    return one;
}

// ---- the group law against the oracle ----

TEST(XYZ, Double_RandomPointsAtInputBounds_MatchOracleWithinBounds) {
    std::mt19937_64 rng(11);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const Bytes want = oracle::Double(p);
        for (const sec::XYZ& a : {ToXYZ(p, normalised_one()), random_jacobian(p, rng),
                                  at_bounds(random_jacobian(p, rng), kDoubled)}) {
            sec::XYZ r;
            a.Double(r);
            EXPECT_FALSE(r.Infinity);
            expect_within(r, kDoubled);
            EXPECT_EQ(ToSec1(r), want);
        }
    }
}

TEST(XYZ, AddXY_RandomPointsAtInputBounds_MatchOracleWithinBounds) {
    std::mt19937_64 rng(12);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng), q = random_point(rng);
        const Bytes want = oracle::Add(p, q);
        const sec::XY b = ToXY(q);
        for (const sec::XYZ& a : {ToXYZ(p, normalised_one()), random_jacobian(p, rng),
                                  at_bounds(random_jacobian(p, rng), kDoubled)}) {
            for (const sec::XY& bb : {b, affine_at_bounds(b)}) {
                sec::XYZ r;
                a.AddXY(r, bb);
                EXPECT_FALSE(r.Infinity);
                expect_within(r, kAdded);
                EXPECT_EQ(ToSec1(r), want);
            }
        }
    }
}

TEST(XYZ, Add_RandomPointsAtInputBounds_MatchOracleWithinBounds) {
    std::mt19937_64 rng(13);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng), q = random_point(rng);
        const Bytes want = oracle::Add(p, q);
        const sec::XYZ a = random_jacobian(p, rng), b = random_jacobian(q, rng);
        struct Pair {
            sec::XYZ a, b;
        };
        for (const Pair& in : {Pair{ToXYZ(p, normalised_one()), ToXYZ(q, normalised_one())},
                               Pair{a, b}, Pair{at_bounds(a, kDoubled), at_bounds(b, kDoubled)}}) {
            sec::XYZ r;
            in.a.Add(r, in.b);
            EXPECT_FALSE(r.Infinity);
            expect_within(r, kAdded);
            EXPECT_EQ(ToSec1(r), want);
        }
    }
}

TEST(XYZ, Neg_RandomPoints_MatchOracleAndTwiceGiveThePointBack) {
    std::mt19937_64 rng(14);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XYZ neg, back;
        a.Neg(neg);
        EXPECT_FALSE(neg.Infinity);
        EXPECT_TRUE(WithinMagnitude(neg.Y, 2));
        EXPECT_EQ(neg.X.n, a.X.n);
        EXPECT_EQ(neg.Z.n, a.Z.n);
        EXPECT_EQ(ToSec1(neg), oracle::Negate(p));
        neg.Neg(back);
        EXPECT_EQ(ToSec1(back), p);
    }
}

TEST(XYZ, MulLambda_RandomPoints_MatchOracleLambdaTimesPoint) {
    std::mt19937_64 rng(15);
    const Bytes lambda = sec::TheCurve().lambda.Bytes();
    std::vector<Bytes> points = {oracle::Generator()};
    for (int k = 0; k < kRandomPoints; ++k) points.push_back(random_point(rng));
    for (const Bytes& p : points) {
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XYZ r;
        a.mul_lambda(r);
        EXPECT_FALSE(r.Infinity);
        EXPECT_TRUE(WithinMagnitude(r.X, 1));
        EXPECT_EQ(r.Y.n, a.Y.n);
        EXPECT_EQ(r.Z.n, a.Z.n);
        EXPECT_EQ(ToSec1(r), oracle::Mul(p, lambda));
    }
}

TEST(XYZ, GetX_RandomPoints_GiveAffineXAndLeaveThePoint) {
    std::mt19937_64 rng(16);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        const sec::XYZ before = a;
        sec::Field x;
        a.get_x(x);
        expect_same_record(a, before);
        EXPECT_TRUE(WithinMagnitude(x, 1));
        std::array<std::uint8_t, 32> got{};
        x.Normalize();
        x.GetB32(got);
        EXPECT_EQ(Bytes(got.begin(), got.end()), Bytes(p.begin() + 1, p.begin() + 33));
    }
}

TEST(XYZ, SmallMultiplesOfG_FromDoubleAndAdditions_MatchOracle) {
    const sec::XY& g = sec::TheCurve().G;
    const Bytes g2 = oracle::MulG(Bytes{2}), g3 = oracle::MulG(Bytes{3});
    sec::XYZ gj, twice, thrice_xy, thrice;
    gj.SetXY(g);
    gj.Double(twice);
    EXPECT_EQ(ToSec1(twice), g2);
    twice.AddXY(thrice_xy, g);
    EXPECT_EQ(ToSec1(thrice_xy), g3);
    twice.Add(thrice, gj);
    EXPECT_EQ(ToSec1(thrice), g3);
}

// ---- conversions ----

TEST(XYZ, SetXY_FiniteOrInfinite_CopiesCoordinatesAndSetsZOne) {
    sec::XY a = sec::TheCurve().G;
    a.Y = at_magnitude(a.Y, 2);
    for (bool infinity : {false, true}) {
        a.Infinity = infinity;
        sec::XYZ r;
        r.SetXY(a);
        EXPECT_EQ(r.Infinity, infinity);
        EXPECT_EQ(r.X.n, a.X.n);
        EXPECT_EQ(r.Y.n, a.Y.n);
        EXPECT_EQ(r.Z.n, normalised_one().n);
    }
}

// ---- special cases ----

// A result record with recognisable contents, to see what an operation leaves.
sec::XYZ sentinel() {
    sec::XYZ s;
    s.X.SetInt(11);
    s.Y.SetInt(22);
    s.Z.SetInt(33);
    s.Infinity = false;
    return s;
}

TEST(XYZ, Double_InfinityOrZeroY_GivesInfinityLeavingCoordinates) {
    sec::XYZ flagged;
    flagged.SetXY(sec::TheCurve().G);
    flagged.Infinity = true;
    sec::XYZ zero_y = flagged;
    zero_y.Infinity = false;
    zero_y.Y.SetInt(0);
    sec::XYZ p_as_y = zero_y;  // y = p, zero once normalised
    p_as_y.Y.n = velqor::test::kPrimeLimbs;
    struct Case {
        const char* name;
        sec::XYZ a;
    };
    for (const Case& c :
         {Case{"infinity", flagged}, Case{"y = 0", zero_y}, Case{"y = p unreduced", p_as_y}}) {
        SCOPED_TRACE(c.name);
        sec::XYZ r = sentinel(), want = sentinel();
        want.Infinity = true;
        c.a.Double(r);
        expect_same_record(r, want);
    }
}

TEST(XYZ, AddXY_InfinityOperands_GiveTheOtherOperand) {
    std::mt19937_64 rng(17);
    const Bytes p = random_point(rng), q = random_point(rng);
    const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
    sec::XYZ a_inf = a;
    a_inf.Infinity = true;
    const sec::XY b = affine_at_bounds(ToXY(q));
    sec::XY b_inf = b;
    b_inf.Infinity = true;

    // Infinity + b: b with Z = 1 and b's own infinity flag.
    for (const sec::XY& bb : {b, b_inf}) {
        sec::XYZ r = sentinel();
        a_inf.AddXY(r, bb);
        EXPECT_EQ(r.Infinity, bb.Infinity);
        EXPECT_EQ(r.X.n, bb.X.n);
        EXPECT_EQ(r.Y.n, bb.Y.n);
        EXPECT_EQ(r.Z.n, normalised_one().n);
    }
    // a + infinity: a, all four fields.
    sec::XYZ r = sentinel();
    a.AddXY(r, b_inf);
    expect_same_record(r, a);
}

TEST(XYZ, Add_InfinityOperands_GiveTheOtherOperand) {
    std::mt19937_64 rng(18);
    const sec::XYZ a = at_bounds(random_jacobian(random_point(rng), rng), kDoubled);
    const sec::XYZ b = at_bounds(random_jacobian(random_point(rng), rng), kAdded);
    sec::XYZ a_inf = a, b_inf = b;
    a_inf.Infinity = true;
    b_inf.Infinity = true;
    struct Case {
        const char* name;
        sec::XYZ a, b, want;
    };
    for (const Case& c : {Case{"infinity + b", a_inf, b, b}, Case{"a + infinity", a, b_inf, a},
                          Case{"infinity + infinity", a_inf, b_inf, b_inf}}) {
        SCOPED_TRACE(c.name);
        sec::XYZ r = sentinel();
        c.a.Add(r, c.b);
        expect_same_record(r, c.want);
    }
}

TEST(XYZ, AddXY_SamePoint_SameAsDouble) {
    std::mt19937_64 rng(19);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XYZ r, doubled;
        a.AddXY(r, affine_at_bounds(ToXY(p)));
        a.Double(doubled);
        expect_same_record(r, doubled);
        EXPECT_EQ(ToSec1(r), oracle::Double(p));
    }
}

// ---- the additions and the doubling of the double multiplication ----

TEST(XYZ, DoubleVar_RandomPointsAtInputBoundsAndInfinity_MatchOracleWithinBounds) {
    std::mt19937_64 rng(31);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        for (const sec::XYZ& a :
             {ToXYZ(p, normalised_one()), at_bounds(random_jacobian(p, rng), kDoubled)}) {
            sec::XYZ r;
            a.DoubleVar(r);
            EXPECT_FALSE(r.Infinity);
            expect_within(r, kDoubled);
            EXPECT_EQ(ToSec1(r), oracle::Double(p));
        }
    }
    sec::XYZ inf;
    inf.Infinity = true;
    inf.DoubleVar(inf);
    EXPECT_TRUE(inf.Infinity);
}

TEST(XYZ, DoubleAddXY_SumsDoublingsOppositesAndInfinity_MatchOracle) {
    std::mt19937_64 rng(34);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng), q = random_point(rng);
        const Bytes twice = oracle::Double(p);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XY minus_twice;
        ToXY(twice).Neg(minus_twice);
        sec::XYZ inf;
        inf.Infinity = true;
        sec::XY b_inf;
        b_inf.Infinity = true;
        sec::XYZ r;
        a.DoubleAddXY(r, affine_at_bounds(ToXY(q)));
        expect_within(r, kAdded);
        EXPECT_EQ(ToSec1(r), oracle::Add(twice, q));
        a.DoubleAddXY(r, ToXY(twice));
        EXPECT_EQ(ToSec1(r), oracle::Double(twice));
        a.DoubleAddXY(r, minus_twice);
        EXPECT_TRUE(r.Infinity);
        a.DoubleAddXY(r, b_inf);
        EXPECT_EQ(ToSec1(r), twice);
        inf.DoubleAddXY(r, ToXY(q));
        EXPECT_EQ(ToSec1(r), q);
    }
}

TEST(XYZ, AddXYVar_SumsDoublingsOppositesAndInfinity_MatchOracle) {
    std::mt19937_64 rng(35);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng), q = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XY minus_p, b_inf;
        ToXY(p).Neg(minus_p);
        b_inf.Infinity = true;
        sec::XYZ inf;
        inf.Infinity = true;
        sec::XYZ r;
        a.AddXYVar(r, affine_at_bounds(ToXY(q)));
        expect_within(r, kAdded);
        EXPECT_EQ(ToSec1(r), oracle::Add(p, q));
        a.AddXYVar(r, ToXY(p));
        EXPECT_EQ(ToSec1(r), oracle::Double(p));
        a.AddXYVar(r, minus_p);
        EXPECT_TRUE(r.Infinity);
        a.AddXYVar(r, b_inf);
        EXPECT_EQ(ToSec1(r), p);
        inf.AddXYVar(r, ToXY(q));
        EXPECT_EQ(ToSec1(r), q);
    }
}

TEST(XYZ, AddCoZ_RandomPointsOnOneZ_GiveTheSumAndTheFirstPointOnZTimesZr) {
    std::mt19937_64 rng(32);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng), q = random_point(rng);
        const sec::XYZ pj = random_jacobian(p, rng);
        // Both on pj's Z: q's coordinates scaled by it, at AddCoZ's input bounds.
        sec::Field z2, z3;
        pj.Z.Sqr(z2);
        z2.Mul(z3, pj.Z);
        sec::XY a, b;
        a.X = pj.X;
        a.Y = pj.Y;
        ToXY(q).X.Mul(b.X, z2);
        ToXY(q).Y.Mul(b.Y, z3);
        b.X = at_magnitude(b.X, 5);
        b.Y = at_magnitude(b.Y, 3);
        sec::Field zr;
        sec::AddCoZ(a, b, zr);
        EXPECT_TRUE(WithinMagnitude(b.X, 5));
        EXPECT_TRUE(WithinMagnitude(b.Y, 3));
        EXPECT_TRUE(WithinMagnitude(a.X, 1));
        EXPECT_TRUE(WithinMagnitude(a.Y, 1));
        sec::XYZ sum, first;
        sum.X = b.X;
        sum.Y = b.Y;
        pj.Z.Mul(sum.Z, zr);
        first.X = a.X;
        first.Y = a.Y;
        first.Z = sum.Z;
        EXPECT_EQ(ToSec1(sum), oracle::Add(p, q));
        EXPECT_EQ(ToSec1(first), p);
    }
}
// AddXYZinv and DoubleAddXYZinv: r = a + b, or 2a + b, for b with Z = 1 / z.
using ZinvAdd = void (sec::XYZ::*)(sec::XYZ&, const sec::XY&, const sec::Field&) const;

TEST(XYZ, AddXYZinvAndDoubleAddXYZinv_SumsDoublingsOppositesAndInfinity_MatchOracle) {
    std::mt19937_64 rng(33);
    for (const auto& c : {std::pair<ZinvAdd, bool>{&sec::XYZ::AddXYZinv, false},
                          std::pair<ZinvAdd, bool>{&sec::XYZ::DoubleAddXYZinv, true}}) {
        const ZinvAdd add = c.first;  // a lambda below uses it
        const bool doubles = c.second;
        SCOPED_TRACE(doubles ? "DoubleAddXYZinv" : "AddXYZinv");
        for (int k = 0; k < kRandomPoints; ++k) {
            const Bytes p = random_point(rng), q = random_point(rng);
            const Bytes ap = doubles ? oracle::Double(p) : p;  // what is added to b
            const sec::Field z = RandomNonZeroField(rng);
            sec::Field zi;
            z.InvVar(zi);
            const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
            sec::XYZ inf;
            inf.Infinity = true;
            sec::XY minus_ap, b_inf;
            ToXY(ap).Neg(minus_ap);
            b_inf.Infinity = true;
            // On the curve where the affine b is the Jacobian (x, y, 1 / z), as
            // G's multiples are in the double multiplication, a is
            // (X, Y, Z / z), and the sum's Z times z is its Z on the curve itself.
            const auto sum = [&](const sec::XYZ& x, const sec::XY& b) {
                sec::XYZ on = x;
                if (!on.Infinity) on.Z.Mul(on.Z, zi);
                sec::XYZ r;
                (on.*add)(r, b, z);
                if (!r.Infinity) r.Z.Mul(r.Z, z);
                return r;
            };
            EXPECT_EQ(ToSec1(sum(a, affine_at_bounds(ToXY(q)))), oracle::Add(ap, q));
            EXPECT_EQ(ToSec1(sum(a, ToXY(ap))), oracle::Double(ap));
            EXPECT_TRUE(sum(a, minus_ap).Infinity);
            EXPECT_EQ(ToSec1(sum(inf, ToXY(q))), q);
            EXPECT_EQ(ToSec1(sum(a, b_inf)), ap);
        }
    }
}

// ---- the constant-time mixed addition ----

constexpr Bounds kConstAdded{3, 3, 1};  // what AddXYConst gives (it takes up to kAdded)

// The point (beta x, -y) = -lambda * p: the one sum whose unified slope is 0 / 0.
Bytes minus_lambda(const Bytes& p) {
    sec::XY a = ToXY(p);
    sec::XY r;
    a.X.Mul(r.X, sec::TheCurve().beta);
    a.Neg(a);
    r.Y = a.Y;
    return ToSec1(r);
}

TEST(XYZ, AddXYConst_SumsDoublingsChordCaseAndOpposites_MatchOracleWithinBounds) {
    std::mt19937_64 rng(31);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const Bytes others[] = {random_point(rng), p, minus_lambda(p), oracle::Negate(p)};
        for (const Bytes& q : others) {
            const Bytes want = oracle::Add(p, q);  // empty: the point at infinity
            for (const sec::XYZ& a :
                 {ToXYZ(p, normalised_one()), at_bounds(random_jacobian(p, rng), kConstAdded),
                  at_bounds(random_jacobian(p, rng), kAdded)}) {
                for (const sec::XY& b : {ToXY(q), affine_at_bounds(ToXY(q))}) {
                    sec::XYZ r;
                    a.AddXYConst(r, b);
                    EXPECT_EQ(r.Infinity, want.empty());
                    if (want.empty()) continue;
                    expect_within(r, kConstAdded);
                    EXPECT_EQ(ToSec1(r), want);
                }
            }
        }
    }
}

TEST(XYZ, AddXYConst_OperandAtInfinity_GivesTheAffineOperand) {
    std::mt19937_64 rng(32);
    const Bytes q = random_point(rng);
    sec::XYZ a = random_jacobian(random_point(rng), rng);
    a.Infinity = true;
    sec::XYZ r;
    a.AddXYConst(r, ToXY(q));
    EXPECT_FALSE(r.Infinity);
    EXPECT_EQ(ToSec1(r), q);
    // A sum that reached infinity goes on from there.
    const Bytes p = random_point(rng);
    sec::XYZ s = ToXYZ(p, normalised_one());
    s.AddXYConst(s, ToXY(oracle::Negate(p)));
    ASSERT_TRUE(s.Infinity);
    s.AddXYConst(s, ToXY(q));
    EXPECT_FALSE(s.Infinity);
    EXPECT_EQ(ToSec1(s), q);
}

TEST(XYZ, AddXYConst_InPlaceWalk_TracksOracleWithinBounds) {
    std::mt19937_64 rng(33);
    Bytes want = random_point(rng);
    sec::XYZ r = ToXYZ(want, normalised_one());
    for (int k = 0; k < 64; ++k) {
        // Every fourth step adds the running sum itself.
        const Bytes q = k % 4 == 3 ? want : random_point(rng);
        r.AddXYConst(r, ToXY(q));
        want = oracle::Add(want, q);
        expect_within(r, kConstAdded);
        ASSERT_EQ(ToSec1(r), want) << k;
    }
}

TEST(XYZ, Add_SamePointInAnotherRepresentation_SameAsDouble) {
    std::mt19937_64 rng(20);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        const sec::XYZ b = at_bounds(random_jacobian(p, rng), kAdded);
        ASSERT_NE(a.Z.n, b.Z.n);
        sec::XYZ r, doubled;
        a.Add(r, b);
        a.Double(doubled);
        expect_same_record(r, doubled);
        EXPECT_EQ(ToSec1(r), oracle::Double(p));
    }
}

TEST(XYZ, AddXY_Opposite_GivesInfinityLeavingCoordinates) {
    std::mt19937_64 rng(21);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XY by_neg;
        ToXY(p).Neg(by_neg);
        for (const sec::XY& b : {ToXY(oracle::Negate(p)), by_neg}) {
            sec::XYZ r = sentinel(), want = sentinel();
            want.Infinity = true;
            a.AddXY(r, b);
            expect_same_record(r, want);
        }
    }
}

TEST(XYZ, Add_Opposite_GivesInfinityLeavingCoordinates) {
    std::mt19937_64 rng(22);
    for (int k = 0; k < kRandomPoints; ++k) {
        const Bytes p = random_point(rng);
        const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
        sec::XYZ by_neg;
        a.Neg(by_neg);
        for (const sec::XYZ& b : {random_jacobian(oracle::Negate(p), rng), by_neg}) {
            sec::XYZ r = sentinel(), want = sentinel();
            want.Infinity = true;
            a.Add(r, b);
            expect_same_record(r, want);
        }
    }
}

// ---- the result record as an operand ----

struct AliasCase {
    std::string name;
    sec::XYZ a;
    sec::XYZ b;   // second operand of Add
    sec::XY bxy;  // second operand of AddXY
};

std::vector<AliasCase> alias_cases() {
    std::mt19937_64 rng(23);
    const Bytes p = random_point(rng), q = random_point(rng);
    const sec::XYZ a = at_bounds(random_jacobian(p, rng), kDoubled);
    sec::XYZ a_inf = a;
    a_inf.Infinity = true;
    sec::XYZ neg_a;
    a.Neg(neg_a);
    return {
        {"distinct points", a, at_bounds(random_jacobian(q, rng), kAdded), ToXY(q)},
        {"same point (doubling path)", a, random_jacobian(p, rng), ToXY(p)},
        {"opposite points (infinity path)", a, neg_a, ToXY(oracle::Negate(p))},
        {"infinity operand", a_inf, random_jacobian(q, rng), ToXY(q)},
    };
}

TEST(XYZ, AllOperations_ResultIsTheOperand_SameAsSeparateResult) {
    using Op = std::function<void(const sec::XYZ& a, sec::XYZ& r, const AliasCase& c)>;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"Double", [](const sec::XYZ& a, sec::XYZ& r, const AliasCase&) { a.Double(r); }},
        {"AddXY", [](const sec::XYZ& a, sec::XYZ& r, const AliasCase& c) { a.AddXY(r, c.bxy); }},
        {"Add", [](const sec::XYZ& a, sec::XYZ& r, const AliasCase& c) { a.Add(r, c.b); }},
        {"Neg", [](const sec::XYZ& a, sec::XYZ& r, const AliasCase&) { a.Neg(r); }},
        {"mul_lambda", [](const sec::XYZ& a, sec::XYZ& r, const AliasCase&) { a.mul_lambda(r); }},
    };
    for (const AliasCase& c : alias_cases()) {
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(c.name + ", " + name);
            // The separate result starts as a copy of a, so that what an
            // operation leaves untouched compares equal as well.
            sec::XYZ separate = c.a, aliased = c.a;
            op(c.a, separate, c);
            op(aliased, aliased, c);
            expect_same_record(aliased, separate);
        }
    }
}

TEST(XYZ, Add_ResultIsTheSecondOperandOrBoth_SameAsSeparateResult) {
    for (const AliasCase& c : alias_cases()) {
        SCOPED_TRACE(c.name);
        sec::XYZ separate = c.b, aliased = c.b;
        c.a.Add(separate, c.b);
        c.a.Add(aliased, aliased);
        expect_same_record(aliased, separate);

        sec::XYZ both = c.a, both_separate = c.a;
        c.a.Add(both_separate, c.a);
        both.Add(both, both);
        expect_same_record(both, both_separate);
    }
}

// ---- operations fed their own results, as the multiplication loops do ----

TEST(XYZ, InPlaceWalk_MixedOperations_TrackOracleWithinBounds) {
    std::mt19937_64 rng(24);
    const Bytes lambda = sec::TheCurve().lambda.Bytes();
    std::vector<Bytes> table;
    for (int k = 0; k < 8; ++k) table.push_back(random_point(rng));

    Bytes want = oracle::Generator();
    sec::XYZ acc;
    acc.SetXY(sec::TheCurve().G);
    for (int step = 0; step < 400; ++step) {
        const Bytes& q = table[rng() % table.size()];
        const unsigned op = static_cast<unsigned>(rng() % 5);
        switch (op) {
            case 0:
            case 1:
                acc.Double(acc);
                want = oracle::Double(want);
                expect_within(acc, kDoubled);
                break;
            case 2:
                acc.AddXY(acc, affine_at_bounds(ToXY(q)));
                want = oracle::Add(want, q);
                expect_within(acc, kAdded);
                break;
            case 3: {
                sec::XYZ b = random_jacobian(q, rng);
                b.Double(b);  // an operand at the doubling bounds
                acc.Add(acc, b);
                want = oracle::Add(want, oracle::Double(q));
                expect_within(acc, kAdded);
                break;
            }
            default:
                acc.Neg(acc);
                acc.mul_lambda(acc);
                want = oracle::Mul(oracle::Negate(want), lambda);
                break;
        }
        ASSERT_EQ(ToSec1(acc), want) << "step " << step << ", operation " << op;
    }
}

}  // namespace
