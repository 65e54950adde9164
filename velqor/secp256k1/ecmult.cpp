#include "velqor/secp256k1/ecmult.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "velqor/bytes.h"
#include "velqor/result.h"
#include "velqor/secp256k1/field_kernels.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/tables.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

// 130 digits hold the recoding of any value below 2^129 in absolute value:
// the halves of na (below 2^128 but where a rounding of the split went the
// other way) and both 128-bit halves of ng.
constexpr std::size_t kDigits = 130;
constexpr unsigned kWindowA = 5;   // A and lambda*A: odd multiples up to 15, 8 per table
constexpr unsigned kWindowG = 14;  // G and 2^128*G: odd multiples up to 8191, the constant tables

static_assert(std::size(pre_g) == std::size_t{1} << (kWindowG - 2));
static_assert(std::size(pre_g_128) == std::size_t{1} << (kWindowG - 2));

using Digits = std::array<int, kDigits>;

constexpr unsigned kCombBits = 4;  // one digit per row of prec, 16 columns
constexpr std::size_t kCombRows = 64;

static_assert(std::size(prec) == kCombRows);
static_assert(std::size(prec[0]) == std::size_t{1} << kCombBits);
static_assert(kCombRows * kCombBits == 256);

using CombDigits = std::array<std::size_t, kCombRows>;

// Digit j of a is bits 4j .. 4j + 3, least significant first; bits from 256
// upwards are never read. For a non-negative a these are read straight from
// GMP's limbs (a limb past the top reads as 0). A negative a, outside the
// contract, keeps the two's-complement digits of shifting a copy.
void comb_digits(const Number& a, CombDigits& d) {
    const mpz_srcptr z = a.Int.get_mpz_t();
    if (mpz_sgn(z) >= 0) {
        static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0,
                      "digits are read from 64-bit limbs");
        constexpr std::size_t kPerLimb = 64 / kCombBits;
        for (std::size_t j = 0; j < kCombRows; ++j) {
            const mp_limb_t limb = mpz_getlimbn(z, static_cast<mp_size_t>(j / kPerLimb));
            d[j] = static_cast<std::size_t>(limb >> (kCombBits * (j % kPerLimb))) & 0xF;
        }
        return;
    }
    Number n = a;
    for (std::size_t& digit : d) digit = static_cast<std::size_t>(n.rsh_x(kCombBits));
}

// Bits pos .. pos + w - 1 of the magnitude in words (w below 64), words
// least significant first.
std::uint64_t bits_at(std::span<const std::uint64_t> a, std::size_t pos, unsigned w) {
    const std::size_t i = pos / 64;
    const std::size_t s = pos % 64;
    if (i >= a.size()) return 0;
    std::uint64_t v = a[i] >> s;
    if (s + w > 64 && i + 1 < a.size()) v |= a[i + 1] << (64 - s);
    return v & ((std::uint64_t{1} << w) - 1);
}

// The recoding of sign * the magnitude in words (ecmult_wnaf below).
int wnaf_of_words(std::span<int> wnaf, std::span<const std::uint64_t> a, int sign, unsigned w) {
    if (w < 2 || w > 30) Fatal("ecmult_wnaf: window width out of range");
    std::size_t top = 0;  // the bit length
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != 0) {
            top = 64 * i + static_cast<std::size_t>(64 - std::countl_zero(a[i]));
            break;
        }
    }
    const int full = 1 << w;

    std::size_t ret = 0;
    std::size_t pos = 0;
    unsigned carry = 0;
    while (pos < top || carry != 0) {
        if (bits_at(a, pos, 1) == carry) {
            ++pos;
            continue;
        }
        int word = static_cast<int>(bits_at(a, pos, w)) + static_cast<int>(carry);
        carry = static_cast<unsigned>(word >> (w - 1)) & 1u;
        if (carry != 0) word -= full;
        if (pos >= wnaf.size()) Fatal("ecmult_wnaf: digit string too short");
        std::fill(wnaf.begin() + static_cast<std::ptrdiff_t>(ret),
                  wnaf.begin() + static_cast<std::ptrdiff_t>(pos), 0);
        wnaf[pos] = sign * word;
        ret = pos + 1;
        pos += w;
    }
    return static_cast<int>(ret);
}

}  // namespace

