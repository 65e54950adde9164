#include "velqor/platform/ripemd160.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "velqor/result.h"

namespace velqor::platform {

namespace {

// Recent OpenSSL 3 releases serve RIPEMD-160 from the default provider; older
// ones only from the legacy provider, in which case the built-in method is the
// remaining route.
const EVP_MD* Ripemd160Md() {
    static const EVP_MD* md = []() -> const EVP_MD* {
        if (EVP_MD* fetched = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr)) {
            return fetched;
        }
        if (const EVP_MD* builtin = EVP_ripemd160()) {
            return builtin;
        }
        Fatal("RIPEMD-160 is not available from the crypto library");
    }();
    return md;
}

// At load, as SHA-256 is (sha256.cpp): no first fetch when memory is short.
[[maybe_unused]] const EVP_MD* const kFetchedAtLoad = Ripemd160Md();

}  // namespace

std::array<std::uint8_t, 20> Ripemd160(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 20> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, Ripemd160Md(), nullptr) != 1 ||
        len != out.size()) {
        // The digest at hand fails only when the crypto library cannot allocate.
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace velqor::platform
