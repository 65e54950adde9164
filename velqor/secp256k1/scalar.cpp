#include "velqor/secp256k1/scalar.h"

#include <cstddef>

#include "velqor/result.h"
#include "velqor/secp256k1/modinv.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

__extension__ typedef unsigned __int128 U128;
using U64 = std::uint64_t;

// n, least significant limb first.
constexpr U64 kN0 = 0xBFD25E8CD0364141;
constexpr U64 kN1 = 0xBAAEDCE6AF48A03B;
constexpr U64 kN2 = 0xFFFFFFFFFFFFFFFE;
constexpr U64 kN3 = 0xFFFFFFFFFFFFFFFF;
// 2^256 - n = kC0 + kC1 * 2^64 + 2^128: the reductions below fold the bits at
// and above 2^256 back with 2^256 = 2^256 - n (mod n).
constexpr U64 kC0 = ~kN0 + 1;
constexpr U64 kC1 = ~kN1;
static_assert(kC0 == 0x402DA1732FC9BEBF && kC1 == 0x4551231950B75FC4);
static_assert(~kN2 == 1 && ~kN3 == 0, "the third limb of 2^256 - n is 1, the fourth 0");
// (n - 1) / 2, the largest value of the lower half.
constexpr U64 kH0 = 0xDFE92F46681B20A0;
constexpr U64 kH1 = 0x5D576E7357A4501D;
constexpr U64 kH2 = 0xFFFFFFFFFFFFFFFF;
constexpr U64 kH3 = 0x7FFFFFFFFFFFFFFF;
static_assert(((kN0 >> 1) | (kN1 << 63)) == kH0 && ((kN1 >> 1) | (kN2 << 63)) == kH1);

// All ones for flag 1, zero for flag 0.
constexpr U64 Mask(U64 flag) {
    return U64{0} - flag;
}

// r = a - b - borrow; returns the borrow out (0 or 1).
inline U64 SubBorrow(U64& r, U64 a, U64 b, U64 borrow) {
    const U128 t = static_cast<U128>(a) - b - borrow;
    r = static_cast<U64>(t);
    return static_cast<U64>(t >> 64) & 1;
}

// r = a + b + carry; returns the carry out (0 or 1).
inline U64 AddCarry(U64& r, U64 a, U64 b, U64 carry) {
    const U128 t = static_cast<U128>(a) + b + carry;
    r = static_cast<U64>(t);
    return static_cast<U64>(t >> 64);
}

// Subtracts n from the five-limb value (top, v) when it is at least n, which
// for a value below 2n leaves it below n.
inline void ReduceOnce(std::array<U64, 4>& v, U64 top) {
    std::array<U64, 4> t;
    U64 b = SubBorrow(t[0], v[0], kN0, 0);
    b = SubBorrow(t[1], v[1], kN1, b);
    b = SubBorrow(t[2], v[2], kN2, b);
    b = SubBorrow(t[3], v[3], kN3, b);
    // top - b >= 0 exactly when the value is at least n.
    const U64 m = Mask(top | (b ^ 1));
    for (int i = 0; i < 4; ++i) v[i] = (t[i] & m) | (v[i] & ~m);
}

// A 192-bit column accumulator: lo + hi * 2^128. The carry out of lo is the
// comparison of the wrapped sum with an addend, a flag and not a branch.
struct Acc {
    U128 lo = 0;
    U64 hi = 0;

    void MulAdd(U64 a, U64 b) {
        const U128 t = static_cast<U128>(a) * b;
        lo += t;
        hi += static_cast<U64>(lo < t);
    }
    void Add(U64 a) {
        lo += a;
        hi += static_cast<U64>(lo < a);
    }
    // The finished column's limb; the accumulator moves on to the next column.
    U64 Take() {
        const U64 r = static_cast<U64>(lo);
        lo = (lo >> 64) | (static_cast<U128>(hi) << 64);
        hi = 0;
        return r;
    }
};

