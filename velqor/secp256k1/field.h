#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "velqor/result.h"
#include "velqor/secp256k1/debug_checks.h"

namespace velqor::secp256k1 {

// An element of the secp256k1 prime field p = 2^256 - 2^32 - 977, held as ten
// unsigned 32-bit limbs of 26 bits (the top limb 22 bits) with lazy reduction:
// the value is n[0] + n[1]*2^26 + ... + n[9]*2^234, taken modulo p.
//
// Vocabulary used by the contracts below:
//   magnitude m  n[0..8] <= m * 0x3FFFFFF and n[9] <= m * 0x3FFFFF. Mul and Sqr
//                may leave n[2] up to 2^19 - 1 above 0x3FFFFFF; such a
//                value still counts as magnitude 1. The bound is not stored:
//                callers track it, and no value in the engine exceeds
//                magnitude 8. Magnitude 1 does not imply a value below p.
//   normalised   every limb within its nominal width and the value below p;
//                the one representation that may be compared, tested for zero
//                or parity, or written as bytes. A normalised value has
//                magnitude 1.
//
// In every operation with a separate result record, the result may be the
// operand itself: all operand limbs are read before a result limb is written.
// Every operation runs in constant time (no branch and no memory index depends
// on a value) except NormalizeVar, InvVar and String, which are for public
// values.
struct Field {
    std::array<std::uint32_t, 10> n{};

    // requires a.size() >= 32 (else stops); gives r = a[0..31] big-endian, magnitude 1, unreduced;
    // returns whether the value is below p (then r is normalised), in constant time.
    bool SetB32(std::span<const std::uint8_t> a);
    // requires a.size() <= 32 (else stops); gives r = a big-endian, left-padded, magnitude 1.
    void SetBytes(std::span<const std::uint8_t> a);
    // requires normalised, r.size() >= 32 (else stops); gives r[0..31] = the value big-endian.
    void GetB32(std::span<std::uint8_t> r) const;
    // requires magnitude <= 8; gives the normalised form of the same value, in
    // constant time.
    void Normalize();
    // The same limbs as Normalize, faster for public values: it skips the
    // work that a value below 2^256 and below p does not need.
    void NormalizeVar();
    // requires both normalised; gives whether the values are equal.
    bool Equals(const Field& b) const;
    // requires normalised; gives whether the value is 0.
    bool IsZero() const;
    // requires normalised; gives whether the value is odd.
    bool IsOdd() const;
    // requires k < 2^26; gives r = k, normalised.
    void SetInt(std::uint32_t k);
    // requires magnitudes m1 (r) and m2 (a), m1 + m2 <= 8; gives r = r + a, magnitude m1 + m2.
    void SetAdd(const Field& a);
    // requires magnitude m, k * m <= 8; gives r = k * r, magnitude k * m.
    void MulInt(std::uint32_t k);
    // requires magnitude <= m, m + 1 <= 8; gives r = -a, magnitude m + 1.
    void Negate(Field& r, std::uint32_t m) const;
    // requires magnitudes <= 8; gives r = a * b, magnitude 1.
    void Mul(Field& r, const Field& b) const;
    // requires magnitude <= 8; gives r = a^2, magnitude 1, the very limbs of a.Mul(r, a).
    void Sqr(Field& r) const;
    // requires magnitude <= 8; gives r = a^((p+1)/4), normalised: a root of a, or else of -a.
    // There is no flag: callers that need to know square r and compare.
    void Sqrt(Field& r) const;
    // requires magnitude <= 8; gives r = 1/a (0 for a = 0), normalised; the time
    // depends on the value.
    void InvVar(Field& r) const;
    // requires magnitude <= 8; gives r = 1/a (0 for a = 0), normalised: the same
    // as InvVar, in constant time (division steps, modinv.h).
    void Inv(Field& r) const;
    // requires magnitude <= m, m <= 7; gives r = a / 2, magnitude (m + 3) / 2 rounded down.
    void Half(Field& r) const;
    // requires magnitude <= 8; gives the reduced value as 64 lowercase hex digits.
    std::string String() const;
};

// Two independent products at once: r1 = a1 * b1 and r2 = a2 * b2, the very
// limbs of a1.Mul(r1, b1) and a2.Mul(r2, b2) (so a square is MulPair with
// a = b, as Sqr gives Mul's limbs). The point formulas pair their products
// this way: one pass of the kernel costs much less than two. requires
// magnitudes <= 8; gives magnitude 1. All four operands are read before
// either result is written, so a result may be any operand; r1 and r2 must be
// different records.
void MulPair(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
             const Field& b2);

// One product of MulQuad: *r = *a * *b.
struct FieldProduct {
    Field* r;
    const Field* a;
    const Field* b;
};

// Three or four independent products at once, each the very limbs of
// a.Mul(r, b), with the contract of MulPair: requires magnitudes <= 8; gives
// magnitude 1; every operand is read before any result is written, so a result
// may be any operand; the results must be different records.
void MulQuad(const FieldProduct& p1, const FieldProduct& p2, const FieldProduct& p3);
void MulQuad(const FieldProduct& p1, const FieldProduct& p2, const FieldProduct& p3,
             const FieldProduct& p4);

namespace field_detail {

inline constexpr std::uint32_t kM26 = 0x3FFFFFF;
inline constexpr std::uint32_t kM22 = 0x3FFFFF;

// p, big-endian: the one statement of the prime in the engine. The limb
// constants below are read from it.
inline constexpr std::array<std::uint8_t, 32> kPrimeBytes = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};

// Bits lo .. lo + width - 1 (width <= 64) of the big-endian value b.
constexpr std::uint64_t BitsOf(const std::array<std::uint8_t, 32>& b, unsigned lo, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = lo + width; i-- > lo;) {
        v = v << 1 | ((b[31 - i / 8] >> (i % 8)) & 1u);
    }
    return v;
}

