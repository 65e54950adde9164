#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velqor/bytes.h"

namespace velqor::btc {

// Double SHA-256 of b; the first min(out.size(), 32) bytes go to out, which may
// overlap b.
void ShaHash(std::span<const std::uint8_t> b, std::span<std::uint8_t> out);
std::array<std::uint8_t, 32> Sha2Sum(std::span<const std::uint8_t> b);
// RIPEMD-160 of SHA-256 of in; the first min(out.size(), 20) bytes go to out.
void RimpHash(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The variable-length integer of the signed-message format, appended to sink.
void WriteVlen(Bytes& sink, std::uint64_t value);
// The signed-message digest of msg; the first min(out.size(), 32) bytes go to out.
void HashFromMessage(std::span<const std::uint8_t> msg, std::span<std::uint8_t> out);

}  // namespace velqor::btc
