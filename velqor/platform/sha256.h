#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace velqor::platform {

// Incremental SHA-256: feed bytes, take the digest of everything fed so far
// without ending the computation, reset.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Write(std::span<const std::uint8_t> data);
    std::array<std::uint8_t, 32> Sum() const;
    // The same digest into out[0..31] (out.size() >= 32, else stops), for
    // callers that keep it in a buffer of their own.
    void Sum(std::span<std::uint8_t> out) const;
    // The digest into out[0..31], ending the computation without the copy
    // that Sum makes; Reset before writing again.
    void Finish(std::span<std::uint8_t> out);
    void Reset();

    // One-shot digest.
    static std::array<std::uint8_t, 32> Digest(std::span<const std::uint8_t> data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// HMAC-SHA-256 (RFC 2104) with a key of at most 64 bytes (longer keys stop:
// no caller has one). The padded key is wiped when the computation is
// released, and the key is only copied and XORed, never branched on, so that
// a secret key (RFC 6979's) keeps signing in constant time.
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const std::uint8_t> key);
    ~HmacSha256();
    // Starts a new MAC under key, reusing this computation's state.
    void Rekey(std::span<const std::uint8_t> key);
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    void Write(std::span<const std::uint8_t> data);
    // The MAC of everything written, into out[0..31] (out.size() >= 32, else
    // stops); the computation ends there.
    void Sum(std::span<std::uint8_t> out);

private:
    static constexpr std::size_t kBlockSize = 64;
    std::array<std::uint8_t, kBlockSize> outer_key_{};
    Sha256 inner_;
    Sha256 outer_;
};

// A tag of BIP-340's tagged hashes, SHA-256(tag || tag || data): the tag's
// digest, computed once where the tag is defined.
struct HashTag {
    explicit HashTag(std::string_view name);
    std::array<std::uint8_t, 32> digest;
};

// The tagged hash of the parts joined, without joining them.
[[nodiscard]] std::array<std::uint8_t, 32> TaggedHash(
    const HashTag& tag, std::initializer_list<std::span<const std::uint8_t>> parts);
[[nodiscard]] std::array<std::uint8_t, 32> TaggedHash(std::string_view tag,
                                                      std::span<const std::uint8_t> data);

}  // namespace velqor::platform
