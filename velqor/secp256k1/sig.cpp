#include "velqor/secp256k1/sig.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/xyz.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;
// SEQUENCE tag and length, plus the tag and length byte of each INTEGER.
constexpr std::size_t kDerOverhead = 6;
// Both lengths are single bytes (short form only).
constexpr std::size_t kMaxDerLength = 0xFF;

// Recovery id bits.
constexpr int kRecidOddY = 1;    // the nonce point's y is odd
constexpr int kRecidXOverN = 2;  // the nonce point's x was n or more: R = x - n
static_assert((kRecidOddY | kRecidXOverN) == 3, "recovery ids are 0..3");

// A normalised field element read as an integer.
void set_from_field(Number& r, const Field& x) {
    std::array<std::uint8_t, 32> b;
    x.GetB32(b);
    r.SetBytes(b);
}

// Minimal DER INTEGER content of a non-negative value: big-endian, with a
// 0x00 in front when the top bit would otherwise read as a sign. Zero is the
// single byte 0x00.
velqor::Bytes der_integer(const Number& v) {
    velqor::Bytes b = v.Bytes();
    if (b.empty() || b[0] >= 0x80) {
        b.insert(b.begin(), 0x00);
    }
    return b;
}

// p = u1 G + u2 pubkey with u1 = e / S and u2 = R / S; false when p is at
// infinity. An S that is a multiple of n inverts to 0, so both are 0 and p is
// at infinity.
bool combine(XYZ& p, const Signature& sig, const XY& pubkey, const Number& message) {
    // GMP's inverse: quicker than division steps in variable time (see
    // bench/README.md).
    Number si;
    si.mod_inv(sig.S, TheCurve().Order);
    const Scalar sinv = si.ModN();
    Scalar u1, u2;
    sinv.Mul(u1, message.ModN());
    sinv.Mul(u2, sig.R.ModN());

    XYZ q;
    q.SetXY(pubkey);
    q.ECmult(p, u2, u1);
    return !p.Infinity;
}

}  // namespace

int Signature::ParseBytes(std::span<const std::uint8_t> sig) {
    const std::size_t len = sig.size();
    // Room for the SEQUENCE header, R's tag and length, and one byte of R.
    if (len < 5) return -1;
    if (sig[0] != kSequenceTag) return -1;
    const std::size_t len_r = sig[3];
    // An INTEGER has at least one content byte.
    if (len_r == 0) return -1;
    // The byte that holds lenS must exist.
    if (len_r + 5 >= len) return -1;
    if (sig[len_r + 4] != kIntegerTag) return -1;
    const std::size_t len_s = sig[len_r + 5];
    if (len_s == 0) return -1;
    // The SEQUENCE length must agree with the two INTEGERs (short form only, so
    // a sum above 255 never matches).
    if (sig[1] != len_r + len_s + 4) return -1;
    const std::size_t total = len_r + len_s + kDerOverhead;
    // Bytes after the encoding are allowed; missing ones are not.
    if (total > len) return -1;
    if (sig[2] != kIntegerTag) return -1;

    R.SetBytes(sig.subspan(4, len_r));
    S.SetBytes(sig.subspan(len_r + 6, len_s));
    return static_cast<int>(total);
}