// The recoding works on |a| and negates every digit of a negative a, which
// gives the digits of the two's-complement recoding of a itself. A negative
// digit d = word - 2^w adds 2^w to what is left of the value; that 1 travels
// as a carry instead of being added to a shifted copy, so the bits are read in
// place. A position is a zero digit exactly when its bit equals the carry.
int ecmult_wnaf(std::span<int> wnaf, const Number& a, unsigned w) {
    static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "the recoding reads 64-bit limbs");
    const mpz_srcptr x = a.Int.get_mpz_t();
    const std::span<const std::uint64_t> limbs(
        reinterpret_cast<const std::uint64_t*>(mpz_limbs_read(x)), mpz_size(x));
    return wnaf_of_words(wnaf, limbs, mpz_sgn(x) < 0 ? -1 : 1, w);
}

// The table is built on the curve isomorphic to this one on which 2a is
// affine: (x, y) -> (x Zd^2, y Zd^3) with Zd the Z of 2a, a map the formulas
// do not notice (they never use the curve's constant). There a + 2a,
// a + 4a, ... are mixed additions, each giving the factor H of its Z; the
// products of those factors bring every entry to the last one's Z, and with
// that Z shared the entries are affine points of a further isomorphic curve.
void OddMultiples(std::span<XY, kOddMultiples> pre, Field& z, const XYZ& a) {
    XYZ d;
    a.Double(d);
    // a with 2a's Z taken out, and 2a brought to a's Z: one Z, a.Z, for both.
    Field zd2, zd3, za2, za3;
    MulPair(zd2, d.Z, d.Z, za2, a.Z, a.Z);
    MulPair(zd3, zd2, d.Z, za3, za2, a.Z);
    std::array<XY, kOddMultiples> p;  // on Z_i = Z_(i-1) zr[i], Z_0 = a.Z
    std::array<Field, kOddMultiples> zr;
    XY twice;
    MulQuad({&p[0].X, &a.X, &zd2}, {&p[0].Y, &a.Y, &zd3}, {&twice.X, &d.X, &za2},
            {&twice.Y, &d.Y, &za3});
    zr[0] = a.Z;
    for (std::size_t i = 1; i < kOddMultiples; ++i) {
        p[i] = p[i - 1];
        AddCoZ(twice, p[i], zr[i]);
    }

    // Entry i takes the factors of the later entries: rho = Z_last / Z_i; the
    // last product of the factors is Z_last itself.
    constexpr std::size_t kLast = kOddMultiples - 1;
    pre[kLast].X = p[kLast].X;
    pre[kLast].Y = p[kLast].Y;
    pre[kLast].X.NormalizeVar();
    pre[kLast].Y.NormalizeVar();
    pre[kLast].Infinity = false;
    Field rho = zr[kLast];
    for (std::size_t i = kLast; i-- > 0;) {
        Field rho2, rho3, next;
        rho.Sqr(rho2);
        MulQuad({&rho3, &rho2, &rho}, {&pre[i].X, &p[i].X, &rho2}, {&next, &rho, &zr[i]});
        p[i].Y.Mul(pre[i].Y, rho3);
        pre[i].Infinity = false;
        rho = next;
    }
    rho.Mul(z, d.Z);
}

namespace {

using U64 = std::uint64_t;
__extension__ typedef unsigned __int128 U128;
using Words = std::array<U64, 4>;

Scalar scalar_of(const mpz_class& v) {
    Number n;
    n.Int = v;
    return n.ModN();
}

// round(a * g / 2^384) for a, g below 2^256, where the quotient is below 2^128.
Scalar mul_shift_384(const Words& a, const Words& g) {
    U64 l[8] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        U64 carry = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const U128 t = static_cast<U128>(a[i]) * g[j] + l[i + j] + carry;
            l[i + j] = static_cast<U64>(t);
            carry = static_cast<U64>(t >> 64);
        }
        l[i + 4] = carry;
    }
    const U128 q = (static_cast<U128>(l[7]) << 64 | l[6]) + (l[5] >> 63);
    Scalar c;
    c.d = {static_cast<U64>(q), static_cast<U64>(q >> 64), 0, 0};
    return c;
}

// The split lattice of TheCurve() as scalars, and the two quotients' factors
// g1 = round(2^384 a1b2 / n), g2 = round(2^384 b1 / n).
struct SplitConstants {
    Scalar lambda, a1b2, b1;
    Words g1, g2;
};

const SplitConstants& split_constants() {
    static const SplitConstants k = [] {
        const Curve& c = TheCurve();
        const auto factor = [&](const Number& v) {
            const mpz_class g = ((v.Int << 384) + c.HalfOrder.Int) / c.Order.Int;
            Words w{};
            mpz_export(w.data(), nullptr, -1, 8, 0, 0, g.get_mpz_t());
            return w;
        };
        return SplitConstants{scalar_of(c.lambda.Int), scalar_of(c.a1b2.Int), scalar_of(c.b1.Int),
                              factor(c.a1b2), factor(c.b1)};
    }();
    return k;
}

