#include "velqor/secp256k1/field.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "velqor/result.h"
#include "velqor/secp256k1/modinv.h"
#include "velqor/secret.h"

namespace velqor::secp256k1 {

namespace {

// The prime as a GMP integer, made on first use and never written again, so
// that threads may share it. It is deliberately never cleared: an inversion
// running during static destruction still finds it.
mpz_srcptr Prime() {
    struct Holder {
        mpz_t value;
        Holder() {
            mpz_init2(value, 256);
            mpz_import(value, field_detail::kPrimeBytes.size(), 1, 1, 1, 0,
                       field_detail::kPrimeBytes.data());
        }
    };
    static const Holder* const holder = new Holder;
    return holder->value;
}

}  // namespace

void Field::SetBytes(std::span<const std::uint8_t> a) {
    if (a.size() > 32) Fatal("too many bytes to set");
    std::array<std::uint8_t, 32> padded{};
    std::copy(a.begin(), a.end(), padded.end() - static_cast<std::ptrdiff_t>(a.size()));
    SetB32(padded);
}

void Field::Sqrt(Field& r) const {
    VELQOR_DEBUG_CHECK(field_detail::WithinMagnitude(*this, 8), "Field::Sqrt: magnitude above 8");
    field_detail::sqrt_kernel.load(std::memory_order_relaxed)(r, *this);
}

void Field::Inv(Field& r) const {
    using field_detail::BitsOf;
    using field_detail::kPrimeBytes;
    static constexpr DivStepModulus kPrime =
        DivStepModulusOf({BitsOf(kPrimeBytes, 0, 64), BitsOf(kPrimeBytes, 64, 64),
                          BitsOf(kPrimeBytes, 128, 64), BitsOf(kPrimeBytes, 192, 64)});
    Field a = *this;
    a.Normalize();
    std::array<std::uint8_t, 32> b;
    a.GetB32(b);
    std::array<std::uint64_t, 4> x;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        for (int j = 0; j < 8; ++j) v = v << 8 | b[static_cast<std::size_t>(8 * (3 - i) + j)];
        x[static_cast<std::size_t>(i)] = v;
    }
    DivStepInverse(x, kPrime);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            b[static_cast<std::size_t>(8 * (3 - i) + j)] =
                static_cast<std::uint8_t>(x[static_cast<std::size_t>(i)] >> (56 - 8 * j));
        }
    }
    r.SetB32(b);
    // a, b and x held the value and its inverse, which may be secret (the Z of
    // a point computed from a key).
    Wipe(&a, sizeof a);
    Wipe(b.data(), b.size());
    Wipe(x.data(), sizeof x);
}

void Field::Half(Field& r) const {
    using namespace field_detail;
    VELQOR_DEBUG_CHECK(WithinMagnitude(*this, 7), "Field::Half: magnitude above 7");
    // An odd value is made even by adding p (bit 0 of n[0] is the value's
    // parity); then each limb halves, and its low bit moves to the limb
    // below as 2^25.
    const std::uint32_t odd = 0u - (n[0] & 1);
    std::array<std::uint32_t, 10> t;
    t[0] = n[0] + (kP0 & odd);
    t[1] = n[1] + (kP1 & odd);
    for (int i = 2; i < 9; ++i) t[i] = n[i] + (kM26 & odd);
    t[9] = n[9] + (kM22 & odd);
    for (int i = 0; i < 9; ++i) r.n[i] = (t[i] >> 1) + ((t[i + 1] & 1) << 25);
    r.n[9] = t[9] >> 1;
}

void Field::InvVar(Field& r) const {
    Field a = *this;
    a.Normalize();
    std::array<std::uint8_t, 32> bytes;
    a.GetB32(bytes);

    // One GMP integer, sized for p up front, serves as operand and result.
    // The bytes travel as four big-endian 64-bit words: the same integer as
    // byte by byte, for much less conversion work (bench/README.md).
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
