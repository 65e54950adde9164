#include "velqor/secp256k1/sig.h"

#include <cstddef>
#include <cstdint>

namespace velqor::secp256k1 {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;
// SEQUENCE tag and length, plus the tag and length byte of each INTEGER.
constexpr std::size_t kDerOverhead = 6;
// Both lengths are single bytes (short form only).
constexpr std::size_t kMaxDerLength = 0xFF;

// Minimal DER INTEGER content of a non-negative value: big-endian, with a
// 0x00 in front when the top bit would otherwise read as a sign. Zero is the
// single byte 0x00.
velqor::Bytes der_integer(const Number& v) {
    velqor::Bytes b = v.Bytes();
    if (b.empty() || b[0] >= 0x80) {
        b.insert(b.begin(), 0x00);
    }
    return b;
}

}  // namespace

int Signature::ParseBytes(std::span<const std::uint8_t> sig) {
    const std::size_t len = sig.size();
    // Room for the SEQUENCE header, R's tag and length, and one byte of R.
    if (len < 5) return -1;
    if (sig[0] != kSequenceTag) return -1;
    const std::size_t len_r = sig[3];
    // An INTEGER has at least one content byte.
    if (len_r == 0) return -1;
    // The byte that holds lenS must exist.
    if (len_r + 5 >= len) return -1;
    if (sig[len_r + 4] != kIntegerTag) return -1;
    const std::size_t len_s = sig[len_r + 5];
    if (len_s == 0) return -1;
    // The SEQUENCE length must agree with the two INTEGERs (short form only, so
    // a sum above 255 never matches).
    if (sig[1] != len_r + len_s + 4) return -1;
    const std::size_t total = len_r + len_s + kDerOverhead;
    // Bytes after the encoding are allowed; missing ones are not.
    if (total > len) return -1;
    if (sig[2] != kIntegerTag) return -1;

    R.SetBytes(sig.subspan(4, len_r));
    S.SetBytes(sig.subspan(len_r + 6, len_s));
    return static_cast<int>(total);
}

velqor::Bytes Signature::Bytes() const {
    const velqor::Bytes r = der_integer(R);
    const velqor::Bytes s = der_integer(S);
    const std::size_t total = r.size() + s.size() + kDerOverhead;
    // The one-byte SEQUENCE length cannot describe more; a wrapped length byte
    // would be a corrupt encoding.
    if (total - 2 > kMaxDerLength) return {};

    velqor::Bytes out;
    out.reserve(total);
    out.push_back(kSequenceTag);
    out.push_back(static_cast<std::uint8_t>(total - 2));
    out.push_back(kIntegerTag);
    out.push_back(static_cast<std::uint8_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(kIntegerTag);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace velqor::secp256k1
