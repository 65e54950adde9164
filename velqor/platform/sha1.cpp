#include "velqor/platform/sha1.h"

#include <openssl/evp.h>

#include <new>

#include "velqor/result.h"

namespace velqor::platform {

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 20> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 ||
        len != out.size()) {
        // The digest at hand fails only when the crypto library cannot allocate.
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace velqor::platform
