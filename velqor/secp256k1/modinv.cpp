#include "velqor/secp256k1/modinv.h"

#include "velqor/secp256k1/debug_checks.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

using U64 = std::uint64_t;

// The inverse by Bernstein and Yang's division steps, in constant time: a
// fixed number of steps, each the same instructions whatever the values.
//
// One step on (delta, f, g), f odd: when delta > 0 and g is odd,
// (delta, f, g) becomes (1 - delta, g, (g - f) / 2); else when g is odd,
// (1 + delta, f, (g + f) / 2); else (1 + delta, f, g / 2). Along the way d
// and e keep f = d * a and g = e * a (mod m), so once g is 0, f = +-1 and
// 1/a = +-d. No step makes max(|f|, |g|) larger, so both stay in [-m, m].
//
// The step bound: D. J. Bernstein and B.-Y. Yang, "Fast constant-time gcd
// computation and modular inversion" (IACR TCHES 2019), Theorem 11.2: from
// delta = 1, with f odd and f^2 + 4 g^2 <= 5 * 2^(2d), g is 0 after
// floor((49 d + 57) / 17) steps for d >= 46. Here f = m < 2^256 and
// 0 <= g < m, so d = 256: 741 steps. This implementation takes 12 batches of
// 62, 744 steps, a margin of 3; steps after g = 0 change only delta. The
// debug build checks that g is 0 at the end.
//
// The steps go in batches of 62 on the low 64 bits of f and g alone, which
// decide them; a batch gives the matrix T with 2^62 * (f', g') = T * (f, g),
// applied afterwards to the whole f, g and (divided by 2^62 modulo m) to d, e.
constexpr int kBatch = 62;
constexpr int kBatches = 12;
constexpr int kStepBound = (49 * 256 + 57) / 17;
static_assert(kStepBound == 741 && kBatch * kBatches >= kStepBound);

using I64 = std::int64_t;
__extension__ typedef __int128 I128;

constexpr U64 kM62 = (U64{1} << 62) - 1;

// Signed numbers in five limbs of 62 bits: limbs 0..3 in [0, 2^62), limb 4
// signed, value = sum of limb i * 2^(62 i).
using S62 = std::array<I64, 5>;

// The matrix of a batch: after 62 steps |u| + |v| <= 2^62 and
// |q| + |r| <= 2^62 (each step at most doubles a row's sum).
struct Trans {
    I64 u, v, q, r;
};

#ifdef VELQOR_DEBUG_CHECKS
// The debug build's range checks; they branch on the values.

// Whether x is in the limb form: limbs 0..3 in [0, 2^62).
bool InForm(const S62& x) {
    for (int i = 0; i < 4; ++i) {
        if (x[i] < 0 || static_cast<U64>(x[i]) > kM62) return false;
    }
    return true;
}

