/*
 * Turns the bytes of a PSBT into a Psbt and works out which outputs its inputs spend. ParsePsbt
 * reads the maps in order from one ByteReader, the global map first, because the unsigned
 * transaction in it tells how many input and output maps follow. ReadMap splits a map into fields
 * and Is picks them out by type. SpentOutput and SpentOutputs differ only in how they look up the
 * previous transaction and share OutputOf, so they agree on every input.
 */
#include "velqor/btc/psbt.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "velqor/btc/byte_reader.h"

namespace velqor::btc {

namespace {

constexpr std::uint8_t kMagic[] = {'p', 's', 'b', 't', 0xff};

// Key types (the first byte of a key).
constexpr std::uint8_t kGlobalUnsignedTx = 0x00;
constexpr std::uint8_t kGlobalSignedMessage = 0x09;
constexpr std::uint8_t kGlobalVersion = 0xfb;
constexpr std::uint8_t kInNonWitnessUtxo = 0x00;
constexpr std::uint8_t kInWitnessUtxo = 0x01;
constexpr std::uint8_t kInFinalScriptSig = 0x07;
constexpr std::uint8_t kInFinalScriptWitness = 0x08;

Error Malformed(const std::string& why) {
    return Error("Malformed PSBT: " + why);
}

// The key is never empty, since ReadMap ends the map at an empty one; Is reads key[0] on the
// strength of that.
struct Field {
    Bytes key;  // type byte first
    Bytes value;
};

// One map: its fields up to the 0x00 that ends it. A key may appear once.
Result<std::vector<Field>> ReadMap(ByteReader& r) {
    std::vector<Field> fields;
    std::set<Bytes> seen;
    while (true) {
        Bytes key = r.VarBytes();
        // Asked before the empty test, so that a failed read cannot pass for the end of the map.
        if (r.failed()) return Malformed(r.fault());
        if (key.empty()) return fields;
        Bytes value = r.VarBytes();
        if (r.failed()) return Malformed(r.fault());
        // The whole key counts, type and key data together, so several fields of one type may
        // stand side by side if their key data differs. The set takes a copy, as the key is moved
        // into the field afterwards.
        if (!seen.insert(key).second) return Malformed("duplicate key");
        fields.push_back({std::move(key), std::move(value)});
    }
}

// Whether the field is of the type and, as every type read here, has no key
// data; a field of the type with key data is malformed.
Result<bool> Is(const Field& f, std::uint8_t type) {
    if (f.key[0] != type) return false;
    // For type 0x01 the key 01 gives true, 01 ab an error and 02 ab false.
    if (f.key.size() != 1) return Malformed("key data where the type has none");
    return true;
}

// The field is one serialized output: an 8-byte little-endian amount, then the script with its
// length in front, and nothing after it.
Result<TxOut> ReadTxOut(std::span<const std::uint8_t> value) {
    ByteReader r(value);
    TxOut out;
    out.value = r.LE(8);
    out.script_pubkey = r.VarBytes();
    // Looked at only after a good read, so that an earlier fault keeps its own text; both kinds
    // then leave through the one error line below.
    if (!r.failed() && r.left() != 0) r.Fail("bytes after the output");
    if (r.failed()) return Malformed(std::string("witness UTXO ") + r.fault());
    return out;
}

// Fields may come in any order, and one that is absent leaves its optional empty. A missing UTXO
// is therefore no error here; OutputOf reports it when the output is asked for.
Result<void> ReadInput(const std::vector<Field>& fields, PsbtInput& in) {
    for (const Field& f : fields) {
        Result<bool> is = Is(f, kInNonWitnessUtxo);
        // The result holds an error or a yes or no, so each type takes two tests: !is for a
        // malformed field, *is for a match.
        if (!is) return is.error();
        if (*is) {
            auto tx = ParseTransaction(f.value);
            if (!tx) return Malformed("non-witness UTXO: " + tx.error().message());
            in.non_witness_utxo = std::move(*tx);
            continue;
        }
        if (!(is = Is(f, kInWitnessUtxo))) return is.error();
        if (*is) {
            auto out = ReadTxOut(f.value);
            if (!out) return out.error();
            in.witness_utxo = std::move(*out);
            continue;
        }
        if (!(is = Is(f, kInFinalScriptSig))) return is.error();
        if (*is) {
            in.final_script_sig = f.value;
            continue;
        }
        if (!(is = Is(f, kInFinalScriptWitness))) return is.error();
        if (*is) {
            auto w = ParseWitness(f.value);
            if (!w) return Malformed("final witness: " + w.error().message());
            in.final_script_witness = std::move(*w);
        }
        // Other fields (partial signatures, derivations, ...) are skipped.
    }
    return {};
}

}  // namespace

Result<Psbt> ParsePsbt(std::span<const std::uint8_t> data) {
    if (data.size() > kMaxPsbtSize) {
        return Malformed("larger than " + std::to_string(kMaxPsbtSize) + " bytes");
    }
    // The size test comes first, as std::equal reads as many bytes as the magic has.
    if (data.size() < sizeof kMagic ||
        !std::equal(std::begin(kMagic), std::end(kMagic), data.begin())) {
        return Malformed("no PSBT magic");
    }
    ByteReader r(data.subspan(sizeof kMagic));
    Psbt psbt;
    auto global = ReadMap(r);
    if (!global) return global.error();
    // An unsigned_tx that was never set is still a Transaction, so a flag has to tell whether the
    // field was there.
    bool have_tx = false;
    for (const Field& f : *global) {
        Result<bool> is = Is(f, kGlobalUnsignedTx);
        if (!is) return is.error();
        if (*is) {
            auto tx = ParseTransaction(f.value);
            if (!tx) return Malformed("unsigned transaction: " + tx.error().message());
            psbt.unsigned_tx = std::move(*tx);
            have_tx = true;
            continue;
        }
        if (!(is = Is(f, kGlobalSignedMessage))) return is.error();
        if (*is) {
            psbt.message = f.value;
            continue;
        }
        // Zero bytes mean version 0 in any byte order, and a PSBT without the field passes as
        // version 0 too.
        if (!(is = Is(f, kGlobalVersion))) return is.error();
        if (*is &&
            !std::all_of(f.value.begin(), f.value.end(), [](std::uint8_t b) { return b == 0; })) {
            return Malformed("version other than 0");
        }
    }
    if (!have_tx) return Malformed("no unsigned transaction");
    // Finalized overwrites a scriptSig or witness only where a final one is given; with this
    // check, whatever scripts its result holds come from the input maps.
    for (const TxIn& in : psbt.unsigned_tx.inputs) {
        if (!in.script_sig.empty() || !in.witness.empty()) {
            return Malformed("unsigned transaction with a scriptSig or witness");
        }
    }
    // Each map holds at least its terminator, so the counts are bounded by
    // the bytes left before any room is made.
    if (psbt.unsigned_tx.inputs.size() + psbt.unsigned_tx.outputs.size() > r.left()) {
        return Malformed("fewer maps than inputs and outputs");
    }
    psbt.inputs.resize(psbt.unsigned_tx.inputs.size());
    for (std::size_t i = 0; i < psbt.inputs.size(); ++i) {
        auto fields = ReadMap(r);
        if (!fields) return fields.error();
        PsbtInput& in = psbt.inputs[i];
        if (Result<void> ok = ReadInput(*fields, in); !ok) return ok.error();
        // This ties the transaction to the txid, which lets SpentOutput and SpentOutputs share it
        // between inputs by comparing prevout txids alone.
        if (in.non_witness_utxo &&
            in.non_witness_utxo->Txid() != psbt.unsigned_tx.inputs[i].prevout.txid) {
            return Malformed("non-witness UTXO of input " + std::to_string(i) +
                             " is not the transaction it spends");
        }
    }
    for (std::size_t i = 0; i < psbt.unsigned_tx.outputs.size(); ++i) {
        // Nothing of an output map is kept, but it must be read to find its end and to reach the
        // check for bytes left over.
        if (auto fields = ReadMap(r); !fields) return fields.error();
    }
    if (r.left() != 0) return Malformed("bytes after the last map");
    return psbt;
}

// Indexes both lists with the same i, so inputs must be no longer than unsigned_tx.inputs;
// ParsePsbt makes them equal. An input without final fields stays unsigned.
Transaction Psbt::Finalized() const {
    Transaction tx = unsigned_tx;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].final_script_sig) tx.inputs[i].script_sig = *inputs[i].final_script_sig;
        if (inputs[i].final_script_witness) tx.inputs[i].witness = *inputs[i].final_script_witness;
    }
    return tx;
}

