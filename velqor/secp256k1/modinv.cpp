#include "velqor/secp256k1/modinv.h"

#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

using U64 = std::uint64_t;

// The inverse by Bernstein and Yang's division steps, in constant time: a
// fixed number of steps, each the same instructions whatever the values.
//
// One step on (delta, f, g), f odd: when delta > 0 and g is odd,
// (delta, f, g) becomes (1 - delta, g, (g - f) / 2); else when g is odd,
// (1 + delta, f, (g + f) / 2); else (1 + delta, f, g / 2). From f = m and
// g = a, g reaches 0 and f = +-1 within 741 steps for any a < m < 2^256.
// Along the way d and e keep f = d * a and g = e * a (mod m), so at the end
// 1/a = +-d.
//
// The steps go in batches of 62 on the low 64 bits of f and g alone, which
// decide them; a batch gives the matrix T with 2^62 * (f', g') = T * (f, g),
// applied afterwards to the whole f, g and (divided by 2^62 modulo m) to d, e.
constexpr int kBatch = 62;
constexpr int kBatches = 12;
static_assert(kBatch * kBatches >= 741);

using I64 = std::int64_t;
__extension__ typedef __int128 I128;

constexpr U64 kM62 = (U64{1} << 62) - 1;

// Signed numbers in five limbs of 62 bits: limbs 0..3 in [0, 2^62), limb 4
// signed, value = sum of limb i * 2^(62 i).
using S62 = std::array<I64, 5>;

struct Trans {
    I64 u, v, q, r;
};

// 62 steps on the low words of f and g; returns the new delta. A swap is
// not done as one: -f is added to g when delta > 0 (f itself otherwise), and
// on a swap the new g is then added to f, which makes f the old g. The rows
// of the matrix go along, f's row doubling where g halves.
I64 DivSteps(I64 delta, U64 f, U64 g, Trans& t) {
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
    return delta;
}

// (f, g) = T * (f, g) / 2^62, exactly.
void UpdateFG(S62& f, S62& g, const Trans& t) {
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
}

// x in (-m, 2m) to [0, m).
void Normalize62(S62& x, const S62& kN62) {
    const I64 neg = x[4] >> 63;
    for (int i = 0; i < 5; ++i) x[i] += kN62[i] & neg;
    for (int i = 0; i < 4; ++i) {
        x[i + 1] += x[i] >> 62;
        x[i] &= static_cast<I64>(kM62);
    }
    S62 t;
    I64 c = 0;
    for (int i = 0; i < 5; ++i) {
        c += x[i] - kN62[i];
        t[i] = i < 4 ? static_cast<I64>(static_cast<U64>(c) & kM62) : c;
        c >>= 62;
    }
    const I64 keep = t[4] >> 63;  // x < n: keep x
    for (int i = 0; i < 5; ++i) x[i] = (x[i] & keep) | (t[i] & ~keep);
}

// (d, e) = T * (d, e) / 2^62 mod m, for d and e in [0, m): a multiple of m
// is added to each sum to make it divisible by 2^62, which leaves it in
// (-m, 2m) before it is brought back.
void UpdateDE(S62& d, S62& e, const Trans& t, const DivStepModulus& mod) {
    const S62& kN62 = mod.m62;
    const U64 kNInv = mod.inv64;
    const U64 low_d = static_cast<U64>(t.u) * static_cast<U64>(d[0]) +
                      static_cast<U64>(t.v) * static_cast<U64>(e[0]);
    const U64 low_e = static_cast<U64>(t.q) * static_cast<U64>(d[0]) +
                      static_cast<U64>(t.r) * static_cast<U64>(e[0]);
    const I64 md = static_cast<I64>((U64{0} - low_d * kNInv) & kM62);
    const I64 me = static_cast<I64>((U64{0} - low_e * kNInv) & kM62);
    I128 cd = 0, ce = 0;
    for (int i = 0; i < 5; ++i) {
        cd += static_cast<I128>(t.u) * d[i] + static_cast<I128>(t.v) * e[i] +
              static_cast<I128>(md) * kN62[i];
        ce += static_cast<I128>(t.q) * d[i] + static_cast<I128>(t.r) * e[i] +
              static_cast<I128>(me) * kN62[i];
        if (i > 0) {
            d[i - 1] = static_cast<I64>(static_cast<U64>(cd) & kM62);
            e[i - 1] = static_cast<I64>(static_cast<U64>(ce) & kM62);
        }
        cd >>= 62;  // at i = 0 the low 62 bits are zero
        ce >>= 62;
    }
    d[4] = static_cast<I64>(cd);
    e[4] = static_cast<I64>(ce);
    Normalize62(d, kN62);
    Normalize62(e, kN62);
}

S62 To62(const std::array<U64, 4>& a) {
    return {static_cast<I64>(a[0] & kM62), static_cast<I64>((a[0] >> 62 | a[1] << 2) & kM62),
            static_cast<I64>((a[1] >> 60 | a[2] << 4) & kM62),
            static_cast<I64>((a[2] >> 58 | a[3] << 6) & kM62), static_cast<I64>(a[3] >> 56)};
}

// For x in [0, m).
std::array<U64, 4> From62(const S62& x) {
    const U64 l0 = static_cast<U64>(x[0]), l1 = static_cast<U64>(x[1]), l2 = static_cast<U64>(x[2]),
              l3 = static_cast<U64>(x[3]), l4 = static_cast<U64>(x[4]);
    return {l0 | l1 << 62, l1 >> 2 | l2 << 60, l2 >> 4 | l3 << 58, l3 >> 6 | l4 << 56};
}

}  // namespace

void DivStepInverse(std::array<std::uint64_t, 4>& x, const DivStepModulus& m) {
    S62 f = m.m62;
    S62 g = To62(x);
    S62 d = {0, 0, 0, 0, 0};
    S62 e = {1, 0, 0, 0, 0};
    I64 delta = 1;
    for (int b = 0; b < kBatches; ++b) {
        Trans t;
        delta = DivSteps(delta, static_cast<U64>(f[0]) | static_cast<U64>(f[1]) << 62,
                         static_cast<U64>(g[0]) | static_cast<U64>(g[1]) << 62, t);
        UpdateFG(f, g, t);
        UpdateDE(d, e, t, m);
    }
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
}

}  // namespace velqor::secp256k1