// A half of the split: sign * mag.
struct Half {
    Words mag{};
    int sign = 1;
};

// v itself, or n - v with the sign -1 when v is in the upper half of the group.
Half half_of(const Scalar& v) {
    Half h;
    Scalar m = v;
    if (v.IsHigh() != 0) {
        v.Negate(m);
        h.sign = -1;
    }
    h.mag = m.d;
    return h;
}

// a = r1 + r2 * lambda (mod n) with |r1|, |r2| below 2^129 (2^128 unless a
// quotient's rounding went the other way): c1 = round(a a1b2 / n) and
// c2 = round(a b1 / n), r2 = c1 b1 - c2 a1b2 and r1 = a - r2 lambda, the
// lattice reduction of Number::split_exp with fixed-width quotients.
void split_lambda(const Scalar& a, Half& r1, Half& r2) {
    const SplitConstants& k = split_constants();
    const Scalar c1 = mul_shift_384(a.d, k.g1);
    const Scalar c2 = mul_shift_384(a.d, k.g2);
    Scalar t, s2;
    c1.Mul(s2, k.b1);
    c2.Mul(t, k.a1b2);
    t.Negate(t);
    s2.Add(s2, t);  // r2
    s2.Mul(t, k.lambda);
    t.Negate(t);
    t.Add(t, a);  // r1
    r1 = half_of(t);
    r2 = half_of(s2);
}

}  // namespace

// r = na * a + ng * G, all four digit strings walked by one loop of doublings.
// r may be this point: a is read only before r is first written. The loop runs
// on the curve of a's table (OddMultiples), where G's multiples are points
// with Z = 1 / z, and r's Z takes z at the end.
void XYZ::ECmult(XYZ& r, const Scalar& na, const Scalar& ng) const {
    Half na_1, na_lam;
    split_lambda(na, na_1, na_lam);

    Digits wnaf_na_1{}, wnaf_na_lam{}, wnaf_ng_1{}, wnaf_ng_128{};
    int bits_na_1 = wnaf_of_words(wnaf_na_1, na_1.mag, na_1.sign, kWindowA);
    int bits_na_lam = wnaf_of_words(wnaf_na_lam, na_lam.mag, na_lam.sign, kWindowA);
    // ng = ng_1 + ng_128 * 2^128: its low and high two words.
    const std::span<const std::uint64_t, 4> g(ng.d);
    const int bits_ng_1 = wnaf_of_words(wnaf_ng_1, g.first<2>(), 1, kWindowG);
    const int bits_ng_128 = wnaf_of_words(wnaf_ng_128, g.last<2>(), 1, kWindowG);

    // The multiples and their negations: A's digits are many, and a negation
    // just before its use waits for the stores of its copy.
    std::array<XY, kOddMultiples> pre_a_1, pre_a_lam, neg_a_1, neg_a_lam;
    Field z;
    if (Infinity) {
        bits_na_1 = bits_na_lam = 0;
        z.SetInt(1);
    } else {
        OddMultiples(pre_a_1, z, *this);
        // lambda * (x, y) = (beta x, y) keeps the shared Z.
        const Field& beta = TheCurve().beta;
        for (std::size_t i = 0; i < kOddMultiples; i += 2) {
            MulPair(pre_a_lam[i].X, pre_a_1[i].X, beta, pre_a_lam[i + 1].X, pre_a_1[i + 1].X, beta);
        }
        for (std::size_t i = 0; i < kOddMultiples; ++i) {
            pre_a_lam[i].Y = pre_a_1[i].Y;
            pre_a_1[i].Neg(neg_a_1[i]);
            neg_a_lam[i].X = pre_a_lam[i].X;
            neg_a_lam[i].Y = neg_a_1[i].Y;
        }
    }

    const int bits = std::max({bits_na_1, bits_na_lam, bits_ng_1, bits_ng_128});

    // Digits are odd, so digit d selects the multiple |d| at index (|d| - 1) / 2.
    // G's tables are normalised, so a negated entry's Y needs no pass first.
    XY neg;
    const auto entry = [&](const XY* pre, int d) -> const XY& {
        if (d > 0) return pre[(d - 1) / 2];
        const XY& e = pre[(-d - 1) / 2];
        neg.X = e.X;
        e.Y.Negate(neg.Y, 1);
        neg.Infinity = false;
        return neg;
    };
    const auto entry_a = [](const std::array<XY, kOddMultiples>& pre,
                            const std::array<XY, kOddMultiples>& negated, int d) -> const XY& {
        return d > 0 ? pre[static_cast<std::size_t>((d - 1) / 2)]
                     : negated[static_cast<std::size_t>((-d - 1) / 2)];
    };

    // The first addition at a digit goes with the doubling (DoubleAddXY,
    // DoubleAddXYZinv); G's multiples are added with the Z they have on the
    // curve of A's table.
    r.Infinity = true;
    for (int i = bits - 1; i >= 0; --i) {
        const auto k = static_cast<std::size_t>(i);
        const int d_1 = i < bits_na_1 ? wnaf_na_1[k] : 0;
        const int d_lam = i < bits_na_lam ? wnaf_na_lam[k] : 0;
        int d_g1 = i < bits_ng_1 ? wnaf_ng_1[k] : 0;
        int d_g128 = i < bits_ng_128 ? wnaf_ng_128[k] : 0;
        if (d_1 != 0) {
            r.DoubleAddXY(r, entry_a(pre_a_1, neg_a_1, d_1));
            if (d_lam != 0) r.AddXYVar(r, entry_a(pre_a_lam, neg_a_lam, d_lam));
        } else if (d_lam != 0) {
            r.DoubleAddXY(r, entry_a(pre_a_lam, neg_a_lam, d_lam));
        } else if (d_g1 != 0) {
            r.DoubleAddXYZinv(r, entry(pre_g, d_g1), z);
            d_g1 = 0;
        } else if (d_g128 != 0) {
            r.DoubleAddXYZinv(r, entry(pre_g_128, d_g128), z);
            d_g128 = 0;
        } else {
            r.DoubleVar(r);
        }
        if (d_g1 != 0) r.AddXYZinv(r, entry(pre_g, d_g1), z);
        if (d_g128 != 0) r.AddXYZinv(r, entry(pre_g_128, d_g128), z);
    }
    if (!r.Infinity) r.Z.Mul(r.Z, z);
}

