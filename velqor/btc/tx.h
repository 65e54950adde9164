#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::btc {

// The transaction model: inputs, outputs and witnesses, their consensus
// serialisation both ways, and the pieces of it that signature hashes reuse.

using Hash256 = std::array<std::uint8_t, 32>;
// A witness stack, bottom item first.
using Witness = std::vector<Bytes>;

struct OutPoint {
    Hash256 txid{};  // in the byte order of the serialisation
    std::uint32_t index = 0;
};

struct TxIn {
    OutPoint prevout;
    Bytes script_sig;
    std::uint32_t sequence = 0;
    Witness witness;
};

struct TxOut {
    std::uint64_t value = 0;
    Bytes script_pubkey;
};

struct Transaction {
    std::uint32_t version = 0;
    std::vector<TxIn> inputs;
    std::vector<TxOut> outputs;
    std::uint32_t lock_time = 0;

    // Some input has a non-empty witness stack.
    [[nodiscard]] bool HasWitness() const;
    // The form with marker, flag and witnesses when HasWitness, else the
    // legacy form.
    [[nodiscard]] Bytes Serialize() const;
    [[nodiscard]] Bytes SerializeWithoutWitness() const;
    // Double SHA-256 of the legacy form, in serialisation byte order (a txid
    // is usually printed reversed).
    [[nodiscard]] Hash256 Txid() const;
};

// Reads exactly one transaction in either form, all of data: a parsed
// transaction serialises back to the same bytes. Counts and lengths are
// minimal CompactSize values bounded by what is left; at least one input; the
// witness form has flag 1 and some non-empty witness. Consensus bounds the
// rest: the size and weight of a block (checked before reading) and
// kMaxWitnessItems per witness (see limits.h). Memory grows with the items
// read, never with a count. Errors start with "Malformed transaction: ".
[[nodiscard]] Result<Transaction> ParseTransaction(std::span<const std::uint8_t> data);

// The witness encoding of a stack: item count, then each item with its length.
[[nodiscard]] Bytes SerializeWitness(const Witness& witness);
// Reads exactly one stack of at most kMaxWitnessItems items, all of data;
// errors start with "Malformed witness: ".
[[nodiscard]] Result<Witness> ParseWitness(std::span<const std::uint8_t> data);

// Serialisation pieces, appended to out: a little-endian integer of `bytes`
// bytes, a length-prefixed byte string, an outpoint, an output.
void PutLE(Bytes& out, std::uint64_t v, int bytes);
void PutBytes(Bytes& out, std::span<const std::uint8_t> b);
void PutVarBytes(Bytes& out, std::span<const std::uint8_t> b);
void PutOutPoint(Bytes& out, const OutPoint& p);
void PutOutput(Bytes& out, const TxOut& o);

}  // namespace velqor::btc
