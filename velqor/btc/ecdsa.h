#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "velqor/btc/key.h"
#include "velqor/result.h"
#include "velqor/secp256k1/sig.h"

namespace velqor::btc {

// Replaces the engine's verification when set: (public key, DER signature, digest).
// Read without locking on every call, so set it before verifications start.
using EcVerifyFn = std::function<bool(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                      std::span<const std::uint8_t>)>;
inline EcVerifyFn EC_Verify;

// Number of EcdsaVerify calls, refused ones included.
inline std::atomic<std::uint64_t> ecdsaVerifyCnt{0};

// Signs the digest hash with the big-endian key priv. The nonce is drawn from one
// running SHA-256 over priv, hash and a fresh random block per attempt. On
// success the record holds R and S (S in the lower half of the group order),
// and *recid, when asked for, the recovery id 0..3 of that low-S signature.
Result<secp256k1::Signature> EcdsaSign(std::span<const std::uint8_t> priv,
                                       std::span<const std::uint8_t> hash, int* recid = nullptr);

// Signs the digest hash with the big-endian key priv, its nonce the first
// RFC 6979 candidate in range: the same key and digest always give the same
// signature, as other wallets' do. Constant time like EcdsaSign; S is low and
// *recid, when asked for, is that of the low-S signature. Both key and digest
// are 32 bytes; other sizes, like a key that is 0 modulo n, fail.
Result<secp256k1::Signature> EcdsaSignDeterministic(std::span<const std::uint8_t> priv,
                                                    std::span<const std::uint8_t> hash,
                                                    int* recid = nullptr);

// True when the DER signature sd (trailing bytes allowed) is valid for the SEC 1
// public key kd and the digest hash; false for an empty kd or sd.
[[nodiscard]] bool EcdsaVerify(std::span<const std::uint8_t> kd, std::span<const std::uint8_t> sd,
                               std::span<const std::uint8_t> hash);

// requires kd to be the SEC 1 bytes of the key that sig.RecoverPublicKey gave
// for hash; gives what EcdsaVerify(kd, sig.Bytes(), hash) gives, counted
// alike, without the engine's second double multiplication while EC_Verify
// is unset.
[[nodiscard]] bool EcdsaVerifyRecovered(std::span<const std::uint8_t> kd, const btc::Signature& sig,
                                        std::span<const std::uint8_t> hash);

}  // namespace velqor::btc
