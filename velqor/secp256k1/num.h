#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <string>

#include "velqor/bytes.h"
#include "velqor/secp256k1/scalar.h"

namespace velqor::secp256k1 {

// The engine's scalar: private keys, nonces, digests, R and S, and the halves
// of a split scalar. A thin record around a GMP integer; the result record of
// an operation may be one of its operands.
struct Number {
    mpz_class Int;

    // Unsigned big-endian bytes of any length.
    void SetBytes(std::span<const std::uint8_t> b);
    // Minimal big-endian bytes of the magnitude; empty for 0.
    velqor::Bytes Bytes() const;

    // Negative values are treated as infinite two's-complement bit strings
    // (AND, parity, low bits) and right shifts floor; remainders are Euclidean.

    // this = (a * b) mod m, in [0, m).
    void mod_mul(const Number& a, const Number& b, const Number& m);
    // this = a^-1 mod b, in [0, b); 0 when a is a multiple of b (0 included).
    void mod_inv(const Number& a, const Number& b);
    // this = this mod a, in [0, a).
    void mod(const Number& a);
    // this = this AND (2^bits - 1), in [0, 2^bits).
    void mask_bits(unsigned bits);
    // For 0 <= this < n: this = r1 + r2 * lambda (mod n) with |r1|, |r2| < 2^128;
    // either half may be negative.
    void split_exp(Number& r1, Number& r2) const;
    // rl = this mod 2^bits, rh = floor(this / 2^bits).
    void split(Number& rl, Number& rh, unsigned bits) const;
    // this = floor(this / 2^bits).
    void rsh(unsigned bits);
    // this = this + 1.
    void inc();
    // Returns the low min(bits, 64) bits of this (two's complement for a
    // negative value), then this = floor(this / 2^bits).
    std::int64_t rsh_x(unsigned bits);
    bool IsOdd() const;
    // Exactly le bytes: the magnitude, big-endian, left-padded with zeros.
    // Stops the program ("buffer too small") when the magnitude needs more.
    velqor::Bytes get_bin(std::size_t le) const;

    // this mod n as a scalar, for public values (the verification's operands).
    Scalar ModN() const;

    // Decimal text.
    std::string String() const;
    // Text in base 2..62 (digits above 9 lowercase up to base 36) or -2..-36
    // (uppercase); empty for any other base.
    [[nodiscard]] std::string Format(int base) const;
    // Low 64 bits of the magnitude.
    std::uint64_t Uint64() const;
};

}  // namespace velqor::secp256k1
