#pragma once

#include <array>
#include <cstdint>

// The modular inverse in constant time by Bernstein and Yang's division steps,
// for the two moduli of the engine: the group order (Scalar::Inverse) and the
// field prime (Field::Inv).
namespace velqor::secp256k1 {

// An odd modulus below 2^256 in five signed limbs of 62 bits, and its inverse
// modulo 2^64.
struct DivStepModulus {
    std::array<std::int64_t, 5> m62;
    std::uint64_t inv64;
};

// The modulus of the four 64-bit limbs m (least significant first); m odd.
constexpr DivStepModulus DivStepModulusOf(const std::array<std::uint64_t, 4>& m) {
    constexpr std::uint64_t kM62 = (std::uint64_t{1} << 62) - 1;
    // An odd x is its own inverse modulo 8, and each Newton step doubles the
    // correct bits.
    std::uint64_t inv = m[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    return {{static_cast<std::int64_t>(m[0] & kM62),
             static_cast<std::int64_t>((m[0] >> 62 | m[1] << 2) & kM62),
             static_cast<std::int64_t>((m[1] >> 60 | m[2] << 4) & kM62),
             static_cast<std::int64_t>((m[2] >> 58 | m[3] << 6) & kM62),
             static_cast<std::int64_t>(m[3] >> 56)},
            inv};
}

// x = x^-1 mod m for 0 <= x < m, a prime m (0 stays 0); the same
// instructions and memory accesses whatever x is.
void DivStepInverse(std::array<std::uint64_t, 4>& x, const DivStepModulus& m);

}  // namespace velqor::secp256k1