// The limbs of p, from n[0] up.
inline constexpr std::uint32_t kP0 = static_cast<std::uint32_t>(BitsOf(kPrimeBytes, 0, 26));
inline constexpr std::uint32_t kP1 = static_cast<std::uint32_t>(BitsOf(kPrimeBytes, 26, 26));
// The low 52 bits of p (kP0 + kP1 * 2^26). Normalize and Negate rely on the
// limbs above being all at their maximum.
inline constexpr std::uint64_t kPLow = BitsOf(kPrimeBytes, 0, 52);
static_assert(kP0 + (std::uint64_t{kP1} << 26) == kPLow);
static_assert([] {
    for (unsigned i = 2; i < 9; ++i) {
        if (BitsOf(kPrimeBytes, 26 * i, 26) != kM26) return false;
    }
    return BitsOf(kPrimeBytes, 234, 22) == kM22;
}());

// 2^256 = 2^32 + 977 = 0x3D1 + 0x40 * 2^26 (mod p).
inline constexpr std::uint32_t k256Low = 0x3D1;
inline constexpr std::uint32_t k256High = 0x40;
static_assert((std::uint64_t{1} << 52) - kPLow == k256Low + (std::uint64_t{k256High} << 26));
// 2^260 = 16 * (2^32 + 977) = 0x3D10 + 0x400 * 2^26 (mod p).
inline constexpr std::uint64_t k260Low = 0x3D10;
inline constexpr std::uint64_t k260High = 0x400;
// 2^494 = 2^234 * 2^260: the top product column folds into column 9 whole.
inline constexpr std::uint64_t k260 = 0x1000003D10;
static_assert(k260 == (k260High << 26) + k260Low);
static_assert(k260Low == 16 * k256Low && k260High == 16 * k256High);

// The kernels behind Mul, Sqr and MulPair, one set chosen once from the CPU
// (field_kernels.h has them). Each reads all limbs of its operands before it
// writes r, so r may be an operand; each gives the very limbs of the others.
using MulKernel = void (*)(Field& r, const Field& a, const Field& b);
using SqrKernel = void (*)(Field& r, const Field& a);
using MulPairKernel = void (*)(Field& r1, const Field& a1, const Field& b1, Field& r2,
                               const Field& a2, const Field& b2);
// p[0 .. count - 1], count from 1 to 4.
using MulQuadKernel = void (*)(const FieldProduct* p, int count);
// Field::Sqrt's answer, normalised, so that every set gives the same limbs
// however it reaches it.
using SqrtKernel = void (*)(Field& r, const Field& a);

// The kernels in use. Each starts at a stub that chooses the kernel for this
// CPU, stores it and forwards the call; later calls go straight to the
// kernel. Constant-initialised, so a Field operation is safe at any time,
// also during static initialisation; concurrent first calls store the same
// value.
extern constinit std::atomic<MulKernel> mul_kernel;
extern constinit std::atomic<SqrKernel> sqr_kernel;
extern constinit std::atomic<MulPairKernel> mul_pair_kernel;
extern constinit std::atomic<MulQuadKernel> mul_quad_kernel;
extern constinit std::atomic<SqrtKernel> sqrt_kernel;

