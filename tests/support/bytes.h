#pragma once

// Byte-string helpers shared by the encoding tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velqor/bytes.h"

namespace velqor::test {

using velqor::AsBytes;

// Two hexadecimal digits per byte, either case; test data only.
inline Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The bytes in reverse order, in hexadecimal: how hashes and transaction ids
// are printed.
inline std::string ReversedHex(std::span<const std::uint8_t> b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
        out.push_back(kDigits[*it >> 4]);
        out.push_back(kDigits[*it & 15]);
    }
    return out;
}

// ASCII capitals to small letters; other bytes unchanged.
inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace velqor::test
