#pragma once

// SHA-256 from OpenSSL, for tests that rebuild a digest independently of the
// library's own hashing.

#include <openssl/sha.h>

#include <cstdint>
#include <span>

#include "velqor/bytes.h"

namespace velqor::test {

inline velqor::Bytes OpenSslSha256(std::span<const std::uint8_t> data) {
    velqor::Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

}  // namespace velqor::test
