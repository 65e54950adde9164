// The portable kernels: plain C++, for every CPU, and the one set compiled
// the same whatever else is built in.

#include "velqor/secp256k1/field_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "velqor/secp256k1/field_kernels_carry.h"

namespace velqor::secp256k1 {

namespace {

// A square by the squaring kernel, which gives Mul's limbs for fewer
// products (55 instead of 100).
void MulOrSqrPortable(Field& r, const Field& a, const Field& b) {
    if (&a == &b) {
        field_detail::SqrPortable(r, a);
    } else {
        field_detail::MulPortable(r, a, b);
    }
}

}  // namespace

namespace field_detail {

void MulPortable(Field& r, const Field& a, const Field& b) {
    Columns col{};
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t ai = a.n[i];
#pragma GCC unroll 10
        for (int j = 0; j < 10; ++j) col.k[i + j] += ai * b.n[j];
    }
    CarryAndReduce<MaskBits>(r, col);
}

// Each cross product a_i a_j (i < j) once, doubled; the squares on the diagonal.
void SqrPortable(Field& r, const Field& a) {
    Columns col{};
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t ai = a.n[i];
        col.k[2 * i] += ai * ai;
        const std::uint64_t di = 2 * ai;
#pragma GCC unroll 10
        for (int j = i + 1; j < 10; ++j) col.k[i + j] += di * a.n[j];
    }
    CarryAndReduce<MaskBits>(r, col);
}

// One product after the other. Only when the first result is an operand of
// the second product must it wait in a temporary; the second result may be
// anything, since the first product has read its operands by then.
void MulPairPortable(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                     const Field& b2) {
    if (&r1 == &a2 || &r1 == &b2) {
        Field p1;
        MulOrSqrPortable(p1, a1, b1);
        MulOrSqrPortable(r2, a2, b2);
        r1 = p1;
        return;
    }
    MulOrSqrPortable(r1, a1, b1);
    MulOrSqrPortable(r2, a2, b2);
}

// One product after the other into temporaries, then the results: any
// result may be an operand of a later product.
void MulQuadPortable(const FieldProduct* p, int count) {
    Field t[4];
    for (int q = 0; q < count; ++q) MulOrSqrPortable(t[q], *p[q].a, *p[q].b);
    for (int q = 0; q < count; ++q) *p[q].r = t[q];
}

// Five 16-byte words per entry where SSE2 is there, twenty limbs elsewhere.
void SelectPortable(std::uint32_t* r, const std::uint32_t* entries, std::size_t d) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(static_cast<int>(d));
    __m128i acc[5];
    for (__m128i& a : acc) a = _mm_setzero_si128();
    for (std::size_t i = 0; i < 16; ++i) {
        const __m128i m = _mm_cmpeq_epi32(_mm_set1_epi32(static_cast<int>(i)), want);
        const auto* p = reinterpret_cast<const __m128i*>(entries + i * kSelectStride);
        for (int k = 0; k < 5; ++k)
            acc[k] = _mm_or_si128(acc[k], _mm_and_si128(_mm_loadu_si128(p + k), m));
    }
    auto* out = reinterpret_cast<__m128i*>(r);
    for (int k = 0; k < 5; ++k) _mm_storeu_si128(out + k, acc[k]);
#else
    std::uint32_t acc[20] = {};
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t m =
            0u - EqualBit(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(d));
        const std::uint32_t* e = entries + i * kSelectStride;
        for (std::size_t k = 0; k < 20; ++k) acc[k] |= e[k] & m;
    }
    std::copy(acc, acc + 20, r);
#endif
}

}  // namespace field_detail

}  // namespace velqor::secp256k1
