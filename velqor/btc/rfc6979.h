#pragma once

#include <cstdint>
#include <span>

#include "velqor/platform/sha256.h"
#include "velqor/secret.h"

namespace velqor::btc {

// Deterministic ECDSA nonces (RFC 6979, section 3.2) for secp256k1 with
// HMAC-SHA-256: the nonce candidates that the private key and the digest
// determine, in order. The caller keeps the first candidate in 1..n-1 (nearly
// always the first). Key, K and V stay in wiped buffers; the work is the same
// whatever their values.
class Rfc6979 {
public:
    // key: the 32-byte big-endian private key in 1..n-1; hash: the 32-byte
    // digest to sign (reduced modulo n here, as bits2octets asks). Other sizes
    // are a programming error and stop.
    Rfc6979(std::span<const std::uint8_t> key, std::span<const std::uint8_t> hash);

    // The next candidate into out (32 bytes).
    void Next(std::span<std::uint8_t> out);

private:
    platform::HmacSha256 mac_;
    SecretArray<32> k_;
    SecretArray<32> v_;
    bool first_ = true;
};

}  // namespace velqor::btc