void XYZ::ECmult(XYZ& r, const Number& na, const Number& ng) const {
    ECmult(r, na.ModN(), ng.ModN());
}

namespace {

// The digits of the 256-bit big-endian value b: digit j is bits 4j .. 4j + 3.
void comb_digits_of_bytes(std::span<const std::uint8_t, 32> b, CombDigits& d) {
    for (std::size_t j = 0; j < kCombRows; ++j) {
        d[j] = static_cast<std::size_t>(b[31 - j / 2] >> (4 * (j % 2))) & 0xF;
    }
}

// r = row[d], by reading every entry and keeping one with masks (the kernel
// set's selection). The two coordinates lie side by side, 80 bytes.
static_assert(offsetof(XY, X) == 0 && offsetof(XY, Y) == sizeof(Field) && sizeof(Field) == 40);
static_assert(sizeof(XY) == field_detail::kSelectStride * sizeof(std::uint32_t));
void comb_select(XY& r, const XY (&row)[16], std::size_t d) {
    field_detail::Select(r.X.n.data(), row[0].X.n.data(), d);
    r.Infinity = false;
}

// Digit j picks prec[j][digit] = (digit + 1) * 16^j * G, so every addend is
// finite; fin takes away the surplus (16^0 + ... + 16^63) * G at the end.
//
// Before row j (1 <= j <= 62) the sum is s * G with S_j <= s <= 16 S_j,
// S_j = (16^j - 1) / 15, so s < (16 / 15) 16^j; the addend is c * 16^j * G
// with c = d + 1 in 1..16. The sum stays below (16 / 15) 16^63 < n, so it is
// never the point at infinity, and the operands are equal only when s = c
// 16^j, which asks for c = 1 (d = 0) and s = 16^j: digit 0 is 15 and digits
// 1 .. j-1 are 14, so that their carries make 16^j. The sum is then prec[j][1].
// Row 63 and fin can meet both special cases modulo n, and take the complete
// addition.
void comb(XYZ& r, const CombDigits& d) {
    using field_detail::EqualBit;
    XY t;
    comb_select(t, prec[0], d[0]);
    r.SetXY(t);
    // All ones while the digits so far sum to 16^j with the carries.
    std::uint32_t power = 0u - EqualBit(static_cast<std::uint32_t>(d[0]), 15);
    for (std::size_t j = 1; j < kCombRows - 1; ++j) {
        const auto dj = static_cast<std::uint32_t>(d[j]);
        comb_select(t, prec[j], d[j]);
        r.AddXYOrTwice(r, t, prec[j][1], power & (0u - EqualBit(dj, 0)));
        power &= 0u - EqualBit(dj, 14);
    }
    comb_select(t, prec[kCombRows - 1], d[kCombRows - 1]);
    r.AddXYConst(r, t);
    r.AddXYConst(r, fin);
}

// The low 256 bits of the big-endian k, as 32 bytes.
SecretArray<32> low_256_bits(std::span<const std::uint8_t> k) {
    SecretArray<32> b;
    const std::size_t n = std::min<std::size_t>(k.size(), 32);
    std::copy(k.end() - static_cast<std::ptrdiff_t>(n), k.end(),
              b.begin() + static_cast<std::ptrdiff_t>(32 - n));
    return b;
}

// Bits pos .. pos + w - 1 of the 32 big-endian bytes a (w up to 17; bits
// from 256 up read as 0).
std::uint32_t window_of_bytes(std::span<const std::uint8_t, 32> a, std::size_t pos, unsigned w) {
    const std::size_t byte = pos / 8;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3 && byte + k < a.size(); ++k) {
        v |= std::uint32_t{a[a.size() - 1 - byte - k]} << (8 * k);
    }
    return (v >> (pos % 8)) & ((std::uint32_t{1} << w) - 1);
}

}  // namespace

