#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::platform {

// Padded standard Base64 (RFC 4648, "+" and "/", "=" padding).
std::string Base64Encode(std::span<const std::uint8_t> data);
// Skips CR and LF anywhere; fails with "illegal base64 data at input byte N",
// N an offset into text as given.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace velqor::platform
