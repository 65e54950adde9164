#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velqor::platform {

std::array<std::uint8_t, 20> Ripemd160(std::span<const std::uint8_t> data);

}  // namespace velqor::platform
