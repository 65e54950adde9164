#include "velqor/secp256k1/schnorr.h"

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "velqor/bytes.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/sig.h"
#include "velqor/secp256k1/xyz.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kAuxSize = 32;
constexpr std::size_t kSignatureSize = 64;
static_assert(std::tuple_size_v<SchnorrSignature> == kSignatureSize);
static_assert(std::tuple_size_v<XOnlyKey> == kKeySize);

using Bytes32 = std::span<const std::uint8_t, 32>;

// A 32-byte secret on the stack, wiped when it goes out of scope.
using Secret32 = SecretArray<32>;

// ---------------------------------------------------------------------------
// Secret scalar arithmetic: keys and nonces go through these few helpers and
// nothing else, all on fixed-width constant-time scalars. Only outcomes that
// are public (a key refused, a zero result) leave them as plain flags.

const Number& order() {
    return TheCurve().Order;
}

// d = the 32 bytes b; false unless 0 < d < n.
bool secret_load(Scalar& d, Bytes32 b) {
    std::uint64_t ok = ScalarInRange(b);
    Declassify(&ok, sizeof ok);
    d.SetB32(b);
    return ok != 0;
}

// out = the 32 big-endian bytes of d.
void secret_store(const Scalar& d, std::span<std::uint8_t, 32> out) {
    d.GetB32(out);
}

// d = n - d when negate; 0 < d < n. The condition is the parity of a public point.
void secret_negate_if(Scalar& d, bool negate) {
    d.CondNegate(negate ? 1 : 0);
}

// A public value below n as a scalar.
Scalar public_scalar(const Number& t) {
    return ScalarFromBytes(t.get_bin(32));
}

// d = (d + t) mod n; t is public.
void secret_add(Scalar& d, const Number& t) {
    d.Add(d, public_scalar(t));
}

bool secret_is_zero(const Scalar& d) {
    std::uint64_t zero = d.IsZero();
    Declassify(&zero, sizeof zero);
    return zero != 0;
}

// s = (k + e * d) mod n; e is public.
void secret_sign(Scalar& s, const Scalar& k, const Number& e, const Scalar& d) {
    public_scalar(e).Mul(s, d);
    s.Add(s, k);
}

// End of the secret scalar arithmetic.
// ---------------------------------------------------------------------------

// BIP-340's own tags; the tags of the schemes built on it live with them.
const platform::HashTag& tag_aux() {
    static const platform::HashTag t("BIP0340/aux");
    return t;
}
const platform::HashTag& tag_nonce() {
    static const platform::HashTag t("BIP0340/nonce");
    return t;
}
const platform::HashTag& tag_challenge() {
    static const platform::HashTag t("BIP0340/challenge");
    return t;
}

// A public 32-byte value as an integer.
Number number_of(std::span<const std::uint8_t> b) {
    Number v;
    v.SetBytes(b);
    return v;
}

// The affine form of r, both coordinates normalised; false at infinity.
bool to_affine(XY& a, XYZ& r) {
    if (r.Infinity) return false;
    a.SetXYZ(r);
    a.X.Normalize();
    a.Y.Normalize();
    return true;
}

// P = d * G with d < n, 0 < d: never at infinity. The point is public.
XY public_point(const Scalar& d) {
    XY p;
    ECmultGenSecret(p, d);
    Declassify(&p, sizeof p);
    return p;
}

// The 32-byte secret key as a scalar in 1..n-1, with the errors of every entry point.
Result<void> load_key(Scalar& d, std::span<const std::uint8_t> seckey) {
    if (seckey.size() != kKeySize) return Error("Secret key must be 32 bytes");
    if (!secret_load(d, seckey.first<32>())) return Error("Secret key out of range");
    return {};
}

// x(P) for P = d * G; d becomes the secret of the even-y point with that x: d or n - d.
XOnlyKey even_y_key(Scalar& d) {
    const XY p = public_point(d);
    XOnlyKey px;
    p.X.GetB32(px);
    secret_negate_if(d, p.Y.IsOdd());
    return px;
}

