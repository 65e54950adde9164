#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velqor/btc/tx.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

// Finalized PSBTs (BIP-174, version 0), as far as a BIP-322 proof of funds
// needs them: the unsigned transaction, each input's witness or non-witness
// UTXO and its final scriptSig and witness, and the signed-message field.
namespace velqor::btc {

// A PSBT larger than this is refused before any of it is read: a proof of
// funds holds a handful of inputs, and each non-witness UTXO is a whole
// previous transaction.
inline constexpr std::size_t kMaxPsbtSize = 1'000'000;

struct PsbtInput {
    std::optional<TxOut> witness_utxo;
    std::optional<Transaction> non_witness_utxo;
    std::optional<Bytes> final_script_sig;
    std::optional<Witness> final_script_witness;
};

struct Psbt {
    // Inputs without scripts or witnesses, as BIP-174 requires.
    Transaction unsigned_tx;
    // PSBT_GLOBAL_GENERIC_SIGNED_MESSAGE (0x09), the message of BIP-322.
    std::optional<Bytes> message;
    // One per input of the unsigned transaction.
    std::vector<PsbtInput> inputs;

    // The transaction with the final scriptSigs and witnesses in place.
    [[nodiscard]] Transaction Finalized() const;
    // The output input i spends: its witness UTXO, or the output of its
    // non-witness UTXO, or (BIP-322 lets a signer leave it out) of the
    // non-witness UTXO of an earlier input spending the same transaction.
    // A non-witness UTXO must agree with a witness UTXO given beside it.
    // Errors start with "Malformed PSBT: ".
    [[nodiscard]] Result<TxOut> SpentOutput(std::size_t i) const;
    // SpentOutput of every input, in order; the first error.
    [[nodiscard]] Result<std::vector<TxOut>> SpentOutputs() const;
};

// Reads a binary PSBT: magic, the global map with the unsigned transaction,
// one map per input and per output; all of data. Keys are unique in a map;
// a non-witness UTXO is the transaction its input spends (by txid);
// the fields read here have a one-byte key; fields of other types are
// skipped, as are the output maps. Errors start with "Malformed PSBT: "
// (a transaction field's own reader's text follows).
[[nodiscard]] Result<Psbt> ParsePsbt(std::span<const std::uint8_t> data);

}  // namespace velqor::btc
