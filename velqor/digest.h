#pragma once

// The digest a compact (classic and BIP-137) message signature signs: the
// double SHA-256 of the magic "\x18Bitcoin Signed Message:\n", the message's
// length as a compact size, and the message's bytes.

#include <array>
#include <cstdint>
#include <string_view>

namespace velqor {

[[nodiscard]] std::array<std::uint8_t, 32> MessageDigest(std::string_view message);

}  // namespace velqor
