#include "velqor/btc/der.h"

#include <algorithm>
#include <cstddef>

namespace velqor::btc {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;

// One DER integer's content as the lax reader finds it.
struct LaxInteger {
    std::size_t at = 0;
    std::size_t size = 0;
};

// Reads a length at der[pos]: short form, or long form of any width with
// leading zero bytes. False when it runs past the end or cannot be held.
bool LaxLength(std::span<const std::uint8_t> der, std::size_t& pos, std::size_t& length) {
    if (pos == der.size()) return false;
    std::size_t first = der[pos++];
    if ((first & 0x80) == 0) {
        length = first;
        return true;
    }
    std::size_t width = first - 0x80;
    if (width > der.size() - pos) return false;
    while (width > 0 && der[pos] == 0) {
        ++pos;
        --width;
    }
    if (width >= sizeof(std::size_t)) return false;
    length = 0;
    for (; width > 0; --width) {
        length = (length << 8) | der[pos++];
    }
    return true;
}

bool LaxIntegerAt(std::span<const std::uint8_t> der, std::size_t& pos, LaxInteger& out) {
    if (pos == der.size() || der[pos] != kInteger) return false;
    ++pos;
    std::size_t length = 0;
    if (!LaxLength(der, pos, length) || length > der.size() - pos) return false;
    out = {pos, length};
    pos += length;
    return true;
}

// The integer as 32 bytes; false when it does not fit.
bool To32(std::span<const std::uint8_t> der, LaxInteger v, std::array<std::uint8_t, 32>& out) {
    while (v.size > 0 && der[v.at] == 0) {
        ++v.at;
        --v.size;
    }
    if (v.size > 32) return false;
    out.fill(0);
    std::copy_n(der.begin() + static_cast<std::ptrdiff_t>(v.at), v.size,
                out.begin() + static_cast<std::ptrdiff_t>(32 - v.size));
    return true;
}

}  // namespace

bool BelowLimit(std::span<const std::uint8_t> v, const std::array<std::uint8_t, 32>& limit) {
    return std::lexicographical_compare(v.begin(), v.end(), limit.begin(), limit.end());
}

bool IsStrictDerSignature(std::span<const std::uint8_t> sig) {
    // 0x30 len 0x02 lenR R 0x02 lenS S hashtype, with R and S of 1..33 bytes.
    const std::size_t size = sig.size();
    if (size < 9 || size > 73) return false;
    if (sig[0] != kSequence || sig[1] != size - 3) return false;
    const std::size_t len_r = sig[3];
    if (5 + len_r >= size) return false;
    const std::size_t len_s = sig[5 + len_r];
    if (len_r + len_s + 7 != size) return false;
    // Each integer: tagged, not empty, not negative, no zero byte in front
    // unless the next byte's top bit needs it.
    const auto integer_ok = [&](std::size_t tag, std::size_t len) {
        const std::size_t at = tag + 2;
        return sig[tag] == kInteger && len != 0 && (sig[at] & 0x80) == 0 &&
               !(len > 1 && sig[at] == 0 && (sig[at + 1] & 0x80) == 0);
    };
    return integer_ok(2, len_r) && integer_ok(4 + len_r, len_s);
}

bool ParseLaxDer(std::span<const std::uint8_t> der, EcdsaRS& out) {
    std::size_t pos = 0;
    if (pos == der.size() || der[pos] != kSequence) return false;
    ++pos;
    // The sequence length is skipped over, never checked.
    if (pos == der.size()) return false;
    const std::size_t first = der[pos++];
    if ((first & 0x80) != 0) {
        if (first - 0x80 > der.size() - pos) return false;
        pos += first - 0x80;
    }
    LaxInteger r, s;
    if (!LaxIntegerAt(der, pos, r) || !LaxIntegerAt(der, pos, s)) return false;
    if (!To32(der, r, out.r) || !To32(der, s, out.s) || !BelowLimit(out.r, kGroupOrder) ||
        !BelowLimit(out.s, kGroupOrder)) {
        out = {};
    }
    return true;
}

bool HasLowS(std::span<const std::uint8_t> der) {
    EcdsaRS rs;
    return ParseLaxDer(der, rs) && BelowLimit(rs.s, kHalfOrderPlusOne);
}

}  // namespace velqor::btc
