/*
 * Checks Scalar's arithmetic modulo the group order n against GMP. Integers enter through Make as
 * 32 big-endian bytes, pass through the operation under test and come back through Value, to be
 * compared with GMP's result for the same inputs. Operands feeds the broad tests, while the others
 * pick values around one boundary.
 */
#include "velqor/secp256k1/scalar.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velqor/secp256k1/secp256k1.h"

namespace velqor::secp256k1 {
namespace {

using B32 = std::array<std::uint8_t, 32>;

const mpz_class& N() {
    return TheCurve().Order.Int;
}

// Big-endian, so the lowest byte lands in b[31]: 258 gives b[30] = 1 and b[31] = 2. Bits from
// 2^256 up would be dropped, so v must stay below that.
B32 ToBytes(const mpz_class& v) {
    B32 b{};
    mpz_class t = v;
    for (int i = 31; i >= 0; --i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mpz_class(t & 0xFF).get_ui());
        t >>= 8;
    }
    return b;
}

mpz_class FromBytes(const B32& b) {
    mpz_class v;
    mpz_import(v.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
    return v;
}

mpz_class Value(const Scalar& s) {
    B32 b;
    s.GetB32(b);
    return FromBytes(b);
}

// Ignores SetB32's overflow flag, so a v from n up is reduced without notice: Make(N()) holds
// zero.
Scalar Make(const mpz_class& v) {
    Scalar s;
    const B32 b = ToBytes(v);
    s.SetB32(b);
    return s;
}

// mpz_mod never gives a negative result, which Mod(-a) relies on: -1 becomes n - 1, where GMP's %
// operator would keep -1.
mpz_class Mod(const mpz_class& v) {
    mpz_class r;
    mpz_mod(r.get_mpz_t(), v.get_mpz_t(), N().get_mpz_t());
    return r;
}

// The named values every operation must survive, plus random ones below
// 2^256 and below n from a fixed seed.
std::vector<mpz_class> Operands() {
    const mpz_class two256 = mpz_class(1) << 256;
    std::vector<mpz_class> v = {0,
                                1,
                                2,
                                N() - 1,
                                N(),
                                N() + 1,
                                two256 - 1,
                                N() >> 1,
                                (N() >> 1) + 1,
                                mpz_class(1) << 255,
                                (mpz_class(1) << 128) - 1,
                                mpz_class("FFFFFFFFFFFFFFFF", 16)};
    // The generator is rebuilt on each call, so the tests that use this list see the same values
    // in the same order.
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(20240701);
    for (int i = 0; i < 200; ++i) v.push_back(rng.get_z_bits(256));
    for (int i = 0; i < 200; ++i) v.push_back(rng.get_z_range(N()));
    // Sparse values: a few high limbs at their maximum, the rest zero.
    v.push_back(two256 - (mpz_class(1) << 192));
    v.push_back((mpz_class(1) << 192) - 1);
    return v;
}

TEST(Scalar, SetB32_EdgeAndRandomValues_ReducesAndFlagsOverflow) {
    for (const mpz_class& v : Operands()) {
        Scalar s;
        const std::uint64_t over = s.SetB32(ToBytes(v));
        EXPECT_EQ(Value(s), Mod(v)) << v.get_str(16);
        EXPECT_EQ(over, v >= N() ? 1u : 0u) << v.get_str(16);
    }
}

TEST(Scalar, ScalarInRange_EdgeValues_AcceptsExactlyOneToNMinusOne) {
    const mpz_class two256 = mpz_class(1) << 256;
    const struct {
        mpz_class v;
        std::uint64_t in;
    } cases[] = {{0, 0}, {1, 1}, {N() - 1, 1}, {N(), 0}, {N() + 1, 0}, {two256 - 1, 0}};
    for (const auto& c : cases) EXPECT_EQ(ScalarInRange(ToBytes(c.v)), c.in) << c.v.get_str(16);
}

TEST(Scalar, AddMulSqrNegate_AgainstGmp_AgreeForEveryPair) {
    const std::vector<mpz_class> ops = Operands();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const mpz_class a = Mod(ops[i]);
        // The list has 414 entries and 7 shares no factor with 414, so each entry serves once as
        // b, and none meets its own index: 0 pairs with 3, 59 with 2.
        const mpz_class b = Mod(ops[(i * 7 + 3) % ops.size()]);
        const Scalar sa = Make(a), sb = Make(b);
        Scalar r;
        sa.Add(r, sb);
        EXPECT_EQ(Value(r), Mod(a + b)) << a.get_str(16) << " + " << b.get_str(16);
        sa.Mul(r, sb);
        EXPECT_EQ(Value(r), Mod(a * b)) << a.get_str(16) << " * " << b.get_str(16);
        sa.Sqr(r);
        EXPECT_EQ(Value(r), Mod(a * a)) << a.get_str(16);
        sa.Negate(r);
        EXPECT_EQ(Value(r), Mod(-a)) << a.get_str(16);
    }
}

TEST(Scalar, Mul_ResultIsAnOperand_SameValue) {
    const mpz_class a = N() - 5, b = mpz_class("123456789ABCDEF0123456789ABCDEF", 16);
    Scalar x = Make(a), y = Make(b);
    // The output is also the left operand, so Mul must not overwrite a part of it that it still
    // has to read.
    x.Mul(x, y);
    EXPECT_EQ(Value(x), Mod(a * b));
    y.Mul(y, y);
    EXPECT_EQ(Value(y), Mod(b * b));
    Scalar z = Make(a);
    z.Add(z, z);
    EXPECT_EQ(Value(z), Mod(2 * a));
}

TEST(Scalar, Inverse_AgainstGmp_TimesOperandIsOneAndZeroGivesZero) {
    for (const mpz_class& v : Operands()) {
        const mpz_class a = Mod(v);
        Scalar inv;
        Make(a).Inverse(inv);
        // Zero has no inverse, so mpz_invert has no usable answer for it. Both 0 and n from the
        // list come here.
        if (a == 0) {
            EXPECT_EQ(Value(inv), 0);
            continue;
        }
        mpz_class expect;
        mpz_invert(expect.get_mpz_t(), a.get_mpz_t(), N().get_mpz_t());
        EXPECT_EQ(Value(inv), expect) << a.get_str(16);
    }
}

TEST(Scalar, IsHigh_AroundHalfOrder_SplitsTheGroupAtHalf) {
    // h and h + 1 add up to n, so each is the other's negation and exactly one of them is high.
    const mpz_class h = N() >> 1;  // (n - 1) / 2
    const struct {
        mpz_class v;
        std::uint64_t high;
    } cases[] = {{0, 0}, {1, 0}, {h - 1, 0}, {h, 0}, {h + 1, 1}, {N() - 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(Make(c.v).IsHigh(), c.high) << c.v.get_str(16);
}

TEST(Scalar, CMovAndCondNegate_FlagZeroKeepsFlagOneTakes) {
    const mpz_class a = 12345, b = N() - 7;
    for (std::uint64_t flag : {0u, 1u}) {
        Scalar x = Make(a);
        x.CMov(Make(b), flag);
        EXPECT_EQ(Value(x), flag ? b : a);
        Scalar y = Make(a);
        y.CondNegate(flag);
        EXPECT_EQ(Value(y), flag ? Mod(-a) : a);
    }
    // Passes only if a default-constructed Scalar is zero and its negation is 0 rather than n.
    Scalar zero;
    zero.CondNegate(1);
    EXPECT_EQ(Value(zero), 0);
}

TEST(Scalar, IsZeroAndIsOdd_NamedValues) {
    EXPECT_EQ(Make(0).IsZero(), 1u);
    EXPECT_EQ(Make(N()).IsZero(), 1u);
    EXPECT_EQ(Make(1).IsZero(), 0u);
    // Only the top bit is set, so a zero test that overlooks the highest word would fail here.
    EXPECT_EQ(Make(mpz_class(1) << 255).IsZero(), 0u);
    EXPECT_EQ(Make(N() - 1).IsOdd(), 0u);
    EXPECT_EQ(Make(N() - 2).IsOdd(), 1u);
}

}  // namespace
}  // namespace velqor::secp256k1
