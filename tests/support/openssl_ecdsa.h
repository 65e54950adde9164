#pragma once

#include <cstdint>
#include <span>

#include "velqor/bytes.h"

// An independent reference for ECDSA on secp256k1 in tests, backed by
// OpenSSL's ECDSA_do_sign and ECDSA_do_verify.
//
// Public keys travel as SEC 1 bytes (33 or 65), private keys, digests and the
// signature values as unsigned big-endian bytes. OpenSSL's own failures throw
// std::runtime_error; GoogleTest reports it as a failure of the running test.
namespace velqor::test::openssl_ecdsa {

struct Signature {
    velqor::Bytes r;  // minimal big-endian bytes
    velqor::Bytes s;  // as OpenSSL made it: high or low, without normalisation
};

// A signature of the digest under the private key, with OpenSSL's own nonce.
Signature Sign(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> digest);

// OpenSSL's DER encoding of (r, s).
velqor::Bytes Der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);

// Whether (r, s) is a valid signature of the digest under the public key.
bool Verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> digest,
            std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);

}  // namespace velqor::test::openssl_ecdsa
