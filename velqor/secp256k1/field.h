#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "velqor/result.h"

namespace velqor::secp256k1 {

// An element of the secp256k1 prime field p = 2^256 - 2^32 - 977, held as ten
// unsigned 32-bit limbs of 26 bits (the top limb 22 bits) with lazy reduction:
// the value is n[0] + n[1]*2^26 + ... + n[9]*2^234, taken modulo p.
//
// Vocabulary used by the contracts below:
//   magnitude m  n[0..8] <= m * 0x3FFFFFF and n[9] <= m * 0x3FFFFF. Mul, Sqr and
//                Sqrt may leave n[2] up to 2^19 - 1 above 0x3FFFFFF; such a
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
// Nothing here runs in constant time: Normalize's final test and InvVar depend
// on the value.
struct Field {
    std::array<std::uint32_t, 10> n{};

    // requires a.size() >= 32 (else stops); gives r = a[0..31] big-endian, magnitude 1, unreduced.
    void SetB32(std::span<const std::uint8_t> a);
    // requires a.size() <= 32 (else stops); gives r = a big-endian, left-padded, magnitude 1.
    void SetBytes(std::span<const std::uint8_t> a);
    // requires normalised, r.size() >= 32 (else stops); gives r[0..31] = the value big-endian.
    void GetB32(std::span<std::uint8_t> r) const;
    // requires magnitude <= 8; gives the normalised form of the same value.
    void Normalize();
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
    // requires magnitude <= 8; gives r = a^((p+1)/4), magnitude 1: a root of a, or else of -a.
    // There is no flag: callers that need to know square r and compare.
    void Sqrt(Field& r) const;
    // requires magnitude <= 8; gives r = 1/a (0 for a = 0), normalised.
    void InvVar(Field& r) const;
    // requires magnitude <= 8; gives the reduced value as 64 lowercase hex digits.
    std::string String() const;
};

namespace field_detail {

inline constexpr std::uint32_t kM26 = 0x3FFFFFF;
inline constexpr std::uint32_t kM22 = 0x3FFFFF;

// The limbs of p, from n[0] up.
inline constexpr std::uint32_t kP0 = 0x3FFFC2F;
inline constexpr std::uint32_t kP1 = 0x3FFFFBF;
// The low 52 bits of p (kP0 + kP1 * 2^26); the limbs above are all at their maximum.
inline constexpr std::uint64_t kPLow = 0xFFFFEFFFFFC2F;
static_assert(kP0 + (std::uint64_t{kP1} << 26) == kPLow);

// 2^256 = 2^32 + 977 = 0x3D1 + 0x40 * 2^26 (mod p).
inline constexpr std::uint32_t k256Low = 0x3D1;
inline constexpr std::uint32_t k256High = 0x40;
// 2^260 = 16 * (2^32 + 977) = 0x3D10 + 0x400 * 2^26 (mod p).
inline constexpr std::uint64_t k260Low = 0x3D10;
inline constexpr std::uint64_t k260High = 0x400;
// 2^494 = 2^234 * 2^260: the top product column folds into column 9 whole.
inline constexpr std::uint64_t k260 = 0x1000003D10;
static_assert(k260 == (k260High << 26) + k260Low);
static_assert(k260Low == 16 * k256Low && k260High == 16 * k256High);

// Folds the 20 columns of a 512-bit product (t[0..18] below 2^26, t[19] below
// 2^24.01, as Mul and Sqr leave them for operands of magnitude 8) into r,
// magnitude 1.
inline void Reduce(Field& r, const std::uint64_t (&t)[20]) {
    // Columns 10..19 (at 2^260 and above) fold onto columns 0..9. Columns 0
    // to 8 sum to under 2^26 + 2^36 + 2^40 plus a carry: below 2^41.
    std::uint64_t c = t[0] + t[10] * k260Low;
    const std::uint64_t u0 = c & kM26;
    c >>= 26;
    c += t[1] + t[10] * k260High + t[11] * k260Low;
    const std::uint64_t u1 = c & kM26;
    c >>= 26;
    c += t[2] + t[11] * k260High + t[12] * k260Low;
    const std::uint64_t u2 = c & kM26;
    c >>= 26;
    c += t[3] + t[12] * k260High + t[13] * k260Low;
    r.n[3] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    c += t[4] + t[13] * k260High + t[14] * k260Low;
    r.n[4] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    c += t[5] + t[14] * k260High + t[15] * k260Low;
    r.n[5] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    c += t[6] + t[15] * k260High + t[16] * k260Low;
    r.n[6] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    c += t[7] + t[16] * k260High + t[17] * k260Low;
    r.n[7] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    c += t[8] + t[17] * k260High + t[18] * k260Low;
    r.n[8] = static_cast<std::uint32_t>(c & kM26);
    c >>= 26;
    // Column 9 carries t[19] * 2^494 whole: t[19] * k260 < 2^24.01 * 2^36.01,
    // plus under 2^37 from the rest, stays below 2^60.03.
    c += t[9] + t[18] * k260High + t[19] * k260;
    r.n[9] = static_cast<std::uint32_t>(c & kM22);
    // c is now the multiple of 2^256 left over, below 2^38.03.
    c >>= 22;

    // Fold that excess once more: d < 2^26 + 2^38.03 * 0x3D1 < 2^48 ...
    std::uint64_t d = u0 + c * k256Low;
    r.n[0] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    // ... then d < 2^22 + 2^26 + 2^38.03 * 0x40 < 2^44.04, so the carry left
    // for n[2] is below 2^18.04 < 2^19: the excess that n[2] is allowed.
    d += u1 + c * k256High;
    r.n[1] = static_cast<std::uint32_t>(d & kM26);
    d >>= 26;
    r.n[2] = static_cast<std::uint32_t>(u2 + d);
}

}  // namespace field_detail

inline void Field::SetB32(std::span<const std::uint8_t> a) {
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
}

inline void Field::GetB32(std::span<std::uint8_t> r) const {
    if (r.size() < 32) [[unlikely]] {
        Fatal("Field::GetB32: buffer shorter than 32 bytes");
    }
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

inline void Field::Normalize() {
    using namespace field_detail;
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

    // Fold x back with 2^256 = 2^32 + 977 and carry once more.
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
    // part within x * (2^32 + 977) of 2^256, e.g. all limbs at their maximum
    // at magnitude 2). What is left below 2^256 is then under
    // 8 * (2^32 + 977) < 2^36, so a second fold stops at t1 and the value
    // ends below 9 * (2^32 + 977), far under p.
    const std::uint32_t y = d >> 22;
    d = t0 + y * k256Low;
    t0 = d & kM26;
    t1 += (d >> 26) + y * k256High;

    // Now the value is below 2^256 < 2p: subtract p once if it is at least p.
    // That happens only with t2..t9 at their maximum, so p's high limbs
    // cancel them and only the low 52 bits need a subtraction.
    std::uint64_t low = (std::uint64_t{t1} << 26) | t0;
    const bool ge = (t9 == kM22) & ((t2 & t3 & t4 & t5 & t6 & t7 & t8) == kM26) & (low >= kPLow);
    const std::uint32_t keep = ge ? 0u : 0xFFFFFFFFu;
    low -= ge ? kPLow : 0;
    n[0] = static_cast<std::uint32_t>(low & kM26);
    n[1] = static_cast<std::uint32_t>(low >> 26 & kM26);
    n[2] = t2 & keep;
    n[3] = t3 & keep;
    n[4] = t4 & keep;
    n[5] = t5 & keep;
    n[6] = t6 & keep;
    n[7] = t7 & keep;
    n[8] = t8 & keep;
    n[9] = t9 & keep;
}

inline bool Field::Equals(const Field& b) const {
    std::uint32_t diff = 0;
    for (int i = 0; i < 10; ++i) diff |= n[i] ^ b.n[i];
    return diff == 0;
}

inline bool Field::IsZero() const {
    std::uint32_t bits = 0;
    for (int i = 0; i < 10; ++i) bits |= n[i];
    return bits == 0;
}

inline bool Field::IsOdd() const {
    return (n[0] & 1) != 0;
}

inline void Field::SetInt(std::uint32_t k) {
    n = {};
    n[0] = k;
}

inline void Field::SetAdd(const Field& a) {
    for (int i = 0; i < 10; ++i) n[i] += a.n[i];
}

inline void Field::MulInt(std::uint32_t k) {
    for (int i = 0; i < 10; ++i) n[i] *= k;
}

inline void Field::Negate(Field& r, std::uint32_t m) const {
    using namespace field_detail;
    // (m + 1) * p - a limb by limb, without borrows: a limb of (m + 1) * p
    // exceeds m times the limb width by P[i] - m * (width - P[i]) (by at least
    // 0x3FFFFFF - m * 0x3D0), more than any limb of a at magnitude m holds,
    // n[2]'s excess of under m * 2^19 included.
    const std::uint32_t k = m + 1;
    r.n[0] = k * kP0 - n[0];
    r.n[1] = k * kP1 - n[1];
    for (int i = 2; i < 9; ++i) r.n[i] = k * kM26 - n[i];
    r.n[9] = k * kM22 - n[9];
}

inline void Field::Mul(Field& r, const Field& b) const {
    // All limbs are read first, so r may be a or b.
    const std::uint64_t a0 = n[0], a1 = n[1], a2 = n[2], a3 = n[3], a4 = n[4];
    const std::uint64_t a5 = n[5], a6 = n[6], a7 = n[7], a8 = n[8], a9 = n[9];
    const std::uint64_t b0 = b.n[0], b1 = b.n[1], b2 = b.n[2], b3 = b.n[3], b4 = b.n[4];
    const std::uint64_t b5 = b.n[5], b6 = b.n[6], b7 = b.n[7], b8 = b.n[8], b9 = b.n[9];
    using field_detail::kM26;
    std::uint64_t t[20];
    std::uint64_t c;

    // Accumulator bound: at magnitude 8 every limb is below 8 * (2^26 + 2^19)
    // < 2^29.02 (n[2]'s excess included) and n[9] below 2^25, so a product is
    // below 2^58.04. A column holds at most ten products (< 2^61.36) plus the
    // previous carry (< 2^62 >> 26 = 2^36): every c below stays under 2^62.
    c = a0 * b0;
    t[0] = c & kM26;
    c >>= 26;
    c += a0 * b1 + a1 * b0;
    t[1] = c & kM26;
    c >>= 26;
    c += a0 * b2 + a1 * b1 + a2 * b0;
    t[2] = c & kM26;
    c >>= 26;
    c += a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0;
    t[3] = c & kM26;
    c >>= 26;
    c += a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0;
    t[4] = c & kM26;
    c >>= 26;
    c += a0 * b5 + a1 * b4 + a2 * b3 + a3 * b2 + a4 * b1 + a5 * b0;
    t[5] = c & kM26;
    c >>= 26;
    c += a0 * b6 + a1 * b5 + a2 * b4 + a3 * b3 + a4 * b2 + a5 * b1 + a6 * b0;
    t[6] = c & kM26;
    c >>= 26;
    c += a0 * b7 + a1 * b6 + a2 * b5 + a3 * b4 + a4 * b3 + a5 * b2 + a6 * b1 + a7 * b0;
    t[7] = c & kM26;
    c >>= 26;
    c += a0 * b8 + a1 * b7 + a2 * b6 + a3 * b5 + a4 * b4 + a5 * b3 + a6 * b2 + a7 * b1 + a8 * b0;
    t[8] = c & kM26;
    c >>= 26;
    c += a0 * b9 + a1 * b8 + a2 * b7 + a3 * b6 + a4 * b5 + a5 * b4 + a6 * b3 + a7 * b2 + a8 * b1 +
         a9 * b0;
    t[9] = c & kM26;
    c >>= 26;
    c += a1 * b9 + a2 * b8 + a3 * b7 + a4 * b6 + a5 * b5 + a6 * b4 + a7 * b3 + a8 * b2 + a9 * b1;
    t[10] = c & kM26;
    c >>= 26;
    c += a2 * b9 + a3 * b8 + a4 * b7 + a5 * b6 + a6 * b5 + a7 * b4 + a8 * b3 + a9 * b2;
    t[11] = c & kM26;
    c >>= 26;
    c += a3 * b9 + a4 * b8 + a5 * b7 + a6 * b6 + a7 * b5 + a8 * b4 + a9 * b3;
    t[12] = c & kM26;
    c >>= 26;
    c += a4 * b9 + a5 * b8 + a6 * b7 + a7 * b6 + a8 * b5 + a9 * b4;
    t[13] = c & kM26;
    c >>= 26;
    c += a5 * b9 + a6 * b8 + a7 * b7 + a8 * b6 + a9 * b5;
    t[14] = c & kM26;
    c >>= 26;
    c += a6 * b9 + a7 * b8 + a8 * b7 + a9 * b6;
    t[15] = c & kM26;
    c >>= 26;
    c += a7 * b9 + a8 * b8 + a9 * b7;
    t[16] = c & kM26;
    c >>= 26;
    c += a8 * b9 + a9 * b8;
    t[17] = c & kM26;
    c >>= 26;
    // Column 18 is a9 * b9 < 2^50 plus a carry below 2^36: t[19] < 2^24.01.
    c += a9 * b9;
    t[18] = c & kM26;
    t[19] = c >> 26;

    field_detail::Reduce(r, t);
}

inline void Field::Sqr(Field& r) const {
    const std::uint64_t a0 = n[0], a1 = n[1], a2 = n[2], a3 = n[3], a4 = n[4];
    const std::uint64_t a5 = n[5], a6 = n[6], a7 = n[7], a8 = n[8], a9 = n[9];
    // Doubled limbs for the cross products a_i * a_j (i < j), taken once.
    const std::uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2, d3 = a3 * 2, d4 = a4 * 2;
    const std::uint64_t d5 = a5 * 2, d6 = a6 * 2, d7 = a7 * 2, d8 = a8 * 2;
    using field_detail::kM26;
    std::uint64_t t[20];
    std::uint64_t c;

    // Every column is the same integer as in Mul(r, a), so Mul's bound holds:
    // c stays under 2^62, and each doubled product is below 2^59.04.
    c = a0 * a0;
    t[0] = c & kM26;
    c >>= 26;
    c += d0 * a1;
    t[1] = c & kM26;
    c >>= 26;
    c += d0 * a2 + a1 * a1;
    t[2] = c & kM26;
    c >>= 26;
    c += d0 * a3 + d1 * a2;
    t[3] = c & kM26;
    c >>= 26;
    c += d0 * a4 + d1 * a3 + a2 * a2;
    t[4] = c & kM26;
    c >>= 26;
    c += d0 * a5 + d1 * a4 + d2 * a3;
    t[5] = c & kM26;
    c >>= 26;
    c += d0 * a6 + d1 * a5 + d2 * a4 + a3 * a3;
    t[6] = c & kM26;
    c >>= 26;
    c += d0 * a7 + d1 * a6 + d2 * a5 + d3 * a4;
    t[7] = c & kM26;
    c >>= 26;
    c += d0 * a8 + d1 * a7 + d2 * a6 + d3 * a5 + a4 * a4;
    t[8] = c & kM26;
    c >>= 26;
    c += d0 * a9 + d1 * a8 + d2 * a7 + d3 * a6 + d4 * a5;
    t[9] = c & kM26;
    c >>= 26;
    c += d1 * a9 + d2 * a8 + d3 * a7 + d4 * a6 + a5 * a5;
    t[10] = c & kM26;
    c >>= 26;
    c += d2 * a9 + d3 * a8 + d4 * a7 + d5 * a6;
    t[11] = c & kM26;
    c >>= 26;
    c += d3 * a9 + d4 * a8 + d5 * a7 + a6 * a6;
    t[12] = c & kM26;
    c >>= 26;
    c += d4 * a9 + d5 * a8 + d6 * a7;
    t[13] = c & kM26;
    c >>= 26;
    c += d5 * a9 + d6 * a8 + a7 * a7;
    t[14] = c & kM26;
    c >>= 26;
    c += d6 * a9 + d7 * a8;
    t[15] = c & kM26;
    c >>= 26;
    c += d7 * a9 + a8 * a8;
    t[16] = c & kM26;
    c >>= 26;
    c += d8 * a9;
    t[17] = c & kM26;
    c >>= 26;
    c += a9 * a9;
    t[18] = c & kM26;
    t[19] = c >> 26;

    field_detail::Reduce(r, t);
}

}  // namespace velqor::secp256k1
