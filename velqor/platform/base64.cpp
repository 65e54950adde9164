#include "velqor/platform/base64.h"

#include <array>
#include <cstddef>

namespace velqor::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (std::size_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

std::size_t SkipLineBreaks(std::string_view text, std::size_t i) {
    while (i < text.size() && IsLineBreak(text[i])) {
        ++i;
    }
    return i;
}

Error Illegal(std::size_t offset) {
    return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                                std::uint32_t{data[i + 2]};
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::size_t i = 0;
    while (true) {
        // One group of four characters; line breaks inside it are skipped.
        i = SkipLineBreaks(text, i);
        if (i == text.size()) {
            return out;
        }
        const std::size_t group_start = i;
        std::array<std::uint32_t, 4> v{};
        std::size_t n = 0;  // characters of the alphabet in this group
        bool padded = false;
        while (n < 4) {
            i = SkipLineBreaks(text, i);
            if (i == text.size()) {
                // The text ends inside the group.
                return Illegal(group_start);
            }
            const auto c = static_cast<unsigned char>(text[i]);
            if (kDecode[c] != kInvalid) {
                v[n++] = kDecode[c];
                ++i;
                continue;
            }
            if (c != '=') {
                return Illegal(i);
            }
            // Padding may only fill the last one or two places of a group.
            if (n < 2) {
                return Illegal(i);
            }
            const std::size_t pad_at = i;
            ++i;
            if (n == 2) {
                // A single "=" after two characters must be followed by a second.
                i = SkipLineBreaks(text, i);
                if (i == text.size()) {
                    return Illegal(group_start);
                }
                if (text[i] != '=') {
                    return Illegal(pad_at);
                }
                ++i;
            }
            padded = true;
            break;
        }
        // The low bits of the last character are dropped whatever they hold.
        const std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (n >= 3) {
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
        if (n == 4) {
            out.push_back(static_cast<std::uint8_t>(bits));
        }
        if (padded) {
            // Nothing but line breaks may follow the padding.
            i = SkipLineBreaks(text, i);
            if (i != text.size()) {
                return Illegal(i);
            }
            return out;
        }
    }
}

}  // namespace velqor::platform
