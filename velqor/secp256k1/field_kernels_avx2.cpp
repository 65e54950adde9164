// The AVX2 kernels (with BMI2). Every function carries the target of its
// own, and the dispatch (field_kernels.cpp) calls them only on a CPU that has
// those instructions.

#include "velqor/secp256k1/field_kernels.h"

#if VELQOR_FIELD_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "velqor/secp256k1/field_kernels_carry.h"

namespace velqor::secp256k1 {

namespace {

using field_detail::CarryAndReduce;
using field_detail::Columns;

// AVX2 forms four products per instruction: vpmuludq multiplies the low 32
// bits of each 64-bit lane. Accumulator g holds columns 4g .. 4g + 3. Limb
// a_i, i = 4q + s, copied into every lane, meets the b limbs that land on
// whole accumulators: the shifted quadruples (b_4h-s, .., b_4h-s+3), with
// b_j = 0 outside 0..9, each going to accumulator q + h. The work goes shift
// by shift, so that only one shift's quadruples are live at a time.
#define VELQOR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define VELQOR_AVX2_INLINE VELQOR_AVX2_TARGET __attribute__((always_inline)) inline

// GCC's replacement of single-use temporaries at expansion (TER) moves the
// column products ahead of their additions here, and half of them spill;
// without it they stay in registers. For the multiplication code of this file
// alone, up to the end of its kernels.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-ter")
#endif

using Accumulators = __m256i[5];

VELQOR_AVX2_INLINE __m256i Load4(const std::uint32_t* p) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

struct BzhiBits {
    VELQOR_AVX2_TARGET static std::uint64_t Low26(std::uint64_t x) { return _bzhi_u64(x, 26); }
};

VELQOR_AVX2_INLINE void MulAdd(__m256i& acc, __m256i x, __m256i y) {
    acc = _mm256_add_epi64(acc, _mm256_mul_epu32(x, y));
}

// acc[i / 4 + h] += a_i * v[h] for h < count, for each i of shift s (i = s, s + 4, ...).
template <int s, int count>
VELQOR_AVX2_INLINE void MulShift(const Field& a, const __m256i (&v)[count], Accumulators& acc) {
#pragma GCC unroll 3
    for (int i = s; i < 10; i += 4) {
        const __m256i ai = _mm256_set1_epi32(static_cast<int>(a.n[i]));
#pragma GCC unroll 4
        for (int h = 0; h < count; ++h) MulAdd(acc[i / 4 + h], ai, v[h]);
    }
}

// The 20 columns of a * b in five accumulators.
VELQOR_AVX2_INLINE void MulProducts(const Field& a, const Field& b, Accumulators& acc) {
    const std::uint32_t* n = b.n.data();
    for (__m256i& x : acc) x = _mm256_setzero_si256();
    // Shift 0: (b0 .. b3), (b4 .. b7), and (b8, b9, 0, 0) as the high half of
    // (b6 .. b9) with the upper half zeroed.
    const __m256i b03 = Load4(n + 0);
    const __m256i b69 = Load4(n + 6);
    const __m256i b89 = _mm256_permute2x128_si256(b69, b69, 0x81);
    MulShift<0, 3>(a, {b03, Load4(n + 4), b89}, acc);
    // Shift 2: (0, 0, b0, b1), the low half of (b0 .. b3) moved up, then
    // (b2 .. b5) and (b6 .. b9).
    const __m256i z01 = _mm256_permute2x128_si256(b03, b03, 0x08);
    MulShift<2, 3>(a, {z01, Load4(n + 2), b69}, acc);
    // Shift 1: (0, b0, b1, b2) and (b7, b8, b9, 0), each a lane across per
    // 128-bit half, and (b3 .. b6).
    MulShift<1, 3>(
        a, {_mm256_alignr_epi8(b03, z01, 8), Load4(n + 3), _mm256_alignr_epi8(b89, b69, 8)}, acc);
    // Shift 3: (0, 0, 0, b0), (b1 .. b4), (b5 .. b8), (b9, 0, 0, 0).
    MulShift<3, 4>(
        a, {_mm256_slli_si256(z01, 8), Load4(n + 1), Load4(n + 5), _mm256_srli_si256(b89, 8)}, acc);
}

VELQOR_AVX2_INLINE void MulColumnsAvx2(const Field& a, const Field& b, Columns& col) {
    Accumulators acc;
    MulProducts(a, b, acc);
#pragma GCC unroll 5
    for (int g = 0; g < 5; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(&col.k[4 * g]), acc[g]);
    }
    // The carry chain reads each column with its addition. Without this the
    // compilers keep the columns in vector registers and take each out with
    // an instruction of its own, 24 in all instead of these 5 stores.
    asm("" : "+m"(col));
}

// Two products side by side: column k of both as one pair of 64-bit lanes,
// the second product in lane 0 and the first in lane 1. The unpacking puts
// the pairs of a group of four columns in the order 0, 2, 1, 3.
struct alignas(32) PairColumns {
    std::uint64_t w[40];
};

VELQOR_AVX2_INLINE __m128i Column(const PairColumns& p, int k) {
    constexpr int kSlot[4] = {0, 4, 2, 6};
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&p.w[8 * (k / 4) + kSlot[k % 4]]));
}

