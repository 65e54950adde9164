#include "velqor/secp256k1/field.h"

#include <gmp.h>

#if VELQOR_FIELD_AVX2
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>

#include "velqor/result.h"

namespace velqor::secp256k1 {

namespace {

// p, big-endian.
constexpr std::array<std::uint8_t, 32> kPrimeBytes = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};

// The prime as a GMP integer, made on first use and never written again, so
// that threads may share it. It is deliberately never cleared: an inversion
// running during static destruction still finds it.
mpz_srcptr Prime() {
    struct Holder {
        mpz_t value;
        Holder() {
            mpz_init2(value, 256);
            mpz_import(value, kPrimeBytes.size(), 1, 1, 1, 0, kPrimeBytes.data());
        }
    };
    static const Holder* const holder = new Holder;
    return holder->value;
}

// y^(2^k) * m: k successive squarings of y, then one multiplication.
Field SqrTimesMul(const Field& y, int k, const Field& m) {
    Field x = y;
    for (int i = 0; i < k; ++i) x.Sqr(x);
    x.Mul(x, m);
    return x;
}

// Mul and Sqr: the kernels and their common carry and fold.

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
    static std::uint64_t Low26(std::uint64_t x) { return x & field_detail::kM26; }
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
    using namespace field_detail;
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

#if VELQOR_FIELD_AVX2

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
// without it they stay in registers. Up to the end of the AVX2 kernels.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-ter")
#endif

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
VELQOR_AVX2_INLINE void MulShift(const Field& a, const __m256i (&v)[count], __m256i (&acc)[5]) {
#pragma GCC unroll 3
    for (int i = s; i < 10; i += 4) {
        const __m256i ai = _mm256_set1_epi32(static_cast<int>(a.n[i]));
#pragma GCC unroll 4
        for (int h = 0; h < count; ++h) MulAdd(acc[i / 4 + h], ai, v[h]);
    }
}

VELQOR_AVX2_INLINE void MulColumnsAvx2(const Field& a, const Field& b, Columns& col) {
    const std::uint32_t* n = b.n.data();
    __m256i acc[5] = {};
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
#pragma GCC unroll 5
    for (int g = 0; g < 5; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(&col.k[4 * g]), acc[g]);
    }
    // The carry chain reads each column with its addition. Without this the
    // compilers keep the columns in vector registers and take each out with
    // an instruction of its own, 24 in all instead of these 5 stores.
    asm("" : "+m"(col));
}

#endif  // VELQOR_FIELD_AVX2

}  // namespace

namespace field_detail {

void MulPortable(Field& r, const Field& a, const Field& b) {
    Columns col;
    for (std::uint64_t& k : col.k) k = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t ai = a.n[i];
        for (int j = 0; j < 10; ++j) col.k[i + j] += ai * b.n[j];
    }
    CarryAndReduce<MaskBits>(r, col);
}

// Each cross product a_i a_j (i < j) once, doubled; the squares on the diagonal.
void SqrPortable(Field& r, const Field& a) {
    Columns col;
    for (std::uint64_t& k : col.k) k = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t ai = a.n[i];
        col.k[2 * i] += ai * ai;
        const std::uint64_t di = 2 * ai;
        for (int j = i + 1; j < 10; ++j) col.k[i + j] += di * a.n[j];
    }
    CarryAndReduce<MaskBits>(r, col);
}

#if VELQOR_FIELD_AVX2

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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

bool Avx2Usable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

#endif  // VELQOR_FIELD_AVX2

namespace {

MulKernel ChooseMul() {
#if VELQOR_FIELD_AVX2
    if (Avx2Usable()) return &MulAvx2;
#endif
    return &MulPortable;
}

SqrKernel ChooseSqr() {
#if VELQOR_FIELD_AVX2
    if (Avx2Usable()) return &SqrAvx2;
#endif
    return &SqrPortable;
}

}  // namespace

void MulFirst(Field& r, const Field& a, const Field& b) {
    const MulKernel k = ChooseMul();
    mul_kernel.store(k, std::memory_order_relaxed);
    k(r, a, b);
}

void SqrFirst(Field& r, const Field& a) {
    const SqrKernel k = ChooseSqr();
    sqr_kernel.store(k, std::memory_order_relaxed);
    k(r, a);
}

}  // namespace field_detail

void Field::SetBytes(std::span<const std::uint8_t> a) {
    if (a.size() > 32) Fatal("too many bytes to set");
    std::array<std::uint8_t, 32> padded{};
    std::copy(a.begin(), a.end(), padded.end() - static_cast<std::ptrdiff_t>(a.size()));
    SetB32(padded);
}

void Field::Sqrt(Field& r) const {
    // p = 3 (mod 4), so a^((p+1)/4) is a square root of a whenever one exists.
    // (p+1)/4 = 2^254 - 2^30 - 244 has the bit pattern of the chain below:
    // 223 ones, a zero, 22 ones, four zeros, two ones and two zeros. Each xN
    // holds a^(2^N - 1); 253 squarings and 13 multiplications in all.
    // r is written last, so it may be this record.
    const Field x2 = SqrTimesMul(*this, 1, *this);
    const Field x3 = SqrTimesMul(x2, 1, *this);
    const Field x6 = SqrTimesMul(x3, 3, x3);
    const Field x9 = SqrTimesMul(x6, 3, x3);
    const Field x11 = SqrTimesMul(x9, 2, x2);
    const Field x22 = SqrTimesMul(x11, 11, x11);
    const Field x44 = SqrTimesMul(x22, 22, x22);
    const Field x88 = SqrTimesMul(x44, 44, x44);
    const Field x176 = SqrTimesMul(x88, 88, x88);
    const Field x220 = SqrTimesMul(x176, 44, x44);
    const Field x223 = SqrTimesMul(x220, 3, x3);
    Field t = SqrTimesMul(x223, 23, x22);
    t = SqrTimesMul(t, 6, x2);
    t.Sqr(t);
    t.Sqr(r);
}

void Field::InvVar(Field& r) const {
    Field a = *this;
    a.Normalize();
    std::array<std::uint8_t, 32> bytes;
    a.GetB32(bytes);

    // One GMP integer, sized for p up front, serves as operand and result.
    // The bytes travel as four big-endian 64-bit words: the same integer as
    // byte by byte, at a tenth of the conversion cost.
    mpz_t v;
    mpz_init2(v, 256);
    mpz_import(v, bytes.size() / 8, 1, 8, 1, 0, bytes.data());
    // mpz_invert leaves its result undefined when there is no inverse; a = 0
    // is the only such value, and its inverse is taken to be 0.
    if (mpz_invert(v, v, Prime()) == 0) mpz_set_ui(v, 0);
    std::size_t words = 0;
    mpz_export(bytes.data(), &words, 1, 8, 1, 0, v);  // no leading zero words; below p
    mpz_clear(v);
    r.SetBytes(std::span<const std::uint8_t>(bytes.data(), words * 8));
}

std::string Field::String() const {
    Field a = *this;
    a.Normalize();
    std::array<std::uint8_t, 32> bytes;
    a.GetB32(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace velqor::secp256k1
