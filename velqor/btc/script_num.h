#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velqor/bytes.h"

// Script numbers: little-endian magnitudes with the sign in the top bit of the
// last byte, as the arithmetic opcodes read and write them.
namespace velqor::btc {

// Operands of arithmetic are at most 4 bytes; lock times and sequences 5.
inline constexpr std::size_t kScriptNumSize = 4;
inline constexpr std::size_t kLockTimeNumSize = 5;

// Reads bytes as a number into out. False when they are longer than
// max_size, or when `minimal` asks for the shortest encoding and this is not
// it (a zero top byte that carries no sign).
[[nodiscard]] bool ReadScriptNum(std::span<const std::uint8_t> bytes, bool minimal,
                                 std::size_t max_size, std::int64_t& out);

// The shortest encoding of v (empty for 0).
[[nodiscard]] Bytes ScriptNumBytes(std::int64_t v);

// What a stack item means as a condition: false for any encoding of zero,
// negative zero included.
[[nodiscard]] bool CastToBool(std::span<const std::uint8_t> item);

}  // namespace velqor::btc