#ifdef VELQOR_DEBUG_CHECKS
// The debug build's tests of the vocabulary at the top of this file; they
// branch on the values.

// n[0..8] <= m * 0x3FFFFFF (n[2] with its excess, under m * 2^19 more) and
// n[9] <= m * 0x3FFFFF.
inline bool WithinMagnitude(const Field& f, std::uint32_t m) {
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t width = i == 9 ? kM22 : kM26;
        const std::uint64_t excess = i == 2 ? (std::uint64_t{1} << 19) - 1 : 0;
        if (f.n[i] > m * (width + excess)) return false;
    }
    return true;
}

// Every limb within its width and the value below p.
inline bool IsNormalised(const Field& f) {
    for (int i = 0; i < 10; ++i) {
        if (f.n[i] > (i == 9 ? kM22 : kM26)) return false;
    }
    // Limbs within their widths compare like digits, the top one first.
    const std::uint32_t p[10] = {kP0, kP1, kM26, kM26, kM26, kM26, kM26, kM26, kM26, kM22};
    for (int i = 9; i >= 0; --i) {
        if (f.n[i] != p[i]) return f.n[i] < p[i];
    }
    return false;  // the value is p
}
#endif

// 1 when a == b, else 0, for a, b below 2^31.
inline std::uint32_t EqualBit(std::uint32_t a, std::uint32_t b) {
    return ((a ^ b) - 1) >> 31;
}

}  // namespace field_detail

inline bool Field::SetB32(std::span<const std::uint8_t> a) {
    if (a.size() < 32) [[unlikely]] {
        Fatal("Field::SetB32: fewer than 32 bytes");
    }
    // Limb i takes bits 26*i .. 26*i+25 of the big-endian value; the byte
    // pattern repeats every four limbs (104 bits = 13 bytes).
    using U = std::uint32_t;
    n[0] = U{a[31]} | U{a[30]} << 8 | U{a[29]} << 16 | (U{a[28]} & 0x3) << 24;
    n[1] = U{a[28]} >> 2 | U{a[27]} << 6 | U{a[26]} << 14 | (U{a[25]} & 0xF) << 22;
    n[2] = U{a[25]} >> 4 | U{a[24]} << 4 | U{a[23]} << 12 | (U{a[22]} & 0x3F) << 20;
    n[3] = U{a[22]} >> 6 | U{a[21]} << 2 | U{a[20]} << 10 | U{a[19]} << 18;
    n[4] = U{a[18]} | U{a[17]} << 8 | U{a[16]} << 16 | (U{a[15]} & 0x3) << 24;
    n[5] = U{a[15]} >> 2 | U{a[14]} << 6 | U{a[13]} << 14 | (U{a[12]} & 0xF) << 22;
    n[6] = U{a[12]} >> 4 | U{a[11]} << 4 | U{a[10]} << 12 | (U{a[9]} & 0x3F) << 20;
    n[7] = U{a[9]} >> 6 | U{a[8]} << 2 | U{a[7]} << 10 | U{a[6]} << 18;
    n[8] = U{a[5]} | U{a[4]} << 8 | U{a[3]} << 16 | (U{a[2]} & 0x3) << 24;
    n[9] = U{a[2]} >> 2 | U{a[1]} << 6 | U{a[0]} << 14;
    // Every limb is within its width, so the value is p or more only with
    // n[2..9] at their maximum and the low 52 bits at least p's (as Normalize).
    using namespace field_detail;
    const std::uint32_t top =
        EqualBit(n[9], kM22) & EqualBit(n[2] & n[3] & n[4] & n[5] & n[6] & n[7] & n[8], kM26);
    const std::uint64_t low = std::uint64_t{n[1]} << 26 | n[0];
    const std::uint64_t at_least = ((low - kPLow) >> 63) ^ 1;
    return (top & at_least) == 0;
}

