#include "velqor/secp256k1/field.h"

#include <gmp.h>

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

// k successive squarings of x, in place.
void SqrTimes(Field& x, int k) {
    for (int i = 0; i < k; ++i) x.Sqr(x);
}

}  // namespace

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
    const Field a = *this;  // r may be this record
    Field x2, x3, x6, x9, x11, x22, x44, x88, x176, x220, x223, t;

    a.Sqr(x2);
    x2.Mul(x2, a);
    x2.Sqr(x3);
    x3.Mul(x3, a);

    x6 = x3;
    SqrTimes(x6, 3);
    x6.Mul(x6, x3);
    x9 = x6;
    SqrTimes(x9, 3);
    x9.Mul(x9, x3);
    x11 = x9;
    SqrTimes(x11, 2);
    x11.Mul(x11, x2);

    x22 = x11;
    SqrTimes(x22, 11);
    x22.Mul(x22, x11);
    x44 = x22;
    SqrTimes(x44, 22);
    x44.Mul(x44, x22);
    x88 = x44;
    SqrTimes(x88, 44);
    x88.Mul(x88, x44);
    x176 = x88;
    SqrTimes(x176, 88);
    x176.Mul(x176, x88);

    x220 = x176;
    SqrTimes(x220, 44);
    x220.Mul(x220, x44);
    x223 = x220;
    SqrTimes(x223, 3);
    x223.Mul(x223, x3);

    t = x223;
    SqrTimes(t, 23);
    t.Mul(t, x22);
    SqrTimes(t, 6);
    t.Mul(t, x2);
    SqrTimes(t, 2);
    r = t;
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
