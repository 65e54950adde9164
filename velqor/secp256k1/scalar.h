#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velqor::secp256k1 {

// A scalar modulo the group order n for secret operands (keys, nonces, their
// inverses): four 64-bit limbs, least significant first, always fully reduced
// (below n). Every operation takes the same path and touches the same memory
// whatever the values: no branch and no memory index depends on them. Flags
// are 0 or 1 in a std::uint64_t, never a bool, so that callers combine them
// with arithmetic rather than branches. The limbs are cleared on destruction.
//
// In the result-record style of the engine, a.Mul(r, b) writes r = a * b; r
// may be a or b (all operand limbs are read before r is written).
struct Scalar {
    std::array<std::uint64_t, 4> d{};

    Scalar() = default;
    Scalar(const Scalar&) = default;
    Scalar& operator=(const Scalar&) = default;
    ~Scalar();

    // r = a[0..31] big-endian, reduced modulo n; requires a.size() == 32
    // (else stops). Returns 1 when the value was n or more, else 0.
    std::uint64_t SetB32(std::span<const std::uint8_t> a);
    // r[0..31] = the value, big-endian; requires r.size() >= 32 (else stops).
    void GetB32(std::span<std::uint8_t> r) const;
    void SetInt(std::uint64_t v);

    std::uint64_t IsZero() const;
    // 1 when the value is above (n - 1) / 2, the upper half of the group.
    std::uint64_t IsHigh() const;
    std::uint64_t IsOdd() const { return d[0] & 1; }

    // r = a + b mod n.
    void Add(Scalar& r, const Scalar& b) const;
    // r = a * b mod n.
    void Mul(Scalar& r, const Scalar& b) const;
    // r = a^2 mod n.
    void Sqr(Scalar& r) const;
    // r = -a mod n (0 stays 0).
    void Negate(Scalar& r) const;
    // r = a^-1 mod n by constant-time division steps (modinv.h); 0 for 0.
    void Inverse(Scalar& r) const;

    // this = flag ? a : this, for flag 0 or 1.
    void CMov(const Scalar& a, std::uint64_t flag);
    // this = flag ? -this : this, for flag 0 or 1.
    void CondNegate(std::uint64_t flag);
};

// 1 when the 32-byte big-endian value k lies in 1..n-1, else 0, in constant
// time; requires k.size() == 32 (else stops).
std::uint64_t ScalarInRange(std::span<const std::uint8_t> k);

}  // namespace velqor::secp256k1
