#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/btc/tx.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::btc {

// The generic signed-message format: a message is signed by spending a
// virtual output that commits to it (to_spend) in a virtual transaction
// (to_sign) that can never be mined. Here: the two transactions and the
// encodings of a signature.

// The tagged hash of the message, tag "BIP0322-signed-message".
[[nodiscard]] Hash256 MessageHash(std::span<const std::uint8_t> message);

// to_spend: version 0, lock time 0, one input spending the null outpoint
// (index 0xFFFFFFFF) with sequence 0 and script OP_0 <message hash>, one
// output of value 0 paying script_pubkey.
[[nodiscard]] Transaction ToSpend(std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> script_pubkey);
// to_sign: version 0, lock time 0, one input spending to_spend:0 with sequence
// 0 and the given script and witness, one output of value 0 with OP_RETURN.
[[nodiscard]] Transaction ToSign(const Transaction& to_spend, Bytes script_sig, Witness witness);
// Refuses a transaction that is not a to_sign of to_spend as defined above,
// whatever its script and witness: other versions, lock times, sequences,
// outpoints, further inputs (proofs of funds) or outputs. Errors start with
// "Unsupported BIP-322 transaction: ".
[[nodiscard]] Result<void> CheckToSign(const Transaction& tx, const Transaction& to_spend);

// The simple form of a signature: Base64 of the witness stack.
[[nodiscard]] std::string EncodeSimple(const Witness& witness);
[[nodiscard]] Result<Witness> DecodeSimple(std::string_view text);
// The full form: Base64 of the whole to_sign transaction.
[[nodiscard]] std::string EncodeFull(const Transaction& to_sign);
[[nodiscard]] Result<Transaction> DecodeFull(std::string_view text);

}  // namespace velqor::btc