// Four products side by side: column k of product q in lane q of one
// 256-bit register.
struct alignas(32) QuadColumns {
    std::uint64_t w[80];  // column k of product q at w[4k + q]
};

VELQOR_AVX2_INLINE __m256i Column(const QuadColumns& c, int k) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(&c.w[4 * k]));
}

// The lane operations of the carry chain, on two lanes and on four.
template <class V>
VELQOR_AVX2_INLINE V Splat(std::uint64_t x) {
    if constexpr (sizeof(V) == 16) {
        return _mm_set1_epi64x(static_cast<long long>(x));
    } else {
        return _mm256_set1_epi64x(static_cast<long long>(x));
    }
}
VELQOR_AVX2_INLINE __m128i Add(__m128i x, __m128i y) {
    return _mm_add_epi64(x, y);
}
VELQOR_AVX2_INLINE __m256i Add(__m256i x, __m256i y) {
    return _mm256_add_epi64(x, y);
}
VELQOR_AVX2_INLINE __m128i And(__m128i x, __m128i y) {
    return _mm_and_si128(x, y);
}
VELQOR_AVX2_INLINE __m256i And(__m256i x, __m256i y) {
    return _mm256_and_si256(x, y);
}
VELQOR_AVX2_INLINE __m128i ShiftRight(__m128i x, int n) {
    return _mm_srli_epi64(x, n);
}
VELQOR_AVX2_INLINE __m256i ShiftRight(__m256i x, int n) {
    return _mm256_srli_epi64(x, n);
}
VELQOR_AVX2_INLINE __m128i ShiftLeft(__m128i x, int n) {
    return _mm_slli_epi64(x, n);
}
VELQOR_AVX2_INLINE __m256i ShiftLeft(__m256i x, int n) {
    return _mm256_slli_epi64(x, n);
}
// The products of the low 32 bits of each lane.
VELQOR_AVX2_INLINE __m128i Mul32(__m128i x, __m128i y) {
    return _mm_mul_epu32(x, y);
}
VELQOR_AVX2_INLINE __m256i Mul32(__m256i x, __m256i y) {
    return _mm256_mul_epu32(x, y);
}

// x * 0x1000003D10 for x < 2^32 in each lane: x * 0x3D10 + x * 2^36.
template <class V>
VELQOR_AVX2_INLINE V TimesK260(V x) {
    return Add(Mul32(x, Splat<V>(field_detail::k260Low)), ShiftLeft(x, 36));
}