// r = l mod n for the 512-bit l (eight limbs), in three folds and one
// conditional subtraction.
void Reduce512(std::array<U64, 4>& r, const U64 (&l)[8]) {
    const U64* h = l + 4;
    // m = l[0..3] + h * (2^256 - n) < 2^256 + 2^256 * 2^129: seven limbs, the
    // top one below 4.
    U64 m[7];
    Acc a;
    a.Add(l[0]);
    a.MulAdd(h[0], kC0);
    m[0] = a.Take();
    a.Add(l[1]);
    a.MulAdd(h[1], kC0);
    a.MulAdd(h[0], kC1);
    m[1] = a.Take();
    a.Add(l[2]);
    a.MulAdd(h[2], kC0);
    a.MulAdd(h[1], kC1);
    a.Add(h[0]);
    m[2] = a.Take();
    a.Add(l[3]);
    a.MulAdd(h[3], kC0);
    a.MulAdd(h[2], kC1);
    a.Add(h[1]);
    m[3] = a.Take();
    a.MulAdd(h[3], kC1);
    a.Add(h[2]);
    m[4] = a.Take();
    a.Add(h[3]);
    m[5] = a.Take();
    m[6] = a.Take();

    // p = m[0..3] + m[4..6] * (2^256 - n) < 2^256 + 2^130 * 2^129: five
    // limbs, the top one below 16.
    U64 p[5];
    a.Add(m[0]);
    a.MulAdd(m[4], kC0);
    p[0] = a.Take();
    a.Add(m[1]);
    a.MulAdd(m[5], kC0);
    a.MulAdd(m[4], kC1);
    p[1] = a.Take();
    a.Add(m[2]);
    a.MulAdd(m[6], kC0);
    a.MulAdd(m[5], kC1);
    a.Add(m[4]);
    p[2] = a.Take();
    a.Add(m[3]);
    a.MulAdd(m[6], kC1);
    a.Add(m[5]);
    p[3] = a.Take();
    a.Add(m[6]);
    p[4] = a.Take();

    // q = p[0..3] + p[4] * (2^256 - n) < 2^256 + 2^133 < 2n.
    a.Add(p[0]);
    a.MulAdd(p[4], kC0);
    r[0] = a.Take();
    a.Add(p[1]);
    a.MulAdd(p[4], kC1);
    r[1] = a.Take();
    a.Add(p[2]);
    a.Add(p[4]);
    r[2] = a.Take();
    a.Add(p[3]);
    r[3] = a.Take();
    ReduceOnce(r, a.Take());
}

void MulLimbs(std::array<U64, 4>& r, const std::array<U64, 4>& x, const std::array<U64, 4>& y) {
    U64 l[8];
    Acc a;
    for (int k = 0; k < 7; ++k) {
        for (int i = 0; i < 4; ++i) {
            const int j = k - i;
            if (j >= 0 && j < 4) a.MulAdd(x[i], y[j]);  // loop indices only
        }
        l[k] = a.Take();
    }
    l[7] = a.Take();
    Reduce512(r, l);
}

// Each cross product once, doubled, and the squares on the diagonal.
void SqrLimbs(std::array<U64, 4>& r, const std::array<U64, 4>& x) {
    U64 l[8];
    Acc a;
    for (int k = 0; k < 7; ++k) {
        Acc cross;
        for (int i = 0; i < 4; ++i) {
            const int j = k - i;
            if (j > i && j < 4) cross.MulAdd(x[i], x[j]);
        }
        // Twice the cross sum (two products at most, below 2^130) added in.
        const U128 twice = cross.lo << 1;
        a.lo += twice;
        a.hi +=
            static_cast<U64>(a.lo < twice) + (cross.hi << 1) + static_cast<U64>(cross.lo >> 127);
        if (k % 2 == 0) a.MulAdd(x[k / 2], x[k / 2]);
        l[k] = a.Take();
    }
    l[7] = a.Take();
    Reduce512(r, l);
}

}  // namespace

Scalar::~Scalar() {
    Wipe(d.data(), sizeof d);
}