// The challenge e = hash(x(R) || x(P) || m) mod n.
Number challenge(std::span<const std::uint8_t> rx, std::span<const std::uint8_t> px,
                 std::span<const std::uint8_t> msg) {
    Number e = number_of(platform::TaggedHash(tag_challenge(), {rx, px, msg}));
    e.mod(order());
    return e;
}

Result<void> sign_into(SchnorrSignature& sig, std::span<const std::uint8_t> msg,
                       std::span<const std::uint8_t> seckey, std::span<const std::uint8_t> aux) {
    if (seckey.size() != kKeySize) return Error("Secret key must be 32 bytes");
    if (aux.size() != kAuxSize) return Error("Auxiliary randomness must be 32 bytes");
    Scalar d;
    if (Result<void> ok = load_key(d, seckey); !ok) return ok;
    // Sign for the even-y point with x(P).
    const XOnlyKey px = even_y_key(d);

    // t = bytes(d) xor hash_aux(a); the nonce comes from t, x(P) and m.
    Secret32 t;
    secret_store(d, t.b);
    {
        Secret32 mask;
        mask.b = platform::TaggedHash(tag_aux(), {aux});
        for (std::size_t i = 0; i < t.b.size(); ++i) t.b[i] ^= mask.b[i];
    }
    Secret32 rand;
    rand.b = platform::TaggedHash(tag_nonce(), {t.b, px, msg});

    // k' = rand mod n. It is zero with probability about 2^-256, but then
    // BIP-340 fails rather than sign.
    Scalar k;
    k.SetB32(rand.b);
    if (secret_is_zero(k)) return Error("Schnorr nonce is zero");

    const XY r = public_point(k);
    secret_negate_if(k, r.Y.IsOdd());
    r.X.GetB32(std::span(sig).first<32>());

    const Number e = challenge(std::span(sig).first<32>(), px, msg);
    Scalar s;
    secret_sign(s, k, e, d);
    secret_store(s, std::span(sig).last<32>());
    // The signature is public from here on.
    Declassify(sig.data(), sig.size());

    // A fault or a bug in the arithmetic must not hand out a signature that
    // fails (such a signature can leak the key): check it as a verifier would.
    if (!SchnorrVerify(px, msg, sig)) {
        Wipe(sig);
        return Error("Schnorr signature failed its own verification");
    }
    return {};
}

// T = t*G for the public 32-byte tweak t; false, with T unset, for t >= n.
bool tweak_point(XYZ& r, std::span<const std::uint8_t, 32> tweak) {
    Scalar t;
    if (t.SetB32(tweak) != 0) return false;
    ECmultGenVar(r, tweak);
    return true;
}

