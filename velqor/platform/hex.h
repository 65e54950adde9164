#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velqor::platform {

// Lowercase hexadecimal, two digits per byte, no separators.
std::string HexEncode(std::span<const std::uint8_t> data);

}  // namespace velqor::platform
