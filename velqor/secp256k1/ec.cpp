#include "velqor/secp256k1/ec.h"

#include <gmp.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/sig.h"
#include "velqor/secp256k1/tables.h"

namespace velqor::secp256k1 {

namespace {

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

}  // namespace

// Digit j of a picks prec[j][digit] = (digit + 1) * 16^j * G, so every addend is
// finite; fin takes away the surplus (16^0 + ... + 16^63) * G at the end.
void ECmultGen(XYZ& r, const Number& a) {
    CombDigits d;
    comb_digits(a, d);
    r.SetXY(prec[0][d[0]]);
    for (std::size_t j = 1; j < kCombRows; ++j) r.AddXY(r, prec[j][d[j]]);
    r.AddXY(r, fin);
}

// A key that is 0 modulo n has no public key: the comb ends at the point at
// infinity, whose coordinates mean nothing, so nothing is written.
bool BaseMultiply(std::span<const std::uint8_t> k, std::span<std::uint8_t> out) {
    Number key;
    key.SetBytes(k);
    XYZ r;
    ECmultGen(r, key);
    if (r.Infinity) return false;
    XY pub;
    pub.SetXYZ(r);
    pub.GetPublicKey(out);
    return true;
}

// Byte-level ECDSA

int ecdsa_verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> sig,
                 std::span<const std::uint8_t> msg) {
    Number e;
    e.SetBytes(msg);
    XY q;
    if (!q.ParsePubkey(pubkey)) return -1;
    // The parser does not test the curve equation, and no signature may verify
    // under a point that is not on the curve.
    if (!q.IsValid()) return -1;
    Signature s;
    if (s.ParseBytes(sig) < 0) return -2;
    return s.Verify(q, e) ? 1 : 0;
}

bool Verify(std::span<const std::uint8_t> k, std::span<const std::uint8_t> s,
            std::span<const std::uint8_t> m) {
    return ecdsa_verify(k, s, m) == 1;
}

bool RecoverPublicKey(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s,
                      std::span<const std::uint8_t> h, int recid, XY& pubkey) {
    const Number& n = TheCurve().Order;
    Signature sig;
    sig.R.SetBytes(r);
    if (sig.R.Int == 0 || sig.R.Int >= n.Int) return false;
    sig.S.SetBytes(s);
    if (sig.S.Int == 0 || sig.S.Int >= n.Int) return false;
    Number e;
    e.SetBytes(h);
    return sig.recover(pubkey, e, recid);
}

}  // namespace velqor::secp256k1
