// The wide kernels (64-bit words, 128-bit products with BMI2's mulx). Every
// function carries the target of its own, and the dispatch
// (field_kernels.cpp) calls them only on a CPU that has BMI2.

#include "velqor/secp256k1/field_kernels.h"

#if VELQOR_FIELD_WIDE

#include <immintrin.h>

#include <cstdint>

namespace velqor::secp256k1 {

namespace {

using field_detail::kM52;

// The wide kernels take the same product in radix 2^52: five 64-bit words
// per operand, 128-bit column sums, and two short carry chains of 52-bit
// steps instead of the 26-bit ones. The limbs they give are the digits of the
// same integers P and V as CarryAndReduce's, so they are the same limbs;
// what changes is the length of the chain that each product waits for.
#define VELQOR_WIDE_TARGET __attribute__((target("bmi2")))
#define VELQOR_WIDE_INLINE VELQOR_WIDE_TARGET __attribute__((always_inline)) inline

// GCC's TER (see the AVX2 kernels) gives these kernels up to 2% more
// instructions and a verification 0.9% more: off for the code of this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-ter")
#endif

__extension__ typedef unsigned __int128 U128;

// w[j] = n[2j] + n[2j+1] * 2^26, the same integer in five words. At
// magnitude 8 a word is below 2^29.02 + 2^55.02 < 2^55.05, the top one below
// 2^51.03; nothing is carried, so the words may exceed 52 bits.
VELQOR_WIDE_INLINE void ToWords(const Field& a, std::uint64_t (&w)[5]) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        w[j] = a.n[2 * j] + (std::uint64_t{a.n[2 * j + 1]} << 26);
    }
}

// Column m of a product in radix 2^52. For x * y, the sum of x[i] * y[m - i]:
// a product is below 2^110.1, a column of five below 2^112.5. For a square
// (kSquare, y = 2 x): each cross product once as y[i] * x[m - i] (2 x[i] is
// below 2^56.05, a product below 2^111.1) and the square of the middle word;
// at most two cross products and a square, below 2^112.5.
template <bool kSquare>
VELQOR_WIDE_INLINE U128 WideColumn(const std::uint64_t (&x)[5], const std::uint64_t (&y)[5],
                                   int m) {
    U128 c = 0;
    if constexpr (kSquare) {
        if (m % 2 == 0) c = U128{x[m / 2]} * x[m / 2];
#pragma GCC unroll 5
        for (int i = m < 5 ? 0 : m - 4; 2 * i < m; ++i) c += U128{y[i]} * x[m - i];
    } else {
        // One bound, not two: a loop with one exit keeps its annotation
        // without optimisation too.
        const int last = m < 4 ? m : 4;
#pragma GCC unroll 5
        for (int i = m < 5 ? 0 : m - 4; i <= last; ++i) c += U128{x[i]} * y[m - i];
    }
    return c;
}

// What a wide product leaves for its limbs: t (both folds of the excess
// above 2^256 into limbs 0 and 1, with limb 2's carry t >> 52), V's digits
// e1..e3 and V >> 208 (limbs 8 and 9 in its low 48 bits).
struct WideResult {
    std::uint64_t t_low, carry2, e1, e2, e3, top;
};

// The product: the 52-bit digits d of P, then those of
// V = (P mod 2^260) + (P >> 260) * 0x1000003D10 (2^260 = 5 * 52 bits, so L is
// d[0..4] and H is d[5..9]), then the fold of V >> 256 as in CarryAndReduce.
// Each column is used as soon as it is made.
template <bool kSquare>
VELQOR_WIDE_INLINE WideResult WideProduct(const std::uint64_t (&x)[5],
                                          const std::uint64_t (&y)[5]) {
    using namespace field_detail;
    // Each step adds the low 52 bits of its column, the high part of the one
    // below (< 2^60.5) and the carry, so the chain carries only s >> 52 < 2^9
    // and each sum stays below 2^61.
    std::uint64_t d[5];  // L
    std::uint64_t carry = 0, high = 0;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        const U128 c = WideColumn<kSquare>(x, y, m);
        const std::uint64_t s = (static_cast<std::uint64_t>(c) & kM52) + high + carry;
        d[m] = s & kM52;
        carry = s >> 52;
        high = static_cast<std::uint64_t>(c >> 52);
    }
    // V's digits e[j] as the digits of H come: d[j] + d[j + 5] * k260 in place
    // j, each product below 2^88.01 split at 52 bits; the sums stay below
    // 2^53.6, the carries below 4.
    std::uint64_t e[4];
    std::uint64_t fold_carry = 0, fold_high = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const U128 c = WideColumn<kSquare>(x, y, j + 5);
        const std::uint64_t s = (static_cast<std::uint64_t>(c) & kM52) + high + carry;
        carry = s >> 52;
        high = static_cast<std::uint64_t>(c >> 52);
        const U128 h = U128{s & kM52} * k260;
        const std::uint64_t v =
            d[j] + (static_cast<std::uint64_t>(h) & kM52) + fold_high + fold_carry;
        e[j] = v & kM52;
        fold_carry = v >> 52;
        fold_high = static_cast<std::uint64_t>(h >> 52);
    }
    // d[9] = P >> 468 < 2^50.2; then V >> 208, below 2^86.3 (V < 2^294.3):
    // limbs 8 and 9 and f = V >> 256.
    const U128 top = U128{high + carry} * k260 + d[4] + fold_high + fold_carry;
    const std::uint64_t f = static_cast<std::uint64_t>(top >> 48);  // < 2^38.3

    // f * 2^256 = f * (0x3D1 + 0x40 * 2^26): both folds of CarryAndReduce's
    // last step in one sum t; its digits are limbs 0 and 1 and its carry, below
    // 2^19, goes on limb 2.
    const U128 t = U128{f} * (k256Low + (std::uint64_t{k256High} << 26)) + e[0];
    return {static_cast<std::uint64_t>(t),  static_cast<std::uint64_t>(t >> 52), e[1], e[2], e[3],
            static_cast<std::uint64_t>(top)};
}