// CarryAndReduce for every lane at once, in the same steps and with the same
// bounds; the one difference is that x * k260 is formed as x * 0x3D10 +
// x * 2^36, since the lane multiplication takes 32-bit factors. Those bounds
// hold in 64-bit lanes as in 64-bit integers: columns below 2^61.36, every
// sum of the chain below 2^62.02, and the factors of TimesK260 (a 26-bit
// digit, or the top carry below 2^24.01) below 2^32. The one factor wider
// than 32 bits, the excess f below 2^38.03, is split.
template <class V, class Columns>
VELQOR_AVX2_INLINE void CarryAndReduceLanes(const Columns& p, V (&limb)[10]) {
    const V m26 = Splat<V>(field_detail::kM26);
    V t[10];
    V c = Column(p, 0);
    t[0] = And(c, m26);
#pragma GCC unroll 10
    for (int k = 1; k < 10; ++k) {
        c = Add(ShiftRight(c, 26), Column(p, k));
        t[k] = And(c, m26);
    }
    V f = Splat<V>(0);
#pragma GCC unroll 10
    for (int k = 0; k < 9; ++k) {
        c = Add(ShiftRight(c, 26), Column(p, k + 10));
        f = Add(f, Add(t[k], TimesK260(And(c, m26))));
        limb[k] = And(f, m26);
        f = ShiftRight(f, 26);
    }
    f = Add(f, Add(t[9], TimesK260(ShiftRight(c, 26))));
    limb[9] = And(f, Splat<V>(field_detail::kM22));
    f = ShiftRight(f, 22);
    // The excess f reaches 2^38.03, beyond one 32-bit factor: f * 0x3D1 is
    // taken in two halves.
    const V k256Low = Splat<V>(field_detail::k256Low);
    const V excess = Add(Mul32(f, k256Low), ShiftLeft(Mul32(ShiftRight(f, 32), k256Low), 32));
    V d = Add(limb[0], excess);
    limb[0] = And(d, m26);
    d = Add(ShiftRight(d, 26), Add(limb[1], ShiftLeft(f, 6)));  // f * 0x40
    limb[1] = And(d, m26);
    limb[2] = Add(limb[2], ShiftRight(d, 26));
}

// Writes the low 32 bits of lane 1 of x[0..9] to r1 and of lane 0 to r0.
VELQOR_AVX2_INLINE void StoreLimbs(const __m128i (&x)[10], Field& r0, Field& r1) {
    __m128i lane0[5], lane1[5];  // limbs (2j, 2j + 1) in the low 64 bits
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        lane0[j] = _mm_unpacklo_epi32(x[2 * j], x[2 * j + 1]);
        lane1[j] = _mm_unpackhi_epi32(x[2 * j], x[2 * j + 1]);
    }
    auto* n0 = reinterpret_cast<__m128i*>(r0.n.data());
    auto* n1 = reinterpret_cast<__m128i*>(r1.n.data());
    _mm_storeu_si128(n0, _mm_unpacklo_epi64(lane0[0], lane0[1]));
    _mm_storeu_si128(n0 + 1, _mm_unpacklo_epi64(lane0[2], lane0[3]));
    _mm_storel_epi64(n0 + 2, lane0[4]);
    _mm_storeu_si128(n1, _mm_unpacklo_epi64(lane1[0], lane1[1]));
    _mm_storeu_si128(n1 + 1, _mm_unpacklo_epi64(lane1[2], lane1[3]));
    _mm_storel_epi64(n1 + 2, lane1[4]);
}

VELQOR_AVX2_INLINE void CarryAndReducePair(Field& r0, Field& r1, const PairColumns& p) {
    __m128i limb[10];
    CarryAndReduceLanes(p, limb);
    StoreLimbs(limb, r0, r1);
}

// Writes lane q of x[0..9] to *p[q].r for q < count: limbs 2j and 2j + 1 as
// one 64-bit lane, a 4 x 4 transposition for limbs 0..7 and lanes of the
// last pair for limbs 8 and 9.
VELQOR_AVX2_INLINE void StoreQuadLimbs(const __m256i (&x)[10], const FieldProduct* p, int count) {
    __m256i v[5];
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j)
        v[j] = _mm256_or_si256(x[2 * j], _mm256_slli_epi64(x[2 * j + 1], 32));
    const __m256i t0 = _mm256_unpacklo_epi64(v[0], v[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(v[2], v[3]);
    const __m256i low[4] = {
        _mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
        _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
    alignas(32) std::uint64_t high[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(high), v[4]);
    for (int q = 0; q < count; ++q) {
        std::uint32_t* n = p[q].r->n.data();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n), low[q]);
        n[8] = static_cast<std::uint32_t>(high[q]);
        n[9] = static_cast<std::uint32_t>(high[q] >> 32);
    }
}

VELQOR_AVX2_INLINE void CarryAndReduceQuad(const FieldProduct* p, int count, const QuadColumns& q) {
    __m256i limb[10];
    CarryAndReduceLanes(q, limb);
    StoreQuadLimbs(limb, p, count);
}

}  // namespace

