#pragma once

#include <cstdint>
#include <vector>

namespace velqor {

// Owned byte strings; inputs are taken as std::span<const std::uint8_t>.
using Bytes = std::vector<std::uint8_t>;

}  // namespace velqor
