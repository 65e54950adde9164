#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velqor/btc/key.h"
#include "velqor/result.h"
#include "velqor/secp256k1/sig.h"

namespace velqor::btc {

// The 65-byte compact message signature: a header byte, then R and S as
// 32-byte big-endian fields. The header names the kind of the signer's key and
// the recovery id 0..3 that rebuilds it from R and S.
inline constexpr std::size_t kCompactSignatureSize = 65;
inline constexpr std::size_t kCompactScalarSize = 32;
inline constexpr std::uint8_t kCompactHeaderBase = 27;
inline constexpr int kMaxRecoveryId = 3;
// Each kind owns one header per recovery id, in a run of its own.
inline constexpr int kHeadersPerKind = kMaxRecoveryId + 1;

static_assert(kCompactSignatureSize == 1 + 2 * kCompactScalarSize);

// What a header says about the signer's key besides the recovery id. Kinds are
// numbered in header order: kind k owns the headers 27 + 4k .. 30 + 4k, so a
// new kind goes at the end and the earlier headers keep their meaning.
enum class CompactKeyKind : std::uint8_t {
    Uncompressed = 0,  // 27..30: the address of the 65-byte public key
    Compressed = 1,    // 31..34: the address of the 33-byte public key
    // BIP-137's kinds, both of the 33-byte key:
    NestedSegwit = 2,  // 35..38: its P2SH-P2WPKH address
    NativeSegwit = 3,  // 39..42: its P2WPKH address
};
// The last kind of the classic format; its messages carry headers 27..34 only.
inline constexpr CompactKeyKind kLastClassicKind = CompactKeyKind::Compressed;
// The last kind of all.
inline constexpr CompactKeyKind kLastKind = CompactKeyKind::NativeSegwit;

// The key kind and recovery id that a header byte names.
struct CompactHeader {
    CompactKeyKind kind = CompactKeyKind::Uncompressed;
    int recid = 0;  // 0..kMaxRecoveryId
};

// requires nothing; gives the classic kind of a key in that form.
constexpr CompactKeyKind ClassicKind(bool compressed) {
    return compressed ? CompactKeyKind::Compressed : CompactKeyKind::Uncompressed;
}

// requires nothing; gives true when the kind's key is serialised in its 33-byte form.
constexpr bool IsCompressedKind(CompactKeyKind kind) {
    return kind != CompactKeyKind::Uncompressed;
}

// requires recid in 0..kMaxRecoveryId; gives the header byte of kind and recid.
constexpr std::uint8_t EncodeCompactHeader(CompactKeyKind kind, int recid) {
    return static_cast<std::uint8_t>(kCompactHeaderBase + kHeadersPerKind * static_cast<int>(kind) +
                                     recid);
}

// requires nothing; gives the kind and recovery id of nv when its kind is at
// most last, empty for any other byte.
[[nodiscard]] constexpr std::optional<CompactHeader> DecodeCompactHeader(std::uint8_t nv,
                                                                         CompactKeyKind last) {
    if (nv < kCompactHeaderBase) return std::nullopt;
    const int offset = nv - kCompactHeaderBase;
    const int kind = offset / kHeadersPerKind;
    if (kind > static_cast<int>(last)) return std::nullopt;
    return CompactHeader{static_cast<CompactKeyKind>(kind), offset % kHeadersPerKind};
}

inline constexpr std::uint8_t kCompactHeaderMin =
    EncodeCompactHeader(CompactKeyKind::Uncompressed, 0);
inline constexpr std::uint8_t kCompactHeaderMax =
    EncodeCompactHeader(kLastClassicKind, kMaxRecoveryId);
static_assert(kCompactHeaderMin == 27 && kCompactHeaderMax == 34);
static_assert(EncodeCompactHeader(CompactKeyKind::Compressed, 0) == 31);
static_assert(!DecodeCompactHeader(kCompactHeaderMin - 1, kLastClassicKind));
static_assert(!DecodeCompactHeader(kCompactHeaderMax + 1, kLastClassicKind));
static_assert(DecodeCompactHeader(33, kLastClassicKind)->kind == CompactKeyKind::Compressed &&
              DecodeCompactHeader(33, kLastClassicKind)->recid == 2);
static_assert(EncodeCompactHeader(CompactKeyKind::NestedSegwit, 0) == 35);
static_assert(EncodeCompactHeader(kLastKind, kMaxRecoveryId) == 42);

using CompactBytes = std::array<std::uint8_t, kCompactSignatureSize>;

// requires 0 <= R, S < 2^256 (else the fatal stop "buffer too small"); gives
// nv, then R and S left-padded with zeros in their 32-byte fields.
CompactBytes EncodeCompactSignature(std::uint8_t nv, const secp256k1::Signature& rs);

// The fields of 65 compact bytes.
struct CompactSignature {
    std::uint8_t nv = 0;
    btc::Signature sig;
};

// requires nothing; gives the header byte and R and S read as unsigned
// big-endian integers, without a range test, and HashType 0.
[[nodiscard]] CompactSignature DecodeCompactSignature(
    std::span<const std::uint8_t, kCompactSignatureSize> raw);

// requires what EncodeCompactSignature requires; gives the padded standard
// Base64 text of its bytes (88 characters).
std::string EncodeMessageSignature(std::uint8_t nv, const secp256k1::Signature& rs);

// A parsed message signature. A header byte outside the accepted kinds still
// comes with nv and sig, together with the error "nv out of range"; on the
// other errors nv is 0 and sig is empty.
struct MessageSignature {
    std::uint8_t nv = 0;
    std::optional<btc::Signature> sig;
    std::optional<Error> err;
    CompactHeader header;  // what nv names; meaningful when ok()

    bool ok() const { return !err.has_value(); }
};

// requires nothing; gives the signature of a Base64 text (CR and LF skipped)
// whose header names a kind up to last, or the error of the first check that
// fails: the Base64 decoder's, "The decoded signature is not 65 bytes long",
// "nv out of range".
[[nodiscard]] MessageSignature ParseMessageSignature(std::string_view encsig,
                                                     CompactKeyKind last = kLastClassicKind);
// The same checks on bytes already decoded from Base64.
[[nodiscard]] MessageSignature ParseCompactSignature(std::span<const std::uint8_t> raw,
                                                     CompactKeyKind last = kLastClassicKind);

}  // namespace velqor::btc