inline void Field::GetB32(std::span<std::uint8_t> r) const {
    if (r.size() < 32) [[unlikely]] {
        Fatal("Field::GetB32: buffer shorter than 32 bytes");
    }
    VELQOR_DEBUG_CHECK(field_detail::IsNormalised(*this), "Field::GetB32: not normalised");
    // Each limb contributes only its nominal width; higher bits are dropped.
    using B = std::uint8_t;
    r[0] = static_cast<B>(n[9] >> 14);
    r[1] = static_cast<B>(n[9] >> 6);
    r[2] = static_cast<B>((n[9] & 0x3F) << 2 | (n[8] >> 24 & 0x3));
    r[3] = static_cast<B>(n[8] >> 16);
    r[4] = static_cast<B>(n[8] >> 8);
    r[5] = static_cast<B>(n[8]);
    r[6] = static_cast<B>(n[7] >> 18);
    r[7] = static_cast<B>(n[7] >> 10);
    r[8] = static_cast<B>(n[7] >> 2);
    r[9] = static_cast<B>((n[7] & 0x3) << 6 | (n[6] >> 20 & 0x3F));
    r[10] = static_cast<B>(n[6] >> 12);
    r[11] = static_cast<B>(n[6] >> 4);
    r[12] = static_cast<B>((n[6] & 0xF) << 4 | (n[5] >> 22 & 0xF));
    r[13] = static_cast<B>(n[5] >> 14);
    r[14] = static_cast<B>(n[5] >> 6);
    r[15] = static_cast<B>((n[5] & 0x3F) << 2 | (n[4] >> 24 & 0x3));
    r[16] = static_cast<B>(n[4] >> 16);
    r[17] = static_cast<B>(n[4] >> 8);
    r[18] = static_cast<B>(n[4]);
    r[19] = static_cast<B>(n[3] >> 18);
    r[20] = static_cast<B>(n[3] >> 10);
    r[21] = static_cast<B>(n[3] >> 2);
    r[22] = static_cast<B>((n[3] & 0x3) << 6 | (n[2] >> 20 & 0x3F));
    r[23] = static_cast<B>(n[2] >> 12);
    r[24] = static_cast<B>(n[2] >> 4);
    r[25] = static_cast<B>((n[2] & 0xF) << 4 | (n[1] >> 22 & 0xF));
    r[26] = static_cast<B>(n[1] >> 14);
    r[27] = static_cast<B>(n[1] >> 6);
    r[28] = static_cast<B>((n[1] & 0x3F) << 2 | (n[0] >> 24 & 0x3));
    r[29] = static_cast<B>(n[0] >> 16);
    r[30] = static_cast<B>(n[0] >> 8);
    r[31] = static_cast<B>(n[0]);
}