// The limbs, in pairs, stored 16 bytes at a time as the point code reads
// them, so that its loads take the data straight from these stores.
VELQOR_WIDE_INLINE void StoreWide(Field& r, const WideResult& w) {
    using namespace field_detail;
    const std::uint64_t limb2 = (w.e1 & kM26) + w.carry2;
    const std::uint64_t pairs[5] = {(w.t_low & kM26) | ((w.t_low >> 26) & kM26) << 32,
                                    limb2 | (w.e1 >> 26) << 32, (w.e2 & kM26) | (w.e2 >> 26) << 32,
                                    (w.e3 & kM26) | (w.e3 >> 26) << 32,
                                    (w.top & kM26) | ((w.top >> 26) & kM22) << 32};
    auto* out = reinterpret_cast<__m128i*>(r.n.data());
    _mm_storeu_si128(
        out, _mm_set_epi64x(static_cast<long long>(pairs[1]), static_cast<long long>(pairs[0])));
    _mm_storeu_si128(out + 1, _mm_set_epi64x(static_cast<long long>(pairs[3]),
                                             static_cast<long long>(pairs[2])));
    _mm_storel_epi64(out + 2, _mm_cvtsi64_si128(static_cast<long long>(pairs[4])));
}

VELQOR_WIDE_INLINE void MulWideInline(Field& r, const Field& a, const Field& b) {
    std::uint64_t x[5], y[5];
    ToWords(a, x);
    ToWords(b, y);
    StoreWide(r, WideProduct<false>(x, y));
}

VELQOR_WIDE_INLINE WideResult SquareWords(const std::uint64_t (&x)[5]) {
    std::uint64_t x2[5];
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) x2[i] = 2 * x[i];
    return WideProduct<true>(x, x2);
}

VELQOR_WIDE_INLINE void SqrWideInline(Field& r, const Field& a) {
    std::uint64_t x[5];
    ToWords(a, x);
    StoreWide(r, SquareWords(x));
}

// A value modulo p as five words, w[0..3] below 2^52 and w[4] below 2^49,
// worth w[0] + w[1] 2^52 + ... + w[4] 2^208: any integer of that form
// congruent to the value, since the square root's chain only needs values.
struct Lazy {
    std::uint64_t w[5];
};

// r = a * b (a square for kSquare, b = a), both and the result in Lazy's
// bounds. Columns: a product of two words is below 2^104, so a column is
// below 2^106 (four such at most), column 8 (w[4]^2) below 2^98. The
// high columns fold into the low ones with 2^260 = R (mod p), R =
// 0x1000003D10 below 2^36.01, and the excess above 2^256 with 2^256 =
// R / 16 (mod p). Each fold of a column's low 52 bits adds under 2^89 to
// a column, so no sum nears 2^128.
template <bool kSquare>
VELQOR_WIDE_INLINE void LazyProduct(Lazy& r, const Lazy& a, const Lazy& b) {
    using field_detail::k260;
    constexpr std::uint64_t k256 = k260 >> 4;  // 2^256 mod p
    constexpr std::uint64_t kM48 = (std::uint64_t{1} << 48) - 1;
    std::uint64_t twice[5];
    if constexpr (kSquare) {
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) twice[i] = 2 * a.w[i];
    }
    const std::uint64_t(&y)[5] = kSquare ? twice : b.w;
    U128 c[9];