namespace {

// Input i's spent output, given the non-witness UTXO found for it (or none).
Result<TxOut> OutputOf(const Psbt& psbt, std::size_t i, const Transaction* prev) {
    const OutPoint& prevout = psbt.unsigned_tx.inputs[i].prevout;
    const std::optional<TxOut>& witness = psbt.inputs[i].witness_utxo;
    if (prev == nullptr) {
        if (witness) return *witness;
        return Malformed("input " + std::to_string(i) + " has no UTXO");
    }
    // The index comes from the unsigned transaction and the list from the UTXO field, so nothing
    // before this has matched them.
    if (prevout.index >= prev->outputs.size()) {
        return Malformed("input " + std::to_string(i) + " spends an output its UTXO lacks");
    }
    const TxOut& out = prev->outputs[prevout.index];
    // Amount and script must both match. The output returned is the one from the full transaction,
    // which the txid vouches for.
    if (witness && (witness->value != out.value || witness->script_pubkey != out.script_pubkey)) {
        return Malformed("witness and non-witness UTXO of input " + std::to_string(i) +
                         " disagree");
    }
    return out;
}

}  // namespace

Result<TxOut> Psbt::SpentOutput(std::size_t i) const {
    if (i >= inputs.size()) return Malformed("input " + std::to_string(i) + " out of range");
    const Transaction* prev = nullptr;
    // Runs up to and including i, so an input's own UTXO counts but a later one's does not. If
    // inputs 0 and 2 spend one transaction and only 0 carries it, input 2 finds it at j = 0; if
    // only 2 carries it, input 0 finds none.
    for (std::size_t j = 0; j <= i && prev == nullptr; ++j) {
        if (inputs[j].non_witness_utxo &&
            unsigned_tx.inputs[j].prevout.txid == unsigned_tx.inputs[i].prevout.txid) {
            prev = &*inputs[j].non_witness_utxo;
        }
    }
    return OutputOf(*this, i, prev);
}

Result<std::vector<TxOut>> Psbt::SpentOutputs() const {
    // The first non-witness UTXO of each previous transaction, as the inputs
    // go: one look-up per input, however many there are.
    std::map<Hash256, const Transaction*> first;
    std::vector<TxOut> out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Hash256& txid = unsigned_tx.inputs[i].prevout.txid;
        // Must come before the look-up, so that an input finds its own UTXO. emplace leaves an
        // existing entry alone, which keeps the first one, as SpentOutput does. The pointers lead
        // into inputs, which does not change during the call.
        if (inputs[i].non_witness_utxo) first.emplace(txid, &*inputs[i].non_witness_utxo);
        const auto it = first.find(txid);
        auto o = OutputOf(*this, i, it == first.end() ? nullptr : it->second);
        if (!o) return o.error();
        out.push_back(std::move(*o));
    }
    return out;
}

}  // namespace velqor::btc