std::uint64_t Scalar::SetB32(std::span<const std::uint8_t> a) {
    if (a.size() != 32) Fatal("Scalar::SetB32: not 32 bytes");
    for (int i = 0; i < 4; ++i) {
        U64 v = 0;
        for (int j = 0; j < 8; ++j) v = (v << 8) | a[static_cast<std::size_t>(8 * (3 - i) + j)];
        d[static_cast<std::size_t>(i)] = v;
    }
    std::array<U64, 4> t;
    U64 b = SubBorrow(t[0], d[0], kN0, 0);
    b = SubBorrow(t[1], d[1], kN1, b);
    b = SubBorrow(t[2], d[2], kN2, b);
    b = SubBorrow(t[3], d[3], kN3, b);
    // No borrow: the value is n or more, and below 2^256 < 2n, so once is enough.
    const U64 over = b ^ 1;
    const U64 m = Mask(over);
    for (int i = 0; i < 4; ++i) d[i] = (t[i] & m) | (d[i] & ~m);
    Wipe(t.data(), sizeof t);
    return over;
}

void Scalar::GetB32(std::span<std::uint8_t> r) const {
    if (r.size() < 32) Fatal("Scalar::GetB32: buffer shorter than 32 bytes");
    for (int i = 0; i < 4; ++i) {
        const U64 v = d[static_cast<std::size_t>(i)];
        for (int j = 0; j < 8; ++j) {
            r[static_cast<std::size_t>(8 * (3 - i) + j)] =
                static_cast<std::uint8_t>(v >> (56 - 8 * j));
        }
    }
}

void Scalar::SetInt(std::uint64_t v) {
    d = {v, 0, 0, 0};
}

std::uint64_t Scalar::IsZero() const {
    const U64 x = d[0] | d[1] | d[2] | d[3];
    return ((x | (U64{0} - x)) >> 63) ^ 1;
}

std::uint64_t Scalar::IsHigh() const {
    // (n - 1) / 2 - a borrows exactly when a is above it.
    U64 t;
    U64 b = SubBorrow(t, kH0, d[0], 0);
    b = SubBorrow(t, kH1, d[1], b);
    b = SubBorrow(t, kH2, d[2], b);
    b = SubBorrow(t, kH3, d[3], b);
    return b;
}

void Scalar::Add(Scalar& r, const Scalar& b) const {
    std::array<U64, 4> s;
    U64 c = AddCarry(s[0], d[0], b.d[0], 0);
    c = AddCarry(s[1], d[1], b.d[1], c);
    c = AddCarry(s[2], d[2], b.d[2], c);
    c = AddCarry(s[3], d[3], b.d[3], c);
    ReduceOnce(s, c);
    r.d = s;
    Wipe(s.data(), sizeof s);
}

void Scalar::Mul(Scalar& r, const Scalar& b) const {
    MulLimbs(r.d, d, b.d);
}

void Scalar::Sqr(Scalar& r) const {
    SqrLimbs(r.d, d);
}

void Scalar::Negate(Scalar& r) const {
    // n - a, then 0 for a = 0 (where n - a would be n itself).
    const U64 nz = Mask(IsZero() ^ 1);
    std::array<U64, 4> t;
    U64 b = SubBorrow(t[0], kN0, d[0], 0);
    b = SubBorrow(t[1], kN1, d[1], b);
    b = SubBorrow(t[2], kN2, d[2], b);
    (void)SubBorrow(t[3], kN3, d[3], b);
    for (int i = 0; i < 4; ++i) r.d[i] = t[i] & nz;
    Wipe(t.data(), sizeof t);
}

void Scalar::CMov(const Scalar& a, std::uint64_t flag) {
    const U64 m = Mask(flag);
    for (int i = 0; i < 4; ++i) d[i] = (a.d[i] & m) | (d[i] & ~m);
}

void Scalar::CondNegate(std::uint64_t flag) {
    Scalar neg;
    Negate(neg);
    CMov(neg, flag);
}

void Scalar::Inverse(Scalar& r) const {
    static constexpr DivStepModulus kOrder = DivStepModulusOf({kN0, kN1, kN2, kN3});
    r.d = d;
    DivStepInverse(r.d, kOrder);
}

std::uint64_t ScalarInRange(std::span<const std::uint8_t> k) {
    Scalar s;
    const U64 over = s.SetB32(k);
    // A value of n or more is out of range even when it reduces to a non-zero.
    return (over | s.IsZero()) ^ 1;
}

}  // namespace velqor::secp256k1