// Whether P + T = Q, for the point P with x-coordinate xp and an even y (when
// there is one), a finite T = (X / Z^2, Y / Z^3) and Q with x-coordinate xq
// and y of parity odd_y; false when xp is the x of no point. Nothing when T
// has the x of P (T = P or T = -P, where there is no chord).
//
// P's y is never computed by a square root. With d = x_T - x_P and
// L = x_Q + x_P + x_T: if P + T = Q, the chord through P and T has a slope
// lambda with lambda^2 = x_Q + x_P + x_T = L and y_P = y_T - lambda d; then
// y_P^2 = x_P^3 + 7 = c gives lambda = (y_T^2 + L d^2 - c) / (2 y_T d), once
// lambda^2 is replaced by L. Conversely, for that lambda,
// y_P = y_T - lambda d has y_P^2 = c + d^2 (lambda^2 - L): lambda^2 = L puts
// (x_P, y_P) on the curve (so x_P is the x of a point) with P + T of
// x = lambda^2 - x_P - x_T = x_Q and y_Q = lambda (x_P - x_Q) - y_P. lambda
// is the only candidate, so P + T = Q exactly when lambda^2 = L, y_P is even
// (lift_x's choice of P) and y_Q has the stated parity. In T's Jacobian
// coordinates, with Dh = X - x_P Z^2 = d Z^2, Lh = (x_Q + x_P) Z^2 + X = L Z^2:
// lambda = (Y^2 + Lh Dh^2 - c Z^6) / (2 Y Dh Z), and the one inversion of its
// denominator gives 1/Z = 2 Y Dh / (2 Y Dh Z) as well. y_T is not 0 (the
// group has odd order), nor Z or Dh, so the denominator is not 0.
std::optional<bool> chord_reaches(const Field& xp, const Field& xq, const XYZ& t, bool odd_y) {
    Field x = t.X;
    x.NormalizeVar();  // X [1]
    Field z2, u;
    t.Z.Sqr(z2);    // Z^2
    xp.Mul(u, z2);  // x_P Z^2
    Field dh;
    u.Negate(dh, 1);  // -x_P Z^2 [2]
    dh.SetAdd(x);     // Dh [3]
    dh.NormalizeVar();
    if (dh.IsZero()) return std::nullopt;
    Field lh = xq;
    lh.SetAdd(xp);  // x_Q + x_P [2]
    lh.Mul(lh, z2);
    lh.SetAdd(x);  // Lh [2]
    Field dh2, ldh2, y2, xp2, c, z4, z6;
    MulPair(dh2, dh, dh, y2, t.Y, t.Y);   // Dh^2, Y^2
    MulPair(ldh2, lh, dh2, xp2, xp, xp);  // Lh Dh^2, x_P^2
    MulPair(c, xp2, xp, z4, z2, z2);      // x_P^3, Z^4
    Field seven;
    seven.SetInt(7);
    c.SetAdd(seven);  // c [2]
    z4.Mul(z6, z2);   // Z^6
    Field num, yd;
    MulPair(num, c, z6, yd, t.Y, dh);  // c Z^6, Y Dh
    num.Negate(num, 1);                // -c Z^6 [2]
    num.SetAdd(y2);
    num.SetAdd(ldh2);  // numerator [4]
    yd.MulInt(2);      // 2 Y Dh [2]
    Field den, inv;
    yd.Mul(den, t.Z);  // 2 Y Dh Z
    den.InvVar(inv);
    Field lambda, zi;
    MulPair(lambda, num, inv, zi, yd, inv);  // lambda, 1/Z
    Field zi2, lambda2;
    MulPair(zi2, zi, zi, lambda2, lambda, lambda);
    Field l, zi3, d;
    MulQuad({&l, &lh, &zi2}, {&zi3, &zi2, &zi}, {&d, &dh, &zi2});  // L, 1/Z^3, d
    l.NormalizeVar();
    lambda2.NormalizeVar();
    if (!lambda2.Equals(l)) return false;

    Field yt, ld;
    MulPair(yt, t.Y, zi3, ld, lambda, d);  // y_T, lambda d
    Field yp;
    ld.Negate(yp, 1);  // -lambda d [2]
    yp.SetAdd(yt);     // y_P [3]
    yp.NormalizeVar();
    if (yp.IsOdd()) return false;
    Field dx;
    xq.Negate(dx, 1);  // -x_Q [2]
    dx.SetAdd(xp);     // x_P - x_Q [3]
    Field yq, minus_yp;
    lambda.Mul(yq, dx);
    yp.Negate(minus_yp, 1);  // -y_P [2]
    yq.SetAdd(minus_yp);     // y_Q [3]
    yq.NormalizeVar();
    return yq.IsOdd() == odd_y;
}

}  // namespace

bool LiftX(XY& r, std::span<const std::uint8_t> x) {
    if (x.size() != kKeySize) return false;
    Field fx;
    if (!fx.SetB32(x)) return false;  // x >= p
    // The root of x^3 + 7 with an even y; without a root there is no point.
    r.SetXO(fx, false);
    if (!r.IsValid()) return false;
    r.X.Normalize();
    r.Y.Normalize();
    return true;
}

Result<XOnlyKey> XOnlyPublicKey(std::span<const std::uint8_t> seckey) {
    Scalar d;
    if (Result<void> ok = load_key(d, seckey); !ok) return ok.error();
    XOnlyKey out;
    public_point(d).X.GetB32(out);
    return out;
}

