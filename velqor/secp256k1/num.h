#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <span>
#include <string>

#include "velqor/bytes.h"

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

    void mod_mul(const Number& a, const Number& b, const Number& m);
    void mod_inv(const Number& a, const Number& b);
    void mod(const Number& a);
    void mask_bits(unsigned bits);
    void split_exp(Number& r1, Number& r2) const;
    void split(Number& rl, Number& rh, unsigned bits) const;
    void rsh(unsigned bits);
    void inc();
    std::int64_t rsh_x(unsigned bits);
    bool IsOdd() const;
    velqor::Bytes get_bin(std::size_t le) const;

    std::string String() const;
    std::string Format(int base) const;
    std::uint64_t Uint64() const;
};

}  // namespace velqor::secp256k1
