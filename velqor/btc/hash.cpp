#include "velqor/btc/hash.h"

#include <algorithm>
#include <string_view>

#include "velqor/platform/ripemd160.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

// The text that prefixes every signed message, ending in one line feed.
constexpr std::string_view kMessageMagic = "Bitcoin Signed Message:\n";

void AppendLittleEndian(Bytes& sink, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        sink.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

void ShaHash(std::span<const std::uint8_t> b, std::span<std::uint8_t> out) {
    // Both digests are complete before out is written, so out may overlap b.
    const auto first = platform::Sha256::Digest(b);
    const auto second = platform::Sha256::Digest(first);
    const std::size_t n = std::min(out.size(), second.size());
    std::copy_n(second.begin(), n, out.begin());
}

std::array<std::uint8_t, 32> Sha2Sum(std::span<const std::uint8_t> b) {
    std::array<std::uint8_t, 32> out{};
    ShaHash(b, out);
    return out;
}

void RimpHash(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    const auto h = platform::Ripemd160(platform::Sha256::Digest(in));
    const std::size_t n = std::min(out.size(), h.size());
    std::copy_n(h.begin(), n, out.begin());
}

void WriteVlen(Bytes& sink, std::uint64_t value) {
    if (value < 0xfd) {
        sink.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xffff) {
        sink.push_back(0xfd);
        AppendLittleEndian(sink, value, 2);
    } else if (value <= 0xffffffff) {
        sink.push_back(0xfe);
        AppendLittleEndian(sink, value, 4);
    } else {
        sink.push_back(0xff);
        AppendLittleEndian(sink, value, 8);
    }
}

void HashFromMessage(std::span<const std::uint8_t> msg, std::span<std::uint8_t> out) {
    Bytes buf;
    buf.reserve(1 + kMessageMagic.size() + 9 + msg.size());
    WriteVlen(buf, kMessageMagic.size());
    buf.insert(buf.end(), kMessageMagic.begin(), kMessageMagic.end());
    WriteVlen(buf, msg.size());
    buf.insert(buf.end(), msg.begin(), msg.end());
    ShaHash(buf, out);
}

}  // namespace velqor::btc
