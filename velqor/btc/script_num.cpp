#include "velqor/btc/script_num.h"

namespace velqor::btc {

bool ReadScriptNum(std::span<const std::uint8_t> bytes, bool minimal, std::size_t max_size,
                   std::int64_t& out) {
    if (bytes.size() > max_size) {
        return false;
    }
    if (bytes.empty()) {
        out = 0;
        return true;
    }
    // A last byte of 0x00 or 0x80 is only needed when the byte before it has
    // its top bit set (which would otherwise read as the sign).
    if (minimal && (bytes.back() & 0x7f) == 0 &&
        (bytes.size() == 1 || (bytes[bytes.size() - 2] & 0x80) == 0)) {
        return false;
    }
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        magnitude |= std::uint64_t{bytes[i]} << (8 * i);
    }
    const std::uint64_t sign = std::uint64_t{0x80} << (8 * (bytes.size() - 1));
    if ((magnitude & sign) != 0) {
        out = -static_cast<std::int64_t>(magnitude & ~sign);
    } else {
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

Bytes ScriptNumBytes(std::int64_t v) {
    Bytes out;
    if (v == 0) {
        return out;
    }
    const bool negative = v < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    while (magnitude != 0) {
        out.push_back(static_cast<std::uint8_t>(magnitude & 0xff));
        magnitude >>= 8;
    }
    // The sign takes a byte of its own when the top bit is in use.
    if ((out.back() & 0x80) != 0) {
        out.push_back(negative ? 0x80 : 0x00);
    } else if (negative) {
        out.back() |= 0x80;
    }
    return out;
}

bool CastToBool(std::span<const std::uint8_t> item) {
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (item[i] != 0) {
            return i + 1 != item.size() || item[i] != 0x80;
        }
    }
    return false;
}

}  // namespace velqor::btc
