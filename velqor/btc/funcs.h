#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velqor/btc/key.h"
#include "velqor/result.h"

namespace velqor::btc {

// The 65-byte compact signature: header byte, then R and S as 32-byte
// big-endian fields. The header is kCompactHeaderBase + recovery id, plus
// kCompressedHeaderOffset when the signer's key is in its 33-byte form.
inline constexpr std::size_t kCompactSignatureSize = 65;
inline constexpr std::size_t kCompactScalarSize = 32;
inline constexpr std::uint8_t kCompactHeaderBase = 27;
inline constexpr std::uint8_t kCompressedHeaderOffset = 4;
inline constexpr int kMaxRecoveryId = 3;
inline constexpr std::uint8_t kCompactHeaderMin = kCompactHeaderBase;
inline constexpr std::uint8_t kCompactHeaderMax =
    kCompactHeaderBase + kCompressedHeaderOffset + kMaxRecoveryId;

static_assert(kCompactSignatureSize == 1 + 2 * kCompactScalarSize);
// The four recovery ids of one key form fit below the other form's base, so a
// header byte names exactly one (form, id) pair.
static_assert(kMaxRecoveryId + 1 == kCompressedHeaderOffset);
static_assert(kCompactHeaderMin == 27 && kCompactHeaderMax == 34);

// A parsed compact signature. A header byte outside 27..34 still comes with
// nv and sig, together with the error "nv out of range"; on the other errors
// nv is 0 and sig is empty.
struct MessageSignature {
    std::uint8_t nv = 0;
    std::optional<btc::Signature> sig;
    std::optional<Error> err;

    bool ok() const { return !err.has_value(); }
};

// Decodes the Base64 text of a compact signature (CR and LF skipped).
MessageSignature ParseMessageSignature(std::string_view encsig);

}  // namespace velqor::btc
