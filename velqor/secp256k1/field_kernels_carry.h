#pragma once

// The carry and fold that the portable and the AVX2 kernels share: from the
// column sums of a 10 x 10 limb product to the limbs of the result. Internal
// to those two kernel files.

#include <cstdint>

#include "velqor/secp256k1/field.h"

namespace velqor::secp256k1::field_detail {

// The column sums of a 10 x 10 limb product, before any carry: k[c] is the
// sum of x.n[i] * y.n[j] over i + j = c, for c = 0..18, and k[19] = 0. The
// kernels form them in any order (they are exact integers); what follows
// from them is the same code for every kernel.
// Accumulator bound: at magnitude 8 every limb is below 8 * (2^26 + 2^19)
// < 2^29.02 (n[2]'s excess included) and n[9] below 2^25, so a product is
// below 2^58.04 and a column of at most ten products below 2^61.36.
struct alignas(32) Columns {
    std::uint64_t k[20];
};

// The low 26 bits, by a mask; the AVX2 kernel uses BMI2's one-instruction form.
struct MaskBits {
    static std::uint64_t Low26(std::uint64_t x) { return x & kM26; }
};

// Carries the columns into the digits of the exact 512-bit product P and folds
// P into r at magnitude 1.
//
// The digits: t[0..18] of 26 bits and t[19] the rest, by one carry chain;
// carries stay below 2^36 and sums below 2^62. Column 18 is a9 * b9 < 2^50
// plus a carry, so t[19] < 2^24.01.
//
// The fold: V = L + H * 0x1000003D10 with L = P mod 2^260 (t[0..9]) and
// H = P >> 260 (t[10..19]), since 2^260 = 0x1000003D10 (mod p). Each
// t[k + 10] * k260 goes into fold column k whole, instead of t[k + 10] * k260Low
// there and t[k + 10] * k260High in column k + 1: the columns still sum to V,
// and the limbs below depend on V alone (they are its digits), so they are
// the same. A fold column stays below 2^37 (carry) + 2^26 + 2^26 * 2^36.01
// < 2^62.02. The two chains run interleaved, fold column k right after digit
// k + 10 exists, so that no high digit outlives its one use.
template <class Bits>
[[gnu::always_inline]] inline void CarryAndReduce(Field& r, const Columns& col) {
    std::uint64_t t[10];  // the digits of L
    std::uint64_t c = col.k[0];
    t[0] = Bits::Low26(c);
#pragma GCC unroll 10
    for (int k = 1; k < 10; ++k) {
        c = (c >> 26) + col.k[k];
        t[k] = Bits::Low26(c);
    }
    std::uint64_t v[9];  // fold columns 0..8, as digits
    std::uint64_t f = 0;
#pragma GCC unroll 10
    for (int k = 0; k < 9; ++k) {
        c = (c >> 26) + col.k[k + 10];
        f += t[k] + Bits::Low26(c) * k260;
        v[k] = Bits::Low26(f);
        f >>= 26;
    }
    // Column 9 takes t[9] and t[19] * k260 < 2^24.01 * 2^36.01, plus under
    // 2^37 from the rest: below 2^60.03. Its limb is 22 bits wide; f is then
    // the multiple of 2^256 left over, V >> 256 < 2^38.03.
    f += t[9] + (c >> 26) * k260;
    r.n[9] = static_cast<std::uint32_t>(f & kM22);
    f >>= 22;
#pragma GCC unroll 10
    for (int k = 3; k < 9; ++k) r.n[k] = static_cast<std::uint32_t>(v[k]);

    // Fold that excess once more with 2^256 = 0x3D1 + 0x40 * 2^26 (mod p):
    // d < 2^26 + 2^38.03 * 0x3D1 < 2^48 ...
    std::uint64_t d = v[0] + f * k256Low;
    r.n[0] = static_cast<std::uint32_t>(Bits::Low26(d));
    d >>= 26;
    // ... then d < 2^22 + 2^26 + 2^38.03 * 0x40 < 2^44.04, so the carry left
    // for n[2] is below 2^18.04 < 2^19: the excess that n[2] is allowed.
    d += v[1] + f * k256High;
    r.n[1] = static_cast<std::uint32_t>(Bits::Low26(d));
    d >>= 26;
    r.n[2] = static_cast<std::uint32_t>(v[2] + d);
}

}  // namespace velqor::secp256k1::field_detail
