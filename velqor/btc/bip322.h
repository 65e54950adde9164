#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velqor/btc/tx.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::btc {

// The generic signed-message format: a message is signed by spending a
// virtual output that commits to it (to_spend) in a virtual transaction
// (to_sign) that can never be mined. Here: the two transactions, the
// encodings of a signature and the checks of to_sign's fields.

// The tagged hash of the message, tag "BIP0322-signed-message".
[[nodiscard]] Hash256 MessageHash(std::span<const std::uint8_t> message);

// to_spend: version 0, lock time 0, one input spending the null outpoint
// (index 0xFFFFFFFF) with sequence 0 and script OP_0 <message hash>, one
// output of value 0 paying script_pubkey.
[[nodiscard]] Transaction ToSpend(std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> script_pubkey);

// The fields of to_sign a signer may choose (the full format only): its
// version, its lock time ("valid at time T") and its input's sequence ("and
// age S").
struct ToSignFields {
    std::uint32_t version = 0;
    std::uint32_t lock_time = 0;
    std::uint32_t sequence = 0;
};

// to_sign: one input spending to_spend:0 with the given script and witness,
// one output of value 0 with OP_RETURN; version, lock time and sequence from
// fields (all 0 by default).
[[nodiscard]] Transaction ToSign(const Transaction& to_spend, Bytes script_sig, Witness witness,
                                 const ToSignFields& fields = {});

// The versions of to_sign this library knows; others are reserved for
// upgrades.
[[nodiscard]] constexpr bool KnownToSignVersion(std::uint32_t version) {
    return version == 0 || version == 2;
}

// The three prefixes of 2.0.0's signatures, before their Base64.
enum class Bip322Prefix { Simple, Full, ProofOfFunds };
inline constexpr std::string_view kSimplePrefix = "smp";
inline constexpr std::string_view kFullPrefix = "ful";
inline constexpr std::string_view kProofOfFundsPrefix = "pof";

// The prefix a signature text starts with, and the rest after it; none for a
// text without one (the pre-2.0 forms and the compact signature: a prefix is
// never the start of their Base64).
struct PrefixedText {
    std::optional<Bip322Prefix> prefix;
    std::string_view base64;
};
[[nodiscard]] PrefixedText SplitPrefix(std::string_view signature);

// The simple form of a signature: Base64 of the witness stack, after "smp"
// when prefixed.
[[nodiscard]] std::string EncodeSimple(const Witness& witness, bool prefixed = false);
// The full form: Base64 of the whole to_sign transaction, after "ful" when
// prefixed.
[[nodiscard]] std::string EncodeFull(const Transaction& to_sign, bool prefixed = false);
// The unprefixed forms back.
[[nodiscard]] Result<Witness> DecodeSimple(std::string_view text);
[[nodiscard]] Result<Transaction> DecodeFull(std::string_view text);

}  // namespace velqor::btc
