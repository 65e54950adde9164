#pragma once

#include <array>
#include <cstdint>
#include <span>

// ECDSA signatures in scripts: the strict DER form that BIP-66 requires, and
// the lax reading consensus applies to everything else.
namespace velqor::btc {

// R and S as 32-byte big-endian values.
struct EcdsaRS {
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
};

// Whether sig (DER, then the one hash-type byte) is strict DER: minimal
// lengths, positive minimal integers, nothing after S but the hash type.
[[nodiscard]] bool IsStrictDerSignature(std::span<const std::uint8_t> sig);

// Reads a DER signature (without its hash-type byte) the lax way consensus
// does: any length form, leading zero bytes, anything after S. False when
// the tags or lengths do not hold together; an R or S that does not fit in
// 32 bytes, or is not below the group order, gives R = S = 0, which verifies
// for no key.
[[nodiscard]] bool ParseLaxDer(std::span<const std::uint8_t> der, EcdsaRS& out);

// Whether S is at most half the group order (LOW_S); sig without its
// hash-type byte, read the lax way (an unreadable one is not low).
[[nodiscard]] bool HasLowS(std::span<const std::uint8_t> der);

// Whether the 32-byte big-endian value v is below the 32-byte limit.
[[nodiscard]] bool BelowLimit(std::span<const std::uint8_t> v,
                              const std::array<std::uint8_t, 32>& limit);

// The group order n, half of it rounded down, and the field prime p.
inline constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
inline constexpr std::array<std::uint8_t, 32> kHalfOrderPlusOne = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa1};
inline constexpr std::array<std::uint8_t, 32> kFieldPrime = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};

}  // namespace velqor::btc