velqor::Bytes Signature::Bytes() const {
    const velqor::Bytes r = der_integer(R);
    const velqor::Bytes s = der_integer(S);
    const std::size_t total = r.size() + s.size() + kDerOverhead;
    // The one-byte SEQUENCE length cannot describe more; a wrapped length byte
    // would be a corrupt encoding.
    if (total - 2 > kMaxDerLength) return {};

    velqor::Bytes out;
    out.reserve(total);
    out.push_back(kSequenceTag);
    out.push_back(static_cast<std::uint8_t>(total - 2));
    out.push_back(kIntegerTag);
    out.push_back(static_cast<std::uint8_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(kIntegerTag);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

namespace {

// v mod m (m = n or 2^256 by bits), as a scalar; the temporaries are GMP
// integers, whose memory is cleared when it is freed.
Scalar scalar_of(const Number& v, const mpz_class* m, unsigned bits) {
    mpz_class t;
    if (m != nullptr) {
        mpz_mod(t.get_mpz_t(), v.Int.get_mpz_t(), m->get_mpz_t());
    } else {
        mpz_fdiv_r_2exp(t.get_mpz_t(), v.Int.get_mpz_t(), bits);
    }
    SecretArray<32> b;
    std::size_t words = 0;
    std::array<std::uint64_t, 4> limbs{};
    mpz_export(limbs.data(), &words, -1, 8, 0, 0, t.get_mpz_t());
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 8; ++j) {
            b[31 - 8 * i - j] = static_cast<std::uint8_t>(limbs[i] >> (8 * j));
        }
    }
    Wipe(limbs.data(), sizeof limbs);
    Scalar s;
    s.SetB32(b);
    return s;
}

// The signature of e under d with the nonce point of kp_scalar and the
// inverse of kinv_of (the same nonce, unless a caller passed one beyond 2^256).
int sign_scalars(Signature& sig, const Scalar& d, const Scalar& e, const Scalar& kp_scalar,
                 const Scalar& kinv_of, int* recid) {
    XY kp;
    ECmultGenSecret(kp, kp_scalar);

    // R, and which point it came from, are public.
    std::array<std::uint8_t, 32> rb;
    kp.X.GetB32(rb);
    std::uint64_t odd_y = kp.Y.IsOdd() ? 1 : 0;
    Declassify(rb.data(), rb.size());
    Declassify(&odd_y, sizeof odd_y);
    Scalar r;
    const std::uint64_t x_over_n = r.SetB32(rb);

    // s = k^-1 * (R * d + e) mod n. A nonce that is 0 modulo n inverts to 0,
    // and the signature fails below.
    Scalar s;
    r.Mul(s, d);
    s.Add(s, e);
    Scalar kinv;
    kinv_of.Inverse(kinv);
    s.Mul(s, kinv);

    // Low S: the twin n - S belongs to the negated nonce point, whose y has
    // the other parity.
    std::uint64_t high = s.IsHigh();
    s.CondNegate(high);
    std::uint64_t zero = s.IsZero();
    std::array<std::uint8_t, 32> sb;
    s.GetB32(sb);
    Declassify(sb.data(), sb.size());
    Declassify(&high, sizeof high);
    Declassify(&zero, sizeof zero);

    r.GetB32(rb);
    sig.R.SetBytes(rb);
    sig.S.SetBytes(sb);
    const int id = static_cast<int>((x_over_n ? kRecidXOverN : 0) | (odd_y ^ high));
    if (recid != nullptr) *recid = id;
    return zero ? 0 : 1;
}

}  // namespace

int Signature::Sign(const Number& seckey, const Number& message, const Number& nonce, int* recid) {
    const mpz_class& n = TheCurve().Order.Int;
    return sign_scalars(*this, scalar_of(seckey, &n, 0), scalar_of(message, &n, 0),
                        scalar_of(nonce, nullptr, 256), scalar_of(nonce, &n, 0), recid);
}

int Signature::Sign(const Scalar& seckey, const Scalar& message, const Scalar& nonce, int* recid) {
    return sign_scalars(*this, seckey, message, nonce, nonce, recid);
}