Result<SchnorrSignature> SchnorrSign(std::span<const std::uint8_t> msg,
                                     std::span<const std::uint8_t> seckey,
                                     std::span<const std::uint8_t> aux) {
    SchnorrSignature sig{};
    if (Result<void> ok = sign_into(sig, msg, seckey, aux); !ok) return ok.error();
    return sig;
}

bool SchnorrVerify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> msg,
                   std::span<const std::uint8_t> sig) {
    if (sig.size() != kSignatureSize) return false;
    XY p;
    if (!LiftX(p, pubkey)) return false;

    const std::span<const std::uint8_t> rx = sig.first(32);
    Field r;
    r.SetB32(rx);
    Field r_reduced = r;
    r_reduced.Normalize();
    Hash32 back;
    r_reduced.GetB32(back);
    if (!std::equal(back.begin(), back.end(), rx.begin())) return false;  // r >= p
    Scalar s;
    if (s.SetB32(sig.last(32)) != 0) return false;  // s >= n

    // R = s*G - e*P, as one double multiplication with na = -e.
    Scalar minus_e = challenge(rx, pubkey, msg).ModN();
    minus_e.Negate(minus_e);
    XYZ pj;
    pj.SetXY(p);
    XYZ rj;
    pj.ECmult(rj, minus_e, s);

    // Valid exactly when R is finite, has an even y and x(R) = r.
    XY ra;
    if (!to_affine(ra, rj)) return false;
    return !ra.Y.IsOdd() && ra.X.Equals(r_reduced);
}

Result<TweakedKey> XOnlyTweakAdd(std::span<const std::uint8_t> internal_key,
                                 std::span<const std::uint8_t> tweak) {
    XY p;
    if (!LiftX(p, internal_key)) return Error("Internal key is not an x-only public key");
    if (tweak.size() != kKeySize) return Error("Tweak must be 32 bytes");
    // Q = t*G + P: t and P are public, so the variable-time comb and one
    // mixed addition.
    XYZ qj;
    if (!tweak_point(qj, tweak.first<32>())) return Error("Tweak out of range");
    qj.AddXYVar(qj, p);
    XY q;
    if (!to_affine(q, qj)) return Error("Tweaked key is the point at infinity");
    TweakedKey out;
    q.X.GetB32(out.key);
    out.odd_y = q.Y.IsOdd();
    return out;
}

bool XOnlyTweakAddCheck(std::span<const std::uint8_t> internal_key,
                        std::span<const std::uint8_t> tweak,
                        std::span<const std::uint8_t> output_key, bool odd_y) {
    if (internal_key.size() != kKeySize || tweak.size() != kKeySize ||
        output_key.size() != kKeySize) {
        return false;
    }
    Field xp, xq;
    if (!xp.SetB32(internal_key) || !xq.SetB32(output_key)) return false;  // >= p
    XYZ t;
    if (!tweak_point(t, tweak.first<32>())) return false;
    if (!t.Infinity) {
        if (const std::optional<bool> reaches = chord_reaches(xp, xq, t, odd_y)) return *reaches;
    }
    // t = 0 (Q = P), or T = P or T = -P: no chord. Q from P's own y.
    const Result<TweakedKey> q = XOnlyTweakAdd(internal_key, tweak);
    return q && std::equal(q->key.begin(), q->key.end(), output_key.begin()) && q->odd_y == odd_y;
}

Result<void> XOnlySecretTweakAdd(std::span<const std::uint8_t> seckey,
                                 std::span<const std::uint8_t> tweak, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (out.size() != kKeySize) return Error("Tweaked key buffer must be 32 bytes");
    Scalar d;
    if (Result<void> ok = load_key(d, seckey); !ok) return ok;
    if (tweak.size() != kKeySize) return Error("Tweak must be 32 bytes");
    // The internal key stands for the even-y point.
    (void)even_y_key(d);
    const Number t = number_of(tweak);
    if (t.Int >= order().Int) return Error("Tweak out of range");
    secret_add(d, t);
    if (secret_is_zero(d)) return Error("Tweaked secret key is zero");
    secret_store(d, out.first<32>());
    return {};
}

}  // namespace velqor::secp256k1
