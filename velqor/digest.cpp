#include "velqor/digest.h"

#include "velqor/btc/hash.h"
#include "velqor/bytes.h"

namespace velqor {

std::array<std::uint8_t, 32> MessageDigest(std::string_view message) {
    std::array<std::uint8_t, 32> digest{};
    btc::HashFromMessage(AsBytes(message), digest);
    return digest;
}

}  // namespace velqor