namespace field_detail {

VELQOR_AVX2_TARGET void MulAvx2(Field& r, const Field& a, const Field& b) {
    Columns col;
    MulColumnsAvx2(a, b, col);
    CarryAndReduce<BzhiBits>(r, col);
}

VELQOR_AVX2_TARGET void SqrAvx2(Field& r, const Field& a) {
    Columns col;
    MulColumnsAvx2(a, a, col);
    CarryAndReduce<BzhiBits>(r, col);
}

VELQOR_AVX2_TARGET void MulPairAvx2(Field& r1, const Field& a1, const Field& b1, Field& r2,
                                    const Field& a2, const Field& b2) {
    PairColumns p;
    Accumulators acc1, acc2;
    MulProducts(a1, b1, acc1);
    MulProducts(a2, b2, acc2);
#pragma GCC unroll 5
    for (int g = 0; g < 5; ++g) {
        auto* w = reinterpret_cast<__m256i*>(&p.w[8 * g]);
        _mm256_store_si256(w, _mm256_unpacklo_epi64(acc2[g], acc1[g]));
        _mm256_store_si256(w + 1, _mm256_unpackhi_epi64(acc2[g], acc1[g]));
    }
    asm("" : "+m"(p));  // as in MulColumnsAvx2: each column read with its addition
    CarryAndReducePair(r2, r1, p);
}

// A missing fourth product is a zero in its lanes, never written.
VELQOR_AVX2_TARGET void MulQuadAvx2(const FieldProduct* p, int count) {
    Accumulators acc[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        if (q < count) {
            MulProducts(*p[q].a, *p[q].b, acc[q]);
        } else {
            for (__m256i& x : acc[q]) x = _mm256_setzero_si256();
        }
    }
    QuadColumns col;
#pragma GCC unroll 5
    for (int g = 0; g < 5; ++g) {
        // Group g's columns 4g .. 4g + 3 of the four products, transposed.
        const __m256i t0 = _mm256_unpacklo_epi64(acc[0][g], acc[1][g]);
        const __m256i t1 = _mm256_unpackhi_epi64(acc[0][g], acc[1][g]);
        const __m256i t2 = _mm256_unpacklo_epi64(acc[2][g], acc[3][g]);
        const __m256i t3 = _mm256_unpackhi_epi64(acc[2][g], acc[3][g]);
        auto* w = reinterpret_cast<__m256i*>(&col.w[16 * g]);
        _mm256_store_si256(w, _mm256_permute2x128_si256(t0, t2, 0x20));
        _mm256_store_si256(w + 1, _mm256_permute2x128_si256(t1, t3, 0x20));
        _mm256_store_si256(w + 2, _mm256_permute2x128_si256(t0, t2, 0x31));
        _mm256_store_si256(w + 3, _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    asm("" : "+m"(col));  // as in MulColumnsAvx2: each column read with its addition
    CarryAndReduceQuad(p, count, col);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// SelectPortable in 32-byte words (two, and a 16-byte one).
VELQOR_AVX2_TARGET void SelectAvx2(std::uint32_t* r, const std::uint32_t* entries, std::size_t d) {
    const __m256i want = _mm256_set1_epi32(static_cast<int>(d));
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    __m128i a2 = _mm_setzero_si128();
    for (std::size_t i = 0; i < 16; ++i) {
        const __m256i m = _mm256_cmpeq_epi32(_mm256_set1_epi32(static_cast<int>(i)), want);
        const auto* p = reinterpret_cast<const __m256i*>(entries + i * kSelectStride);
        a0 = _mm256_or_si256(a0, _mm256_and_si256(_mm256_loadu_si256(p), m));
        a1 = _mm256_or_si256(a1, _mm256_and_si256(_mm256_loadu_si256(p + 1), m));
        const auto* q = reinterpret_cast<const __m128i*>(p + 2);
        a2 = _mm_or_si128(a2, _mm_and_si128(_mm_loadu_si128(q), _mm256_castsi256_si128(m)));
    }
    auto* out = reinterpret_cast<__m256i*>(r);
    _mm256_storeu_si256(out, a0);
    _mm256_storeu_si256(out + 1, a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), a2);
}

}  // namespace field_detail

}  // namespace velqor::secp256k1

#endif  // VELQOR_FIELD_AVX2