Scalar ScalarFromBytes(std::span<const std::uint8_t> b) {
    // Big-endian chunks of 32 bytes, the first one short: acc = acc * 2^256 +
    // chunk (mod n), with 2^256 = 2^256 - n.
    constexpr std::array<std::uint8_t, 32> kTwo256ModN = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0x01, 0x45, 0x51, 0x23, 0x19, 0x50, 0xB7,
        0x5F, 0xC4, 0x40, 0x2D, 0xA1, 0x73, 0x2F, 0xC9, 0xBE, 0xBF};
    Scalar shift;
    shift.SetB32(kTwo256ModN);
    Scalar acc;
    std::size_t first = b.size() % 32;
    if (first == 0 && !b.empty()) first = 32;
    SecretArray<32> chunk;
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(first),
              chunk.begin() + static_cast<std::ptrdiff_t>(32 - first));
    acc.SetB32(chunk);
    for (std::size_t at = first; at < b.size(); at += 32) {
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + 32), chunk.begin());
        Scalar c;
        c.SetB32(chunk);
        acc.Mul(acc, shift);
        acc.Add(acc, c);
    }
    return acc;
}

// recompute's answer without its inversion: the affine x = X / Z^2 lies below
// p < 2n, so x mod n = R exactly when x is R or R + n (the latter only below p),
// and x = c exactly when X = c Z^2 (mod p). A Z of 0 modulo p, which no point
// on the curve reaches, goes the long way, where its inverse is taken as 0.
bool Signature::Verify(const XY& pubkey, const Number& message) const {
    const Curve& c = TheCurve();
    if (R.Int < 0 || R.Int >= c.Order.Int) return false;  // r2 is in 0..n-1
    XYZ p;
    if (!combine(p, *this, pubkey, message)) return false;
    Field z = p.Z;
    z.NormalizeVar();
    if (z.IsZero()) {
        Number r2;
        return recompute(r2, pubkey, message) && R.Int == r2.Int;
    }
    Field z2, x = p.X;
    p.Z.Sqr(z2);
    x.NormalizeVar();
    Number candidate = R;
    for (int i = 0; i < 2; ++i) {
        if (candidate.Int >= c.p.Int) break;
        Field rz2;
        rz2.SetB32(candidate.get_bin(32));
        rz2.Mul(rz2, z2);  // candidate Z^2
        rz2.NormalizeVar();
        if (rz2.Equals(x)) return true;
        candidate.Int += c.Order.Int;
    }
    return false;
}

bool Signature::recompute(Number& r2, const XY& pubkey, const Number& message) const {
    XYZ p;
    if (!combine(p, *this, pubkey, message)) return false;
    Field x;
    p.get_x(x);
    x.Normalize();
    set_from_field(r2, x);
    r2.mod(TheCurve().Order);
    return true;
}

bool Signature::recover(XY& pubkey, const Number& m, int recid) const {
    const Curve& c = TheCurve();
    const Number& n = c.Order;

    // x = R, or R + n when the nonce point's x had to be reduced.
    const Number* x = &R;
    Number x_over_n;
    if ((recid & kRecidXOverN) != 0) {
        mpz_add(x_over_n.Int.get_mpz_t(), R.Int.get_mpz_t(), n.Int.get_mpz_t());
        if (x_over_n.Int >= c.p.Int) return false;
        x = &x_over_n;
    }
    // No 32-byte x coordinate holds a larger value (only reachable with an R
    // that did not come through the range checks of RecoverPublicKey).
    if (mpz_sizeinbase(x->Int.get_mpz_t(), 2) > 256) return false;
    Field fx;
    fx.SetB32(x->get_bin(32));
    XY X;
    X.SetXO(fx, (recid & kRecidOddY) != 0);
    if (!X.IsValid()) return false;

    // Q = R^-1 * (S * X - e * G) = u2 * X + u1 * G.
    Number ri;
    ri.mod_inv(R, n);
    const Scalar rinv = ri.ModN();
    Scalar u1, u2;
    rinv.Mul(u1, m.ModN());
    u1.Negate(u1);
    rinv.Mul(u2, S.ModN());

    XYZ xj;
    xj.SetXY(X);
    XYZ q;
    xj.ECmult(q, u2, u1);
    // S * X = e * G: there is no public key, and the affine form of the point
    // at infinity would be meaningless coordinates.
    if (q.Infinity) return false;
    pubkey.SetXYZ(q);
    return true;
}

}  // namespace velqor::secp256k1
