#pragma once

// The independent view of a Field that the field tests and the field fuzz
// target check against: the limb bounds of its contracts, and its value as a
// GMP integer read as the plain sum n[i] * 2^(26 i). No test framework here.

#include <gmpxx.h>

#include <array>
#include <cstdint>

#include "velqor/secp256k1/field.h"

namespace velqor::test {

// Limb widths of magnitude 1: 26 bits, the top limb 22.
inline constexpr std::uint32_t kLimbMax = 0x3FFFFFF;
inline constexpr std::uint32_t kTopLimbMax = 0x3FFFFF;
// How far Mul, Sqr and Sqrt may leave n[2] above its width at magnitude 1.
inline constexpr std::uint32_t kN2Excess = (1u << 19) - 1;
// The limbs of p, from n[0] up.
inline constexpr std::array<std::uint32_t, 10> kPrimeLimbs = {
    0x3FFFC2F, 0x3FFFFBF, kLimbMax, kLimbMax, kLimbMax,
    kLimbMax,  kLimbMax,  kLimbMax, kLimbMax, kTopLimbMax};

// The largest limb i of a value of magnitude m: m * 0x3FFFFFF
// (m * (0x3FFFFFF + kN2Excess) for n[2]), m * 0x3FFFFF for n[9].
inline std::uint64_t LimbBound(int i, std::uint32_t m) {
    std::uint64_t width = i == 9 ? kTopLimbMax : kLimbMax;
    if (i == 2) width += kN2Excess;
    return std::uint64_t{m} * width;
}

// The first limb above its bound at magnitude m, or -1.
inline int LimbOverMagnitude(const secp256k1::Field& f, std::uint32_t m) {
    for (int i = 0; i < 10; ++i) {
        if (f.n[i] > LimbBound(i, m)) return i;
    }
    return -1;
}

// The first limb wider than its nominal width, or -1.
inline int LimbOverWidth(const secp256k1::Field& f) {
    for (int i = 0; i < 10; ++i) {
        if (f.n[i] > (i == 9 ? kTopLimbMax : kLimbMax)) return i;
    }
    return -1;
}

inline const mpz_class& FieldPrime() {
    static const mpz_class p("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
                             16);
    return p;
}

inline mpz_class FieldValue(const secp256k1::Field& f) {
    mpz_class v = 0;
    for (int i = 9; i >= 0; --i) v = (v << 26) + f.n[i];
    return v;
}

inline mpz_class ModP(const mpz_class& v) {
    mpz_class r;
    mpz_mod(r.get_mpz_t(), v.get_mpz_t(), FieldPrime().get_mpz_t());
    return r;
}

}  // namespace velqor::test
