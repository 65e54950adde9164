#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "velqor/result.h"

namespace velqor::platform {

// The secure random source: fills the whole buffer or reports an error.
// Replaceable so that tests can make it fail; the default reads the operating
// system's generator through OpenSSL.
using RandomSourceFn = std::function<Result<void>(std::span<std::uint8_t>)>;
extern RandomSourceFn RandomSource;

// Calls RandomSource (or the default when it is empty).
Result<void> ReadRandom(std::span<std::uint8_t> buf);

}  // namespace velqor::platform