#pragma GCC unroll 9
    for (int m = 0; m < 9; ++m) c[m] = WideColumn<kSquare>(a.w, y, m);
    // Column 8 (weight 2^416 = 2^260 2^156) into column 3, its part above
    // 2^64 (below 2^34) into column 4 as R 2^12: d below 2^106.03.
    U128 d = c[3] + U128{static_cast<std::uint64_t>(c[8])} * k260;
    std::uint64_t r3 = static_cast<std::uint64_t>(d) & kM52;
    d = (d >> 52) + c[4] + U128{static_cast<std::uint64_t>(c[8] >> 64)} * (k260 << 12);
    std::uint64_t r4 = static_cast<std::uint64_t>(d) & kM52;
    // Word 4 keeps 48 bits; its top four (weight 2^256) go with column 5's
    // low 52 bits (weight 2^260) into column 0: below 2^56 times 2^32.01.
    const std::uint64_t top = r4 >> 48;
    r4 &= kM48;
    d = (d >> 52) + c[5];  // below 2^105.3: columns 5, 6, 7 go into 0, 1, 2
    U128 u = c[0] + U128{(static_cast<std::uint64_t>(d) & kM52) << 4 | top} * k256;
    d = (d >> 52) + c[6];
    const std::uint64_t r0 = static_cast<std::uint64_t>(u) & kM52;
    u = (u >> 52) + c[1] + U128{static_cast<std::uint64_t>(d) & kM52} * k260;
    d = (d >> 52) + c[7];
    const std::uint64_t r1 = static_cast<std::uint64_t>(u) & kM52;
    u = (u >> 52) + c[2] + U128{static_cast<std::uint64_t>(d) & kM52} * k260;
    // What is left of column 7 (weight 2^416, below 2^50.1) into column 3.
    d >>= 52;
    const std::uint64_t r2 = static_cast<std::uint64_t>(u) & kM52;
    u = (u >> 52) + r3 + U128{static_cast<std::uint64_t>(d)} * k260;  // below 2^86.1
    r3 = static_cast<std::uint64_t>(u) & kM52;
    r4 += static_cast<std::uint64_t>(u >> 52);  // below 2^48 + 2^34.1
    r.w[0] = r0;
    r.w[1] = r1;
    r.w[2] = r2;
    r.w[3] = r3;
    r.w[4] = r4;
}

struct LazyOps {
    VELQOR_WIDE_TARGET static void SqrN(Lazy& r, const Lazy& a, int k) {
        LazyProduct<true>(r, a, a);
        for (int i = 1; i < k; ++i) LazyProduct<true>(r, r, r);
    }
    VELQOR_WIDE_TARGET static void Mul(Lazy& r, const Lazy& a, const Lazy& b) {
        LazyProduct<false>(r, a, b);
    }
};

// The normalised limbs of a: each word is two limbs, the top one up to
// 2^23 (magnitude 3), which Normalize takes.
VELQOR_WIDE_INLINE void FromLazy(Field& r, const Lazy& a) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        r.n[2 * j] = static_cast<std::uint32_t>(a.w[j] & field_detail::kM26);
        r.n[2 * j + 1] = static_cast<std::uint32_t>(a.w[j] >> 26);
    }
    r.Normalize();
}

}  // namespace

namespace field_detail {

VELQOR_WIDE_TARGET void MulWide(Field& r, const Field& a, const Field& b) {
    MulWideInline(r, a, b);
}

VELQOR_WIDE_TARGET void SqrWide(Field& r, const Field& a) {
    SqrWideInline(r, a);
}

// Two products one after the other: they are independent, so the processor
// overlaps them, and each waits only for its own short chain. Both results go
// to temporaries first, since either may be an operand of the other product.
VELQOR_WIDE_TARGET void MulPairWide(Field& r1, const Field& a1, const Field& b1, Field& r2,
                                    const Field& a2, const Field& b2) {
    Field p1, p2;
    if (&a1 == &b1) {
        SqrWideInline(p1, a1);
    } else {
        MulWideInline(p1, a1, b1);
    }
    if (&a2 == &b2) {
        SqrWideInline(p2, a2);
    } else {
        MulWideInline(p2, a2, b2);
    }
    r1 = p1;
    r2 = p2;
}

VELQOR_WIDE_TARGET void MulQuadWide(const FieldProduct* p, int count) {
    Field t[4];
    for (int q = 0; q < count; ++q) {
        if (p[q].a == p[q].b) {
            SqrWideInline(t[q], *p[q].a);
        } else {
            MulWideInline(t[q], *p[q].a, *p[q].b);
        }
    }
    for (int q = 0; q < count; ++q) *p[q].r = t[q];
}

// The square root in a form of its own: its chain of 266 products needs
// their values, not the limbs of each, so they run on five words of 52 bits
// (the top one 49) reduced only as far as the next product needs, and the
// result is normalised once at the end.
VELQOR_WIDE_TARGET void SqrtWide(Field& r, const Field& a) {
    Field t = a;
    t.Normalize();
    Lazy x;
    ToWords(t, x.w);  // the digits of a value below p: words below 2^52, the top one 2^48
    SqrtChain<LazyOps>(x, x);
    FromLazy(r, x);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace field_detail

}  // namespace velqor::secp256k1

#endif  // VELQOR_FIELD_WIDE
