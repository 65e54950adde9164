#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velqor::platform {

// SHA-1, for Bitcoin Script's OP_SHA1 only (a consensus opcode, not a
// security choice).
std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data);

}  // namespace velqor::platform
