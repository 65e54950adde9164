// The IFMA kernels' arithmetic (field_kernels_ifma.h) compiled against scalar
// stand-ins of the intrinsics it uses, so that it is checked on every machine,
// IFMA or not (and valgrind, which cannot run it), against the portable kernel
// limb for limb. Where AVX2 runs, the stand-ins of the AVX2 intrinsics are
// checked against the processor's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/avx2_reference.h"
#include "tests/support/field_inputs.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/field_kernels.h"

namespace emulated {

// Four 64-bit lanes, lane 0 first.
struct Lanes {
    std::uint64_t v[4];
};

using U64 = std::uint64_t;
constexpr U64 kLow52 = (U64{1} << 52) - 1;

inline Lanes _mm256_setzero_si256() {
    return {};
}
inline Lanes _mm256_set1_epi64x(long long x) {
    const auto u = static_cast<U64>(x);
    return {{u, u, u, u}};
}
// The last argument is lane 0.
inline Lanes _mm256_set_epi64x(long long e3, long long e2, long long e1, long long e0) {
    return {
        {static_cast<U64>(e0), static_cast<U64>(e1), static_cast<U64>(e2), static_cast<U64>(e3)}};
}
template <class F>
Lanes Each(const Lanes& a, const Lanes& b, F f) {
    Lanes r;
    for (int i = 0; i < 4; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
}
inline Lanes _mm256_add_epi64(Lanes a, Lanes b) {
    return Each(a, b, [](U64 x, U64 y) { return x + y; });
}
inline Lanes _mm256_and_si256(Lanes a, Lanes b) {
    return Each(a, b, [](U64 x, U64 y) { return x & y; });
}
inline Lanes _mm256_or_si256(Lanes a, Lanes b) {
    return Each(a, b, [](U64 x, U64 y) { return x | y; });
}
inline Lanes _mm256_slli_epi64(Lanes a, int k) {
    return Each(a, a, [k](U64 x, U64) { return k > 63 ? 0 : x << k; });
}
inline Lanes _mm256_srli_epi64(Lanes a, int k) {
    return Each(a, a, [k](U64 x, U64) { return k > 63 ? 0 : x >> k; });
}
// Within each 128-bit half: the low (high) lane of a, then that of b.
inline Lanes _mm256_unpacklo_epi64(Lanes a, Lanes b) {
    return {{a.v[0], b.v[0], a.v[2], b.v[2]}};
}
inline Lanes _mm256_unpackhi_epi64(Lanes a, Lanes b) {
    return {{a.v[1], b.v[1], a.v[3], b.v[3]}};
}
// Each half of the result is a half of a or b by two bits of imm (0, 1: a's
// low, high; 2, 3: b's), or zero by the bit above them.
inline Lanes _mm256_permute2x128_si256(Lanes a, Lanes b, int imm) {
    const U64 halves[4][2] = {
        {a.v[0], a.v[1]}, {a.v[2], a.v[3]}, {b.v[0], b.v[1]}, {b.v[2], b.v[3]}};
    Lanes r{};
    for (int h = 0; h < 2; ++h) {
        const int sel = imm >> (4 * h);
        if ((sel & 8) != 0) continue;
        r.v[2 * h] = halves[sel & 3][0];
        r.v[2 * h + 1] = halves[sel & 3][1];
    }
    return r;
}
inline Lanes _mm256_loadu_si256(const Lanes* p) {
    Lanes r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline void _mm256_storeu_si256(Lanes* p, Lanes a) {
    std::memcpy(p, &a, sizeof a);
}
inline void _mm256_store_si256(Lanes* p, Lanes a) {
    std::memcpy(p, &a, sizeof a);
}
// a + the low (high) 52 bits of the 104-bit product of the low 52 bits of b
// and c, lane by lane.
__extension__ typedef unsigned __int128 U128;
inline Lanes _mm256_madd52lo_epu64(Lanes a, Lanes b, Lanes c) {
    Lanes r;
    for (int i = 0; i < 4; ++i) {
        r.v[i] = a.v[i] + (static_cast<U64>(U128{b.v[i] & kLow52} * (c.v[i] & kLow52)) & kLow52);
    }
    return r;
}
inline Lanes _mm256_madd52hi_epu64(Lanes a, Lanes b, Lanes c) {
    Lanes r;
    for (int i = 0; i < 4; ++i) {
        r.v[i] = a.v[i] + static_cast<U64>((U128{b.v[i] & kLow52} * (c.v[i] & kLow52)) >> 52);
    }
    return r;
}

using namespace velqor::secp256k1;
#define VELQOR_IFMA_INLINE inline
#include "velqor/secp256k1/field_kernels_ifma.h"
#undef VELQOR_IFMA_INLINE

}  // namespace emulated

namespace velqor::secp256k1 {
namespace {

using test::AllMax;
using test::AllMaxWithN2Excess;
using test::kMaxMagnitude;
using Rng = test::FieldRng;

std::vector<Field> Operands(Rng& rng, std::uint32_t m) {
    std::vector<Field> v = {AllMax(m), AllMaxWithN2Excess(m)};
    for (int i = 0; i < 40; ++i) v.push_back(rng.OfMagnitude(m));
    return v;
}

TEST(FieldKernelIfma, EmulatedMulQuad_EveryCountAndMagnitude_GivesThePortableKernelsLimbs) {
    Rng rng(52);
    for (std::uint32_t ma = 1; ma <= kMaxMagnitude; ++ma) {
        const std::uint32_t mb = 1 + (ma * 5) % kMaxMagnitude;
        const std::vector<Field> a = Operands(rng, ma), b = Operands(rng, mb);
        for (std::size_t i = 0; i + 4 <= a.size(); i += 4) {
            for (int count = 1; count <= 4; ++count) {
                Field r[4], expected[4];
                FieldProduct p[4];
                for (int q = 0; q < count; ++q) {
                    const auto k = i + static_cast<std::size_t>(q);
                    // Every other product a square, as Sqr and the point code use it.
                    const Field& bq = q % 2 == 0 ? b[k] : a[k];
                    p[q] = {&r[q], &a[k], &bq};
                    field_detail::MulPortable(expected[q], a[k], bq);
                }
                emulated::MulQuadIfmaInline(p, count);
                for (int q = 0; q < count; ++q) {
                    ASSERT_EQ(r[q].n, expected[q].n) << "magnitudes " << ma << ", " << mb
                                                     << "; count " << count << ", product " << q;
                }
            }
        }
    }
}

TEST(FieldKernelIfma, EmulatedMulQuad_ResultsAreOperands_GiveTheSameLimbs) {
    Rng rng(53);
    for (int round = 0; round < 50; ++round) {
        Field x = rng.OfMagnitude(8), y = rng.OfMagnitude(3), z = rng.OfMagnitude(1);
        Field xx, xy, xz;
        field_detail::MulPortable(xx, x, x);
        field_detail::MulPortable(xy, x, y);
        field_detail::MulPortable(xz, x, z);
        const Field x0 = x;
        const FieldProduct p[3] = {{&y, &x0, &x0}, {&x, &x, &y}, {&z, &x0, &z}};
        emulated::MulQuadIfmaInline(p, 3);
        EXPECT_EQ(y.n, xx.n);
        EXPECT_EQ(x.n, xy.n);
        EXPECT_EQ(z.n, xz.n);
    }
}

TEST(FieldKernelIfma, StandIns_AgreeWithTheAvx2Intrinsics) {
#if VELQOR_FIELD_AVX2
    if (!field_detail::Avx2Usable()) GTEST_SKIP() << "this CPU has no AVX2";
    std::mt19937_64 rng(54);
    for (int i = 0; i < 100; ++i) {
        test::Lanes4 a, b;
        for (auto& w : a) w = rng();
        for (auto& w : b) w = rng();
        emulated::Lanes ea, eb;
        std::memcpy(&ea, a.data(), sizeof ea);
        std::memcpy(&eb, b.data(), sizeof eb);
        const emulated::Lanes mine[9] = {emulated::_mm256_unpacklo_epi64(ea, eb),
                                         emulated::_mm256_unpackhi_epi64(ea, eb),
                                         emulated::_mm256_permute2x128_si256(ea, eb, 0x20),
                                         emulated::_mm256_permute2x128_si256(ea, eb, 0x31),
                                         emulated::_mm256_permute2x128_si256(ea, eb, 0x81),
                                         emulated::_mm256_srli_epi64(ea, 52),
                                         emulated::_mm256_slli_epi64(ea, 26),
                                         emulated::_mm256_add_epi64(ea, eb),
                                         emulated::_mm256_set_epi64x(1, 2, 3, 4)};
        const std::array<test::Lanes4, 9> real = test::Avx2Reference(a, b);
        for (std::size_t k = 0; k < real.size(); ++k) {
            ASSERT_TRUE(std::equal(real[k].begin(), real[k].end(), mine[k].v)) << "intrinsic " << k;
        }
    }
#else
    GTEST_SKIP() << "built without the AVX2 kernels";
#endif
}

}  // namespace
}  // namespace velqor::secp256k1
