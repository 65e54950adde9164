#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velqor::secp256k1 {

// An element of the secp256k1 prime field p = 2^256 - 2^32 - 977, held as ten
// unsigned 32-bit limbs of 26 bits (the top limb 22 bits) with lazy reduction.
//
// Vocabulary used by the contracts below:
//   magnitude m  n[0..8] <= m * 0x3FFFFFF and n[9] <= m * 0x3FFFFF (Mul and Sqr
//                may leave n[2] a little above its width; that still counts
//                as magnitude 1). No value in the engine exceeds magnitude 8.
//   normalised   every limb within its nominal width and the value below p;
//                the one representation that may be compared, tested for zero
//                or parity, or written as bytes.
//
// In every operation with a separate result record, the result may be the
// operand itself: all operand limbs are read before a result limb is written.
struct Field {
    std::array<std::uint32_t, 10> n{};

    void SetB32(std::span<const std::uint8_t> a);
    void SetBytes(std::span<const std::uint8_t> a);
    void GetB32(std::span<std::uint8_t> r) const;
    void Normalize();
    bool Equals(const Field& b) const;
    bool IsZero() const;
    bool IsOdd() const;
    void SetInt(std::uint32_t k);
    void SetAdd(const Field& a);
    void MulInt(std::uint32_t k);
    void Negate(Field& r, std::uint32_t m) const;
    void Mul(Field& r, const Field& b) const;
    void Sqr(Field& r) const;
    void Sqrt(Field& r) const;
    void InvVar(Field& r) const;
    std::string String() const;
};

}  // namespace velqor::secp256k1