// -1, 0 or 1 as a < b, a = b, a > b, for values in the limb form.
int Compare(const S62& a, const S62& b) {
    for (int i = 4; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// k * x in the limb form, for k in -2..2 and x in it.
S62 Times(const S62& x, I64 k) {
    S62 r;
    I64 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += k * x[i];
        r[i] = static_cast<I64>(static_cast<U64>(c) & kM62);
        c >>= 62;
    }
    r[4] = c + k * x[4];
    return r;
}

// Whether lo * m < x < hi * m (lo_closed, hi_closed: <= instead of <).
bool Within(const S62& x, const S62& m, I64 lo, bool lo_closed, I64 hi, bool hi_closed) {
    if (!InForm(x)) return false;
    const int below = Compare(Times(m, lo), x);
    const int above = Compare(x, Times(m, hi));
    return (below < 0 || (lo_closed && below == 0)) && (above < 0 || (hi_closed && above == 0));
}

bool RowWithin(I64 a, I64 b) {
    const auto mag = [](I64 x) { return x < 0 ? -static_cast<I128>(x) : static_cast<I128>(x); };
    return mag(a) + mag(b) <= (I128{1} << 62);
}
#endif

// 62 steps on the low words of f and g (f odd); returns the new delta and
// gives T (the bounds at Trans). A swap is not done as one: -f is added to g when delta > 0 (f
// itself otherwise), and on a swap the new g is then added to f, which makes f the old g. The rows
// of the matrix go along, f's row doubling where g halves.
I64 DivSteps(I64 delta, U64 f, U64 g, Trans& t) {
    VELQOR_DEBUG_CHECK((f & 1) == 1, "DivSteps: f is even");
    U64 u = 1, v = 0, q = 0, r = 1;  // two's complement, read as signed at the end
    for (int i = 0; i < kBatch; ++i) {
        // All ones when delta > 0 (then -delta is negative), and when g is odd.
        const U64 pos = static_cast<U64>((-delta) >> 63);
        const U64 odd = U64{0} - (g & 1);
        const U64 nf = (f ^ pos) - pos;  // f, or -f when delta > 0
        const U64 nu = (u ^ pos) - pos;
        const U64 nv = (v ^ pos) - pos;
        g += nf & odd;  // g + f, g - f, or g
        q += nu & odd;
        r += nv & odd;
        const U64 swap = pos & odd;
        delta = (delta ^ static_cast<I64>(swap)) - static_cast<I64>(swap) + 1;
        f += g & swap;  // f + (g - f) = g on a swap
        u += q & swap;
        v += r & swap;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t = {static_cast<I64>(u), static_cast<I64>(v), static_cast<I64>(q), static_cast<I64>(r)};
    VELQOR_DEBUG_CHECK(RowWithin(t.u, t.v) && RowWithin(t.q, t.r),
                       "DivSteps: a row of the matrix is above 2^62");
    return delta;
}

// (f, g) = T * (f, g) / 2^62, exactly: requires f and g in [-m, m], in the
// limb form; gives the same. A sum of the chain is below
// 2^62 * 2^62 + |carry| < 2^125 in absolute value, far inside 128 bits.
void UpdateFG(S62& f, S62& g, const Trans& t, [[maybe_unused]] const S62& m) {
    VELQOR_DEBUG_CHECK(Within(f, m, -1, true, 1, true) && Within(g, m, -1, true, 1, true),
                       "UpdateFG: f or g outside [-m, m]");
    I128 cf = static_cast<I128>(t.u) * f[0] + static_cast<I128>(t.v) * g[0];
    I128 cg = static_cast<I128>(t.q) * f[0] + static_cast<I128>(t.r) * g[0];
    cf >>= 62;  // the low 62 bits are zero
    cg >>= 62;
    for (int i = 1; i < 5; ++i) {
        cf += static_cast<I128>(t.u) * f[i] + static_cast<I128>(t.v) * g[i];
        cg += static_cast<I128>(t.q) * f[i] + static_cast<I128>(t.r) * g[i];
        f[i - 1] = static_cast<I64>(static_cast<U64>(cf) & kM62);
        g[i - 1] = static_cast<I64>(static_cast<U64>(cg) & kM62);
        cf >>= 62;
        cg >>= 62;
    }
    f[4] = static_cast<I64>(cf);
    g[4] = static_cast<I64>(cg);
    VELQOR_DEBUG_CHECK(Within(f, m, -1, true, 1, true) && Within(g, m, -1, true, 1, true),
                       "UpdateFG: f or g left [-m, m]");
}

// x to [0, m): requires x in (-m, 2m), its limbs 0..3 in [0, 2^62) (limb 4
// signed); gives x in [0, m) in the limb form.
void Normalize62(S62& x, const S62& m) {
    VELQOR_DEBUG_CHECK(Within(x, m, -1, false, 2, false), "Normalize62: x outside (-m, 2m)");
    const I64 neg = x[4] >> 63;
    for (int i = 0; i < 5; ++i) x[i] += m[i] & neg;
    for (int i = 0; i < 4; ++i) {
        x[i + 1] += x[i] >> 62;
        x[i] &= static_cast<I64>(kM62);
    }
    S62 t;
    I64 c = 0;
    for (int i = 0; i < 5; ++i) {
        c += x[i] - m[i];
        t[i] = i < 4 ? static_cast<I64>(static_cast<U64>(c) & kM62) : c;
        c >>= 62;
    }
    const I64 keep = t[4] >> 63;  // x < n: keep x
    for (int i = 0; i < 5; ++i) x[i] = (x[i] & keep) | (t[i] & ~keep);
    VELQOR_DEBUG_CHECK(Within(x, m, 0, true, 1, false), "Normalize62: x left [0, m)");
}

// (d, e) = T * (d, e) / 2^62 mod m: requires d and e in [0, m); gives the
// same. A multiple md * m (0 <= md < 2^62) is added to each sum to make it
// divisible by 2^62: |u d + v e| < 2^62 m, so the quotient is in (-m, 2m)
// before Normalize62 brings it back. A sum of the chain is below
// 3 * 2^124 + |carry| < 2^126 in absolute value.
void UpdateDE(S62& d, S62& e, const Trans& t, const DivStepModulus& mod) {
    const S62& m = mod.m62;
    const U64 m_inv = mod.inv64;  // 1/m mod 2^64
    VELQOR_DEBUG_CHECK(Within(d, m, 0, true, 1, false) && Within(e, m, 0, true, 1, false),
                       "UpdateDE: d or e outside [0, m)");
    const U64 low_d = static_cast<U64>(t.u) * static_cast<U64>(d[0]) +
                      static_cast<U64>(t.v) * static_cast<U64>(e[0]);
    const U64 low_e = static_cast<U64>(t.q) * static_cast<U64>(d[0]) +
                      static_cast<U64>(t.r) * static_cast<U64>(e[0]);
    const I64 md = static_cast<I64>((U64{0} - low_d * m_inv) & kM62);
    const I64 me = static_cast<I64>((U64{0} - low_e * m_inv) & kM62);
    I128 cd = 0, ce = 0;
    for (int i = 0; i < 5; ++i) {
        cd += static_cast<I128>(t.u) * d[i] + static_cast<I128>(t.v) * e[i] +
              static_cast<I128>(md) * m[i];
        ce += static_cast<I128>(t.q) * d[i] + static_cast<I128>(t.r) * e[i] +
              static_cast<I128>(me) * m[i];
        if (i > 0) {
            d[i - 1] = static_cast<I64>(static_cast<U64>(cd) & kM62);
            e[i - 1] = static_cast<I64>(static_cast<U64>(ce) & kM62);
        }
        cd >>= 62;  // at i = 0 the low 62 bits are zero
        ce >>= 62;
    }
    d[4] = static_cast<I64>(cd);
    e[4] = static_cast<I64>(ce);
    Normalize62(d, m);
    Normalize62(e, m);
}

// The limb form of a 256-bit a.
S62 To62(const std::array<U64, 4>& a) {
    return {static_cast<I64>(a[0] & kM62), static_cast<I64>((a[0] >> 62 | a[1] << 2) & kM62),
            static_cast<I64>((a[1] >> 60 | a[2] << 4) & kM62),
            static_cast<I64>((a[2] >> 58 | a[3] << 6) & kM62), static_cast<I64>(a[3] >> 56)};
}

// The four words of x, for x in [0, m) in the limb form.
std::array<U64, 4> From62(const S62& x) {
    const U64 l0 = static_cast<U64>(x[0]), l1 = static_cast<U64>(x[1]), l2 = static_cast<U64>(x[2]),
              l3 = static_cast<U64>(x[3]), l4 = static_cast<U64>(x[4]);
    return {l0 | l1 << 62, l1 >> 2 | l2 << 60, l2 >> 4 | l3 << 58, l3 >> 6 | l4 << 56};
}

}  // namespace

void DivStepInverse(std::array<std::uint64_t, 4>& x, const DivStepModulus& m) {
    S62 f = m.m62;
    S62 g = To62(x);
    VELQOR_DEBUG_CHECK((m.m62[0] & 1) == 1 && Within(g, m.m62, 0, true, 1, false),
                       "DivStepInverse: x outside [0, m) or m even");
    S62 d = {0, 0, 0, 0, 0};
    S62 e = {1, 0, 0, 0, 0};
    I64 delta = 1;
    Trans t;
    for (int b = 0; b < kBatches; ++b) {
        delta = DivSteps(delta, static_cast<U64>(f[0]) | static_cast<U64>(f[1]) << 62,
                         static_cast<U64>(g[0]) | static_cast<U64>(g[1]) << 62, t);
        UpdateFG(f, g, t, m.m62);
        UpdateDE(d, e, t, m);
    }
    // The step bound at work: g is 0 and f is +-1 (a prime m, or x = 0 with
    // f = m, which the selection below does not need).
    VELQOR_DEBUG_CHECK(
        g == S62{} && (f == S62{1, 0, 0, 0, 0} || f == Times(S62{1, 0, 0, 0, 0}, -1) ||
                       f == m.m62 || f == Times(m.m62, -1)),
        "DivStepInverse: g is not 0 after the step bound");
    // f is now +1 or -1: the inverse is d or m - d (0 stays 0).
    const U64 neg = static_cast<U64>(f[4] >> 63);
    S62 md;
    I64 c = 0;
    for (int i = 0; i < 5; ++i) {
        c += m.m62[i] - d[i];
        md[i] = i < 4 ? static_cast<I64>(static_cast<U64>(c) & kM62) : c;
        c >>= 62;
    }
    // d = 0 would give m itself: keep 0 then.
    I64 any = d[0] | d[1] | d[2] | d[3] | d[4];
    const U64 nonzero = static_cast<U64>((any | -any) >> 63);
    const I64 take = static_cast<I64>(neg & nonzero);
    for (int i = 0; i < 5; ++i) d[i] = (md[i] & take) | (d[i] & ~take);
    x = From62(d);
    Wipe(&f, sizeof f);
    Wipe(&g, sizeof g);
    Wipe(&d, sizeof d);
    Wipe(&e, sizeof e);
    Wipe(&md, sizeof md);
    Wipe(&t, sizeof t);
    Wipe(&delta, sizeof delta);
}

}  // namespace velqor::secp256k1
