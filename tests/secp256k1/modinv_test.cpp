#include "velqor/secp256k1/modinv.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "velqor/secp256k1/debug_checks.h"

namespace velqor::secp256k1 {
namespace {

using Words = std::array<std::uint64_t, 4>;

const mpz_class kP("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", 16);
const mpz_class kN("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 16);

// The step bound of modinv.cpp (Bernstein and Yang, Theorem 11.2, d = 256)
// and the steps the implementation takes.
constexpr int kStepBound = 741;
constexpr int kStepsTaken = 12 * 62;

Words WordsOf(const mpz_class& v) {
    Words w{};
    mpz_class rest = v;
    for (std::uint64_t& x : w) {
        const mpz_class low = rest & mpz_class("ffffffffffffffff", 16);
        x = std::stoull(low.get_str(16), nullptr, 16);
        rest >>= 64;
    }
    return w;
}

mpz_class ValueOf(const Words& w) {
    mpz_class v = 0;
    for (int i = 3; i >= 0; --i) {
        v <<= 64;
        v += mpz_class(std::to_string(w[static_cast<std::size_t>(i)]));
    }
    return v;
}

// The division steps of the bound's statement, on whole integers: how many
// until g is 0, from delta = 1, f = m, g = x.
int StepsUntilZero(const mpz_class& m, const mpz_class& x) {
    mpz_class f = m, g = x;
    long delta = 1;
    int steps = 0;
    while (g != 0) {
        const bool odd = mpz_odd_p(g.get_mpz_t()) != 0;
        if (delta > 0 && odd) {
            const mpz_class old_g = g;
            g = (g - f) / 2;
            f = old_g;
            delta = 1 - delta;
        } else {
            if (odd) g += f;
            g /= 2;
            delta = 1 + delta;
        }
        ++steps;
    }
    return steps;
}

mpz_class Inverted(const mpz_class& m, const mpz_class& x) {
    Words w = WordsOf(x);
    DivStepInverse(w, DivStepModulusOf(WordsOf(m)));
    return ValueOf(w);
}

struct Modulus {
    const char* name;
    const mpz_class& m;
};

const Modulus kModuli[] = {{"p", kP}, {"n", kN}};

// Of each modulus, the inputs that a hill-climbing search over the step
// count (bit flips kept when they did not lower it, from many random starts)
// found to need the most steps, with that count; random inputs need about
// 530. They show the margin the bound leaves in practice.
struct HardInput {
    const char* modulus;
    const char* x;
    int steps;
};

const HardInput kHardInputs[] = {
    {"p", "f036d30a10ec5e50d3e38ea2937e1e32219996da19ba948f8adb56b6ba9452ab", 573},
    {"p", "9dde291c5adb466806c38f7c87df8c2148954609929917f313437c3e0bc6a9e8", 571},
    {"p", "f1baede1ecd29f414dc0d644d6f3e80cb05b7774da290299a7a0e47df1344417", 575},
    {"n", "e76f7c6151c5d25e48d416331673026c0cc5bb7c989980e8680f575380841cbb", 576},
    {"n", "ff107e1b2ce267966754195cb42b00a3a19d547c3192e6fb730c61de0ef6e859", 573},
    {"n", "e519649b445b5fbc0deb1fffed61c1f9f05d593a95ad697afe8c86d264520a33", 573},
};

TEST(ModInv, DivStepInverse_InputsNeedingTheMostSteps_AreWithinTheBoundAndInvert) {
    static_assert(kStepsTaken >= kStepBound);
    for (const HardInput& h : kHardInputs) {
        SCOPED_TRACE(std::string(h.modulus) + " " + h.x);
        const mpz_class& m = std::string(h.modulus) == "p" ? kP : kN;
        const mpz_class x(h.x, 16);
        EXPECT_EQ(StepsUntilZero(m, x), h.steps);
        EXPECT_LE(h.steps, kStepBound);
        EXPECT_EQ(Inverted(m, x) * x % m, 1);
        EXPECT_EQ(Inverted(m, m - x) * (m - x) % m, 1);
    }
}

TEST(ModInv, DivStepInverse_NamedAndRandomValues_MatchGmp) {
    std::mt19937_64 rng(62);
    for (const Modulus& mod : kModuli) {
        SCOPED_TRACE(mod.name);
        const mpz_class& m = mod.m;
        std::vector<mpz_class> xs = {
            1, 2, 3, m - 1, m - 2, (m + 1) / 2, mpz_class(1) << 255, (mpz_class(1) << 128) - 1};
        for (int i = 0; i < 300; ++i) {
            mpz_class x = 0;
            for (int j = 0; j < 4; ++j) x = x << 64 | mpz_class(std::to_string(rng()));
            xs.push_back(x % m);
        }
        for (const mpz_class& x : xs) {
            if (x == 0) continue;
            mpz_class expected;
            mpz_invert(expected.get_mpz_t(), x.get_mpz_t(), m.get_mpz_t());
            ASSERT_EQ(Inverted(m, x), expected) << x.get_str(16);
            ASSERT_LE(StepsUntilZero(m, x), kStepBound) << x.get_str(16);
        }
        EXPECT_EQ(Inverted(m, 0), 0) << "0 has no inverse and stays 0";
    }
}

TEST(ModInv, DivStepModulusOf_BothModuli_GiveTheirLimbsAndInverseModulo2To64) {
    for (const Modulus& mod : kModuli) {
        SCOPED_TRACE(mod.name);
        const DivStepModulus d = DivStepModulusOf(WordsOf(mod.m));
        mpz_class back = 0;
        for (int i = 4; i >= 0; --i) {
            back = back << 62 | mpz_class(std::to_string(d.m62[static_cast<std::size_t>(i)]));
        }
        EXPECT_EQ(back, mod.m);
        EXPECT_EQ(d.inv64 * WordsOf(mod.m)[0], 1u);
    }
}

TEST(ModInvDeathTest, DivStepInverse_InputOutsideZeroToM_StopsInTheDebugBuild) {
    if (!kDebugChecks) GTEST_SKIP() << "the range checks are in the debug build";
    for (const Modulus& mod : kModuli) {
        Words w = WordsOf(mod.m);  // x = m
        EXPECT_DEATH(DivStepInverse(w, DivStepModulusOf(WordsOf(mod.m))), "outside \\[0, m\\)")
            << mod.name;
    }
}

}  // namespace
}  // namespace velqor::secp256k1
