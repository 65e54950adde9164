#include "velqor/platform/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace velqor::platform {

RandomSourceFn RandomSource;

namespace {

Result<void> OpenSslRandom(std::span<std::uint8_t> buf) {
    // RAND_bytes takes an int length: feed larger buffers in pieces.
    constexpr std::size_t kChunk = static_cast<std::size_t>(INT_MAX);
    while (!buf.empty()) {
        const std::size_t n = std::min(buf.size(), kChunk);
        if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
            return Error(ErrorKind::Failed, "The secure random source failed");
        }
        buf = buf.subspan(n);
    }
    return {};
}

}  // namespace

Result<void> ReadRandom(std::span<std::uint8_t> buf) {
    if (RandomSource) {
        return RandomSource(buf);
    }
    return OpenSslRandom(buf);
}

}  // namespace velqor::platform
