#pragma once

// Line-format predicates for the printed forms of keys and signatures.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace velqor::test::formats {

inline constexpr std::string_view kBase58 =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kLowerHex = "0123456789abcdef";

// Every character of s is in alphabet.
inline bool AllIn(std::string_view s, std::string_view alphabet) {
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// "[" count decimal byte values without leading zeros, one space apart, "]".
inline bool IsByteList(std::string_view line, std::size_t count) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    line = line.substr(1, line.size() - 2);
    std::size_t values = 0;
    while (true) {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view v = line.substr(0, end);
        if (v.empty() || v.size() > 3 || !AllIn(v, "0123456789")) return false;
        if (v.size() > 1 && v[0] == '0') return false;
        unsigned n = 0;
        for (char c : v) n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 255) return false;
        ++values;
        if (end == line.size()) break;
        line.remove_prefix(end + 1);
    }
    return values == count;
}

// A SEC 1 public key in lowercase hexadecimal.
inline bool IsPublicKeyHex(std::string_view s, bool compressed) {
    if (compressed) {
        return s.size() == 66 && (s.substr(0, 2) == "02" || s.substr(0, 2) == "03") &&
               AllIn(s, kLowerHex);
    }
    return s.size() == 130 && s.substr(0, 2) == "04" && AllIn(s, kLowerHex);
}

// The Base64 text of a 65-byte compact signature.
inline bool IsCompactSignatureText(std::string_view s) {
    return s.size() == 88 && s.back() == '=' && AllIn(s.substr(0, 87), kBase64);
}

}  // namespace velqor::test::formats