void ECmultGen(XYZ& r, const Number& a) {
    CombDigits d;
    comb_digits(a, d);
    comb(r, d);
}

void ECmultGenVar(XYZ& r, const Number& a) {
    // The low 256 bits, as ECmultGen reads them (two's complement for a
    // negative a).
    Number low;
    mpz_fdiv_r_2exp(low.Int.get_mpz_t(), a.Int.get_mpz_t(), kCombRows * kCombBits);
    const Bytes b = low.get_bin(32);
    ECmultGenVar(r, std::span<const std::uint8_t, 32>(b.data(), 32));
}

// Window j of a (w = kSignedCombBits bits, from the low end) plus the carry c
// of the window below is a digit d in -2^(w-1) .. 2^(w-1) - 1 and a carry
// out: d = window + c - 2^w c' with c' = 1 from 2^(w-1) up. Digit d adds
// |d| * 2^(w j) * G, negated for d < 0; the last window is too short to
// carry (tables.h). The variable-time mixed addition meets the equal and
// opposite operands that any digits can bring by its own tests.
void ECmultGenVar(XYZ& r, std::span<const std::uint8_t, 32> a) {
    constexpr int kHalf = static_cast<int>(kSignedCombCols);
    static_assert(kSignedCombRows * kSignedCombBits >= 256 && kHalf == 1 << (kSignedCombBits - 1));
    r.Infinity = true;
    int carry = 0;
    XY neg;
    for (std::size_t j = 0; j < kSignedCombRows; ++j) {
        int d = static_cast<int>(window_of_bytes(a, kSignedCombBits * j, kSignedCombBits)) + carry;
        carry = d >= kHalf ? 1 : 0;
        d -= carry * 2 * kHalf;
        if (d > 0) {
            r.AddXYVar(r, prec_signed[j][static_cast<std::size_t>(d - 1)]);
        } else if (d < 0) {
            prec_signed[j][static_cast<std::size_t>(-d - 1)].Neg(neg);
            r.AddXYVar(r, neg);
        }
    }
}

// A key that is 0 modulo n has no public key: the comb ends at the point at
// infinity, whose coordinates mean nothing, so nothing is written.
bool BaseMultiply(std::span<const std::uint8_t> k, std::span<std::uint8_t> out) {
    const SecretArray<32> key = low_256_bits(k);
    CombDigits d;
    comb_digits_of_bytes(std::span<const std::uint8_t, 32>(key.b), d);
    XYZ r;
    comb(r, d);
    Wipe(d.data(), sizeof d);
    bool infinity = r.Infinity;
    Declassify(&infinity, sizeof infinity);
    if (infinity) return false;
    XY pub;
    pub.SetXYZConst(r);
    pub.GetPublicKey(out);
    Declassify(out.data(), out.size());
    return true;
}

void ECmultGenSecret(XY& r, const Scalar& k) {
    SecretArray<32> b;
    k.GetB32(b);
    CombDigits d;
    comb_digits_of_bytes(std::span<const std::uint8_t, 32>(b.b), d);
    XYZ p;
    comb(p, d);
    Wipe(d.data(), sizeof d);
    r.SetXYZConst(p);
    r.X.Normalize();
    r.Y.Normalize();
}

}  // namespace velqor::secp256k1