namespace field_detail {

// Normalize (kSecret) and NormalizeVar: the same limbs, with and without
// branches on the value.
template <bool kSecret>
inline void NormalizeLimbs(std::array<std::uint32_t, 10>& n) {
    // First carry pass. Limbs of magnitude 8 are below 2^29.02 and no carry
    // exceeds 8, so no 32-bit sum overflows.
    std::uint32_t c = n[0];
    std::uint32_t t0 = c & kM26;
    c = (c >> 26) + n[1];
    std::uint32_t t1 = c & kM26;
    c = (c >> 26) + n[2];
    std::uint32_t t2 = c & kM26;
    c = (c >> 26) + n[3];
    std::uint32_t t3 = c & kM26;
    c = (c >> 26) + n[4];
    std::uint32_t t4 = c & kM26;
    c = (c >> 26) + n[5];
    std::uint32_t t5 = c & kM26;
    c = (c >> 26) + n[6];
    std::uint32_t t6 = c & kM26;
    c = (c >> 26) + n[7];
    std::uint32_t t7 = c & kM26;
    c = (c >> 26) + n[8];
    std::uint32_t t8 = c & kM26;
    c = (c >> 26) + n[9];
    std::uint32_t t9 = c & kM22;
    // x: the multiple of 2^256 above the 256-bit value, at most 8.
    const std::uint32_t x = c >> 22;

    // Fold x back with 2^256 = 2^32 + 977 and carry once more. With x = 0,
    // as for most products, every limb is within its width already and the
    // pass changes nothing, so the public form skips it.
    if (kSecret || x != 0) {
        std::uint32_t d = t0 + x * k256Low;
        t0 = d & kM26;
        d = (d >> 26) + t1 + x * k256High;
        t1 = d & kM26;
        d = (d >> 26) + t2;
        t2 = d & kM26;
        d = (d >> 26) + t3;
        t3 = d & kM26;
        d = (d >> 26) + t4;
        t4 = d & kM26;
        d = (d >> 26) + t5;
        t5 = d & kM26;
        d = (d >> 26) + t6;
        t6 = d & kM26;
        d = (d >> 26) + t7;
        t7 = d & kM26;
        d = (d >> 26) + t8;
        t8 = d & kM26;
        d = (d >> 26) + t9;
        t9 = d & kM22;

        // The fold can itself carry out of the top limb (x >= 1 and a 256-bit
        // part within x * (2^32 + 977) of 2^256, e.g. all limbs at their
        // maximum at magnitude 2). What is left below 2^256 is then under
        // 8 * (2^32 + 977) < 2^36, so a second fold stops at t1 and the value
        // ends below 9 * (2^32 + 977), far under p.
        const std::uint32_t y = d >> 22;
        d = t0 + y * k256Low;
        t0 = d & kM26;
        t1 += (d >> 26) + y * k256High;
    }

    // Now the value is below 2^256 < 2p: subtract p once if it is at least p.
    // That happens only with t2..t9 at their maximum, so p's high limbs
    // cancel them and only the low 52 bits need a subtraction.
    if constexpr (kSecret) {
        const std::uint32_t top =
            EqualBit(t9, kM22) & EqualBit(t2 & t3 & t4 & t5 & t6 & t7 & t8, kM26);
        std::uint64_t low = (std::uint64_t{t1} << 26) | t0;
        // low < 2^52 and kPLow < 2^52: the difference is negative exactly when low < kPLow.
        const std::uint64_t at_least = ((low - kPLow) >> 63) ^ 1;
        const std::uint64_t m = std::uint64_t{0} - (at_least & top);
        low -= kPLow & m;
        t0 = static_cast<std::uint32_t>(low & kM26);
        t1 = static_cast<std::uint32_t>(low >> 26);
        const std::uint32_t keep = ~static_cast<std::uint32_t>(m);
        t2 &= keep;
        t3 &= keep;
        t4 &= keep;
        t5 &= keep;
        t6 &= keep;
        t7 &= keep;
        t8 &= keep;
        t9 &= keep;
    } else {
        // The test runs from the top limb down and nearly always ends there.
        if (t9 == kM22 && (t2 & t3 & t4 & t5 & t6 & t7 & t8) == kM26) [[unlikely]] {
            std::uint64_t low = (std::uint64_t{t1} << 26) | t0;
            if (low >= kPLow) {
                low -= kPLow;
                t0 = static_cast<std::uint32_t>(low & kM26);
                t1 = static_cast<std::uint32_t>(low >> 26);
                t2 = t3 = t4 = t5 = t6 = t7 = t8 = t9 = 0;
            }
        }
    }
    n = {t0, t1, t2, t3, t4, t5, t6, t7, t8, t9};
}

}  // namespace field_detail

inline void Field::Normalize() {
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(*this, 8),
                       "Field::Normalize: magnitude above 8");
    field_detail::NormalizeLimbs<true>(n);
}

inline void Field::NormalizeVar() {
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(*this, 8),
                       "Field::NormalizeVar: magnitude above 8");
    field_detail::NormalizeLimbs<false>(n);
}

inline bool Field::Equals(const Field& b) const {
    VELQOR_DEBUG_CHECK(field_detail::IsNormalised(*this) && field_detail::IsNormalised(b),
                       "Field::Equals: not normalised");
    std::uint32_t diff = 0;
    for (int i = 0; i < 10; ++i) diff |= n[i] ^ b.n[i];
    return diff == 0;
}

inline bool Field::IsZero() const {
    VELQOR_DEBUG_CHECK(field_detail::IsNormalised(*this), "Field::IsZero: not normalised");
    std::uint32_t bits = 0;
    for (int i = 0; i < 10; ++i) bits |= n[i];
    return bits == 0;
}

inline bool Field::IsOdd() const {
    VELQOR_DEBUG_CHECK(field_detail::IsNormalised(*this), "Field::IsOdd: not normalised");
    return (n[0] & 1) != 0;
}

inline void Field::SetInt(std::uint32_t k) {
    VELQOR_DEBUG_CHECK(k <= field_detail::kM26, "Field::SetInt: k is 2^26 or more");
    n = {};
    n[0] = k;
}

