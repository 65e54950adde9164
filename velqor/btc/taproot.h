#pragma once

#include <cstddef>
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

// Script trees (BIP-341): the hash of a leaf (its version byte, then the
// script with its length in front) and of a branch over two children (the
// smaller first).
inline constexpr std::uint8_t kTapscriptLeafVersion = 0xc0;
[[nodiscard]] secp256k1::Hash32 TapLeafHash(std::uint8_t leaf_version,
                                            std::span<const std::uint8_t> script);
[[nodiscard]] secp256k1::Hash32 TapBranchHash(std::span<const std::uint8_t> a,
                                              std::span<const std::uint8_t> b);

// A control block: the leaf version with the output key's parity in its low
// bit, the internal key, then the path of 0 to 128 sibling hashes.
inline constexpr std::size_t kControlBaseSize = 33;
inline constexpr std::size_t kControlNodeSize = 32;
inline constexpr std::size_t kControlMaxSize = kControlBaseSize + 128 * kControlNodeSize;
// requires a control block of a valid size; gives whether it proves that the
// leaf of leaf_hash is in the tree of the 32-byte output key `program`: the
// path leads to a Merkle root whose tweak of the internal key gives that key
// with the stated parity.
[[nodiscard]] bool VerifyTaprootCommitment(std::span<const std::uint8_t> control,
                                           std::span<const std::uint8_t> program,
                                           std::span<const std::uint8_t> leaf_hash);

}  // namespace velqor::btc
