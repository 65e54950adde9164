#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "velqor/result.h"
#include "velqor/secp256k1/xy.h"

// BIP-340 Schnorr signatures over x-only public keys, and the addition of a
// tweak to an x-only key and to its secret (what Taproot builds its output
// keys from; the tweak's hash is the caller's).
//
// Vocabulary used by the contracts below:
//   x-only key   32 bytes, the big-endian x coordinate of the one curve point
//                with that x and an even y.
//   secret key   32 bytes, a big-endian integer d with 0 < d < n.
//
// Public values (keys, messages, signatures) take the variable-time paths of
// the engine. Secret keys and nonces are worked on in constant time and wiped
// from the buffers they pass through here.
namespace velqor::secp256k1 {

using Hash32 = std::array<std::uint8_t, 32>;
using XOnlyKey = std::array<std::uint8_t, 32>;
// x(R) then s, both 32 bytes big-endian.
using SchnorrSignature = std::array<std::uint8_t, 64>;

// requires x of 32 bytes; gives true and r = the point with that x and an even y
// (normalised), or false when x is not 32 bytes, x >= p, or x^3 + 7 is not a square.
[[nodiscard]] bool LiftX(XY& r, std::span<const std::uint8_t> x);

// requires a secret key; gives the x-only key of d*G, or an error for any other input.
[[nodiscard]] Result<XOnlyKey> XOnlyPublicKey(std::span<const std::uint8_t> seckey);

// requires a secret key, aux of 32 bytes, msg of any length; gives the BIP-340
// signature of msg, checked by SchnorrVerify before it is returned, or an error.
[[nodiscard]] Result<SchnorrSignature> SchnorrSign(std::span<const std::uint8_t> msg,
                                                   std::span<const std::uint8_t> seckey,
                                                   std::span<const std::uint8_t> aux);

// requires nothing; gives whether sig (64 bytes) is a valid BIP-340 signature of
// msg under the x-only key pubkey. Any other length, a key off the curve or
// >= p, r >= p and s >= n all give false.
[[nodiscard]] bool SchnorrVerify(std::span<const std::uint8_t> pubkey,
                                 std::span<const std::uint8_t> msg,
                                 std::span<const std::uint8_t> sig);

// An x-only key Q = P + t*G and the parity of its y (which a Taproot
// script-path spend states).
struct TweakedKey {
    XOnlyKey key{};
    bool odd_y = false;
};

// requires an x-only key P and a 32-byte tweak t; gives Q = P + t*G, or an
// error when P is not an x-only key, t is not 32 bytes, t >= n or Q is the
// point at infinity.
[[nodiscard]] Result<TweakedKey> XOnlyTweakAdd(std::span<const std::uint8_t> internal_key,
                                               std::span<const std::uint8_t> tweak);

// requires nothing; gives whether output_key (32 bytes) and odd_y are the key
// and parity of XOnlyTweakAdd(internal_key, tweak): false wherever that gives
// an error, and for an output key >= p. A check alone needs no square root
// for P's y, so it costs less than XOnlyTweakAdd and a comparison.
[[nodiscard]] bool XOnlyTweakAddCheck(std::span<const std::uint8_t> internal_key,
                                      std::span<const std::uint8_t> tweak,
                                      std::span<const std::uint8_t> output_key, bool odd_y);

// requires a secret key d, a 32-byte tweak t and out of 32 bytes; gives in out
// the secret key of XOnlyTweakAdd(x-only key of d*G, t): (d or n - d, whichever
// has an even y) + t mod n. An error for a bad key, a wrong size, t >= n or a
// tweaked key of 0; out is then zero.
[[nodiscard]] Result<void> XOnlySecretTweakAdd(std::span<const std::uint8_t> seckey,
                                               std::span<const std::uint8_t> tweak,
                                               std::span<std::uint8_t> out);

}  // namespace velqor::secp256k1