inline void Field::SetAdd(const Field& a) {
    VELQOR_DEBUG_CHECK(
        field_detail::WithinMagnitude(*this, 8) && field_detail::WithinMagnitude(a, 8),
        "Field::SetAdd: magnitude above 8");
    for (int i = 0; i < 10; ++i) n[i] += a.n[i];
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(*this, 8),
                       "Field::SetAdd: sum above magnitude 8");
}

inline void Field::MulInt(std::uint32_t k) {
    // k * m <= 8: the product's limbs within magnitude 8, taken before they
    // could wrap.
    VELQOR_DEBUG_CHECK(k <= 8 && field_detail::WithinMagnitude(*this, 8 / (k == 0 ? 1 : k)),
                       "Field::MulInt: k times the magnitude above 8");
    for (int i = 0; i < 10; ++i) n[i] *= k;
}

inline void Field::Negate(Field& r, std::uint32_t m) const {
    using namespace field_detail;
    VELQOR_DEBUG_CHECK(m + 1 <= 8 && WithinMagnitude(*this, m), "Field::Negate: magnitude above m");
    // (m + 1) * p - a limb by limb, without borrows: a limb of (m + 1) * p
    // exceeds m times the limb width by P[i] - m * (width - P[i]), at least
    // the 0x3FFFC2F - m * 0x3D0 of n[0] (n[1] 0x3FFFFBF - m * 0x40, n[2..8]
    // 0x3FFFFFF, n[9] 0x3FFFFF), so no limb of a at magnitude m can borrow;
    // n[2]'s margin also covers its excess of under m * 2^19.
    // One loop over all ten limbs, so that the compiler moves them in the
    // same 16-byte groups as every other limb loop and each load can take its
    // data straight from the store before it.
    static constexpr std::uint32_t kP[10] = {kP0,  kP1,  kM26, kM26, kM26,
                                             kM26, kM26, kM26, kM26, kM22};
    const std::uint32_t k = m + 1;
    for (int i = 0; i < 10; ++i) r.n[i] = k * kP[i] - n[i];
}

inline void Field::Mul(Field& r, const Field& b) const {
    VELQOR_DEBUG_CHECK(
        field_detail::WithinMagnitude(*this, 8) && field_detail::WithinMagnitude(b, 8),
        "Field::Mul: magnitude above 8");
    field_detail::mul_kernel.load(std::memory_order_relaxed)(r, *this, b);
}

inline void Field::Sqr(Field& r) const {
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(*this, 8), "Field::Sqr: magnitude above 8");
    field_detail::sqr_kernel.load(std::memory_order_relaxed)(r, *this);
}

inline void MulPair(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                    const Field& b2) {
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(a1, 8) &&
                           field_detail::WithinMagnitude(b1, 8) &&
                           field_detail::WithinMagnitude(a2, 8) &&
                           field_detail::WithinMagnitude(b2, 8) && &r1 != &r2,
                       "MulPair: magnitude above 8, or one result record for both");
    field_detail::mul_pair_kernel.load(std::memory_order_relaxed)(r1, a1, b1, r2, a2, b2);
}

namespace field_detail {

// MulQuad's contract on p[0 .. count - 1].
inline void CheckProducts([[maybe_unused]] const FieldProduct* p, [[maybe_unused]] int count) {
#ifdef VELQOR_DEBUG_CHECKS
    for (int q = 0; q < count; ++q) {
        VELQOR_DEBUG_CHECK(WithinMagnitude(*p[q].a, 8) && WithinMagnitude(*p[q].b, 8),
                           "MulQuad: magnitude above 8");
        for (int o = 0; o < q; ++o) {
            VELQOR_DEBUG_CHECK(p[o].r != p[q].r, "MulQuad: one result record for two products");
        }
    }
#endif
}

}  // namespace field_detail

inline void MulQuad(const FieldProduct& p1, const FieldProduct& p2, const FieldProduct& p3) {
    const FieldProduct p[3] = {p1, p2, p3};
    field_detail::CheckProducts(p, 3);
    field_detail::mul_quad_kernel.load(std::memory_order_relaxed)(p, 3);
}

inline void MulQuad(const FieldProduct& p1, const FieldProduct& p2, const FieldProduct& p3,
                    const FieldProduct& p4) {
    const FieldProduct p[4] = {p1, p2, p3, p4};
    field_detail::CheckProducts(p, 4);
    field_detail::mul_quad_kernel.load(std::memory_order_relaxed)(p, 4);
}

}  // namespace velqor::secp256k1
