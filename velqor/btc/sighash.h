#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/btc/tx.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::btc {

// The messages a transaction signature commits to, one function per scheme.

// Signature-hash types; the ANYONECANPAY flag is added to one of the others.
inline constexpr std::uint8_t SIGHASH_DEFAULT = 0x00;  // Taproot only: ALL, without a byte
inline constexpr std::uint8_t SIGHASH_ALL = 0x01;
inline constexpr std::uint8_t SIGHASH_NONE = 0x02;
inline constexpr std::uint8_t SIGHASH_SINGLE = 0x03;
inline constexpr std::uint8_t SIGHASH_ANYONECANPAY = 0x80;

// The SHA-256 of the parts of a transaction that every input's version 0 and
// Taproot signature hashes share (the version 0 hashes take them once more),
// made once per transaction so that a script with many signatures does not
// hash the transaction again for each. spent may be empty: amounts and
// scripts are then left zero, and a Taproot hash must not use them.
struct TxDigests {
    Hash256 prevouts{}, sequences{}, outputs{}, amounts{}, scripts{};
};
[[nodiscard]] TxDigests DigestTransaction(const Transaction& tx, std::span<const TxOut> spent);

// The signature hash of a legacy (non-witness) spend of input `input`, as
// consensus defines it: script_code is the script from the last executed
// OP_CODESEPARATOR on, with the signature already deleted from it by the
// caller; the OP_CODESEPARATORs still in it are left out of the hash here.
// hash_type is the signature's last byte widened by the caller, or the 32-bit
// value as serialised; its low five bits pick NONE (2), SINGLE (3) or else
// ALL, 0x80 adds ANYONECANPAY. SINGLE without an output at the input's
// position gives the value 1 (byte 0 set), which consensus signs as is.
[[nodiscard]] Result<Hash256> LegacySighash(const Transaction& tx, std::size_t input,
                                            std::span<const std::uint8_t> script_code,
                                            std::int32_t hash_type);
// The signature hash of a version 0 witness spend of input `input` (BIP-143):
// script_code is the script the spend runs (for a key hash, the P2PKH script
// of that hash), amount the value of the output spent. Every hash type is
// hashed as consensus does.
// digests, when given, is DigestSegwitV0 of tx.
struct SegwitV0Digests;
[[nodiscard]] Result<Hash256> SegwitV0Sighash(const Transaction& tx, std::size_t input,
                                              std::span<const std::uint8_t> script_code,
                                              std::uint64_t amount, std::uint32_t hash_type,
                                              const SegwitV0Digests* digests = nullptr);
// The parts of a transaction that BIP-143 hashes twice, hashed the second
// time: made once per transaction, so that each further signature of a
// multisig script hashes only its own preimage.
struct SegwitV0Digests {
    Hash256 prevouts{}, sequences{}, outputs{};
};
[[nodiscard]] SegwitV0Digests DigestSegwitV0(const Transaction& tx);
// What a Taproot signature commits to beyond the transaction and the outputs
// spent: the annex (SHA-256 of it with its length in front) when the witness
// has one, and for a script-path spend the leaf's hash and the position of
// the last executed OP_CODESEPARATOR (opcodes counted from 0; all bits set
// when none ran).
struct TaprootSpend {
    std::optional<Hash256> annex_hash;
    std::optional<Hash256> leaf_hash;
    std::uint32_t codeseparator_pos = 0xffffffff;
};

// The signature hash of a Taproot spend of input `input` (BIP-341, with the
// script-path extension of BIP-342); spent holds the output each input
// spends, in order. Refuses hash types outside 0x00-0x03 and 0x81-0x83, and
// SIGHASH_SINGLE without an output at the input's position.
// digests, when given, is DigestTransaction of tx and spent.
[[nodiscard]] Result<Hash256> TaprootSighash(const Transaction& tx, std::size_t input,
                                             std::span<const TxOut> spent, std::uint8_t hash_type,
                                             const TaprootSpend& spend,
                                             const TxDigests* digests = nullptr);
// The same for a key-path spend without annex.
[[nodiscard]] Result<Hash256> TaprootKeySighash(const Transaction& tx, std::size_t input,
                                                std::span<const TxOut> spent,
                                                std::uint8_t hash_type);

}  // namespace velqor::btc
