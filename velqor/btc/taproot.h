#pragma once

#include <cstdint>
#include <span>

#include "velqor/result.h"
#include "velqor/secp256k1/schnorr.h"

// Taproot's keys (BIP-341): the output key an internal key and an optional
// script tree commit to, its secret for a key-path spend, and Schnorr
// signatures with fresh auxiliary randomness.
namespace velqor::btc {

using TaprootOutputKey = secp256k1::TweakedKey;

// The tweak t = tagged hash "TapTweak" of P || merkle_root; an empty root
// stands for an output without a script tree (P alone is hashed).
[[nodiscard]] secp256k1::Hash32 TapTweakHash(std::span<const std::uint8_t> internal_key,
                                             std::span<const std::uint8_t> merkle_root = {});

// Q = P + t*G for the x-only internal key P; errors as XOnlyTweakAdd.
[[nodiscard]] Result<TaprootOutputKey> TaprootTweakPublicKey(
    std::span<const std::uint8_t> internal_key, std::span<const std::uint8_t> merkle_root = {});

// The secret key of TaprootTweakPublicKey(x-only key of d*G) without a script
// tree, into out (32 bytes); errors as XOnlySecretTweakAdd, out then zero.
[[nodiscard]] Result<void> TaprootTweakSecretKey(std::span<const std::uint8_t> seckey,
                                                 std::span<std::uint8_t> out);

// BIP-340 signature of msg with auxiliary randomness drawn from the secure
// random source (its error passed up).
[[nodiscard]] Result<secp256k1::SchnorrSignature> SchnorrSignFreshAux(
    std::span<const std::uint8_t> msg, std::span<const std::uint8_t> seckey);

}  // namespace velqor::btc
