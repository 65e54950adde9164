#include "velqor/secp256k1/num.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "velqor/result.h"
#include "velqor/secp256k1/secp256k1.h"

namespace velqor::secp256k1 {

namespace {

static_assert(GMP_NAIL_BITS == 0, "limb arithmetic below assumes full limbs");

// Low 64 bits of |z|, read straight from the limbs: no temporary integer.
std::uint64_t low64_of_magnitude(mpz_srcptr z) {
    if constexpr (GMP_NUMB_BITS >= 64) {
        return static_cast<std::uint64_t>(mpz_getlimbn(z, 0));
    } else {
        std::uint64_t v = 0;
        for (int i = 0; i * GMP_NUMB_BITS < 64; ++i) {
            v |= static_cast<std::uint64_t>(mpz_getlimbn(z, i)) << (i * GMP_NUMB_BITS);
        }
        return v;
    }
}

// Low 64 bits of z's infinite two's-complement form. For z = -m this is
// 2^64 - (m mod 2^64), i.e. the unsigned negation of the magnitude's low word.
std::uint64_t low64_twos_complement(mpz_srcptr z) {
    const std::uint64_t low = low64_of_magnitude(z);
    return mpz_sgn(z) < 0 ? std::uint64_t{0} - low : low;
}

}  // namespace

void Number::SetBytes(std::span<const std::uint8_t> b) {
    // Big-endian 64-bit words import the same integer for much less work
    // than single bytes (bench/README.md). A partial leading word is padded with zero bytes in
    // front; strings longer than any key, digest or DER value go byte by byte.
    constexpr std::size_t kWord = 8;
    constexpr std::size_t kMaxPadded = 64;
    if (b.size() % kWord == 0) {
        mpz_import(Int.get_mpz_t(), b.size() / kWord, 1, kWord, 1, 0, b.data());
    } else if (b.size() < kMaxPadded) {
        std::array<std::uint8_t, kMaxPadded> padded{};
        const std::size_t words = b.size() / kWord + 1;
        std::copy(b.begin(), b.end(), padded.begin() + (words * kWord - b.size()));
        mpz_import(Int.get_mpz_t(), words, 1, kWord, 1, 0, padded.data());
    } else {
        mpz_import(Int.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
    }
}

velqor::Bytes Number::Bytes() const {
    velqor::Bytes out((mpz_sizeinbase(Int.get_mpz_t(), 2) + 7) / 8);
    std::size_t written = 0;
    mpz_export(out.data(), &written, 1, 1, 1, 0, Int.get_mpz_t());
    out.resize(written);
    return out;
}

void Number::mod_mul(const Number& a, const Number& b, const Number& m) {
    if (&m == this) {
        // The product would overwrite the modulus before the reduction reads it.
        mpz_class t;
        mpz_mul(t.get_mpz_t(), a.Int.get_mpz_t(), b.Int.get_mpz_t());
        mpz_mod(Int.get_mpz_t(), t.get_mpz_t(), m.Int.get_mpz_t());
        return;
    }
    mpz_mul(Int.get_mpz_t(), a.Int.get_mpz_t(), b.Int.get_mpz_t());
    mpz_mod(Int.get_mpz_t(), Int.get_mpz_t(), m.Int.get_mpz_t());
}

void Number::mod_inv(const Number& a, const Number& b) {
    // mpz_invert leaves its output undefined when no inverse exists (a is a
    // multiple of b); the engine's contract is 0 then.
    if (mpz_invert(Int.get_mpz_t(), a.Int.get_mpz_t(), b.Int.get_mpz_t()) == 0) {
        Int = 0;
    }
}

void Number::mod(const Number& a) {
    // mpz_mod is the Euclidean remainder: never negative.
    mpz_mod(Int.get_mpz_t(), Int.get_mpz_t(), a.Int.get_mpz_t());
}

void Number::mask_bits(unsigned bits) {
    // The flooring remainder by 2^bits is exactly the two's-complement AND with
    // 2^bits - 1 (a non-negative value for either sign), without building the
    // mask as an integer.
    mpz_fdiv_r_2exp(Int.get_mpz_t(), Int.get_mpz_t(), bits);
}

void Number::split_exp(Number& r1, Number& r2) const {
    const Curve& c = TheCurve();
    const mpz_srcptr n = c.Order.Int.get_mpz_t();
    // HalfOrder is stored as n >> 1, the rounding term of both quotients.
    const mpz_srcptr h = c.HalfOrder.Int.get_mpz_t();
    const mpz_srcptr a1b2 = c.a1b2.Int.get_mpz_t();
    const mpz_srcptr b1 = c.b1.Int.get_mpz_t();
    const mpz_srcptr a2 = c.a2.Int.get_mpz_t();
    const mpz_srcptr a = Int.get_mpz_t();

    // c1 = round(a * a1b2 / n), c2 = round(a * b1 / n), halves rounded up.
    mpz_class c1;
    mpz_class c2;
    mpz_mul(c1.get_mpz_t(), a, a1b2);
    mpz_add(c1.get_mpz_t(), c1.get_mpz_t(), h);
    mpz_fdiv_q(c1.get_mpz_t(), c1.get_mpz_t(), n);
    mpz_mul(c2.get_mpz_t(), a, b1);
    mpz_add(c2.get_mpz_t(), c2.get_mpz_t(), h);
    mpz_fdiv_q(c2.get_mpz_t(), c2.get_mpz_t(), n);

    // r1 = a - (c1 * a1b2 + c2 * a2). Written before r2, and r2 does not read
    // a, so either output may be this record.
    mpz_class t;
    mpz_mul(t.get_mpz_t(), c1.get_mpz_t(), a1b2);
    mpz_addmul(t.get_mpz_t(), c2.get_mpz_t(), a2);
    mpz_sub(r1.Int.get_mpz_t(), a, t.get_mpz_t());

    // r2 = c1 * b1 - c2 * a1b2.
    mpz_mul(r2.Int.get_mpz_t(), c1.get_mpz_t(), b1);
    mpz_submul(r2.Int.get_mpz_t(), c2.get_mpz_t(), a1b2);
}

void Number::split(Number& rl, Number& rh, unsigned bits) const {
    // Compute whichever output does not overwrite this record first, so that
    // both read the original value.
    if (&rh != this) {
        mpz_fdiv_q_2exp(rh.Int.get_mpz_t(), Int.get_mpz_t(), bits);
        mpz_fdiv_r_2exp(rl.Int.get_mpz_t(), Int.get_mpz_t(), bits);
    } else {
        mpz_fdiv_r_2exp(rl.Int.get_mpz_t(), Int.get_mpz_t(), bits);
        mpz_fdiv_q_2exp(rh.Int.get_mpz_t(), Int.get_mpz_t(), bits);
    }
}

void Number::rsh(unsigned bits) {
    // Flooring shift: a negative value moves towards minus infinity.
    mpz_fdiv_q_2exp(Int.get_mpz_t(), Int.get_mpz_t(), bits);
}

void Number::inc() {
    mpz_add_ui(Int.get_mpz_t(), Int.get_mpz_t(), 1);
}

std::int64_t Number::rsh_x(unsigned bits) {
    // Widths of 64 and more return the whole low word.
    const std::uint64_t mask = bits < 64 ? (std::uint64_t{1} << bits) - 1 : ~std::uint64_t{0};
    const std::uint64_t low = low64_twos_complement(Int.get_mpz_t()) & mask;
    mpz_fdiv_q_2exp(Int.get_mpz_t(), Int.get_mpz_t(), bits);
    return static_cast<std::int64_t>(low);
}

bool Number::IsOdd() const {
    // Bit 0 of the two's-complement form is the parity of the magnitude.
    return mpz_odd_p(Int.get_mpz_t()) != 0;
}

velqor::Bytes Number::get_bin(std::size_t le) const {
    const mpz_srcptr z = Int.get_mpz_t();
    // mpz_sizeinbase counts one digit for 0, which has no bytes.
    const std::size_t len = mpz_sgn(z) == 0 ? 0 : (mpz_sizeinbase(z, 2) + 7) / 8;
    if (len > le) {
        velqor::Fatal("buffer too small");
    }
    velqor::Bytes out(le, 0);
    if (len != 0) {
        mpz_export(out.data() + (le - len), nullptr, 1, 1, 1, 0, z);
    }
    return out;
}

std::string Number::String() const {
    return Int.get_str(10);
}

std::string Number::Format(int base) const {
    // GMP's digit sets: 2..62 (lowercase up to 36), -2..-36 for uppercase.
    if (!((base >= 2 && base <= 62) || (base >= -36 && base <= -2))) {
        return std::string();
    }
    return Int.get_str(base);
}

std::uint64_t Number::Uint64() const {
    return low64_of_magnitude(Int.get_mpz_t());
}

Scalar Number::ModN() const {
    // Below 2^256, less than 2n: SetB32's one subtraction reduces it.
    mpz_class reduced;
    mpz_srcptr v = Int.get_mpz_t();
    if (mpz_sgn(v) < 0 || mpz_sizeinbase(v, 2) > 256) {
        mpz_mod(reduced.get_mpz_t(), v, TheCurve().Order.Int.get_mpz_t());
        v = reduced.get_mpz_t();
    }
    std::array<std::uint64_t, 4> w{};
    mpz_export(w.data(), nullptr, -1, 8, 0, 0, v);
    std::array<std::uint8_t, 32> b;
    for (std::size_t i = 0; i < 32; ++i)
        b[31 - i] = static_cast<std::uint8_t>(w[i / 8] >> (8 * (i % 8)));
    Scalar s;
    s.SetB32(b);
    return s;
}

}  // namespace velqor::secp256k1
