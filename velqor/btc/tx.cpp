#include "velqor/btc/tx.h"

#include <algorithm>

#include "velqor/btc/byte_reader.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/limits.h"

namespace velqor::btc {

void PutLE(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void PutBytes(Bytes& out, std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
}

// A length-prefixed byte string.
void PutVarBytes(Bytes& out, std::span<const std::uint8_t> b) {
    WriteVlen(out, b.size());
    PutBytes(out, b);
}

void PutOutPoint(Bytes& out, const OutPoint& p) {
    PutBytes(out, p.txid);
    PutLE(out, p.index, 4);
}

void PutOutput(Bytes& out, const TxOut& o) {
    PutLE(out, o.value, 8);
    PutVarBytes(out, o.script_pubkey);
}

namespace {

// The witness form: a zero byte where the input count would be, then flag 1.
constexpr std::uint8_t kWitnessMarker = 0x00;
constexpr std::uint8_t kWitnessFlag = 0x01;
// The smallest serialised input (outpoint, empty script, sequence) and output
// (value, empty script); a count cannot exceed what is left over these.
constexpr std::size_t kMinInputSize = 32 + 4 + 1 + 4;
constexpr std::size_t kMinOutputSize = 8 + 1;

void PutWitness(Bytes& out, const Witness& w) {
    WriteVlen(out, w.size());
    for (const Bytes& item : w) {
        PutVarBytes(out, item);
    }
}

Bytes SerializeTx(const Transaction& tx, bool with_witness) {
    Bytes out;
    PutLE(out, tx.version, 4);
    if (with_witness) {
        out.push_back(kWitnessMarker);
        out.push_back(kWitnessFlag);
    }
    WriteVlen(out, tx.inputs.size());
    for (const TxIn& in : tx.inputs) {
        PutOutPoint(out, in.prevout);
        PutVarBytes(out, in.script_sig);
        PutLE(out, in.sequence, 4);
    }
    WriteVlen(out, tx.outputs.size());
    for (const TxOut& o : tx.outputs) {
        PutOutput(out, o);
    }
    if (with_witness) {
        for (const TxIn& in : tx.inputs) {
            PutWitness(out, in.witness);
        }
    }
    PutLE(out, tx.lock_time, 4);
    return out;
}

// Items are made as they are read, never for a count alone; a count beyond
// what a spend can use is refused before any is made.
Witness ReadWitness(ByteReader& r) {
    const std::size_t n = r.Items(1);
    if (n > kMaxWitnessItems) {
        r.Fail("too many witness items");
    }
    Witness w;
    for (std::size_t i = 0; i < n && !r.failed(); ++i) {
        w.push_back(r.VarBytes());
    }
    return w;
}

}  // namespace

bool Transaction::HasWitness() const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [](const TxIn& in) { return !in.witness.empty(); });
}

Bytes Transaction::Serialize() const {
    return SerializeTx(*this, HasWitness());
}

Bytes Transaction::SerializeWithoutWitness() const {
    return SerializeTx(*this, false);
}

Hash256 Transaction::Txid() const {
    return Sha2Sum(SerializeWithoutWitness());
}

Result<Transaction> ParseTransaction(std::span<const std::uint8_t> data) {
    if (data.size() > kMaxTransactionSize) {
        return Error("Malformed transaction: larger than a block allows");
    }
    ByteReader r(data);
    Transaction tx;
    tx.version = static_cast<std::uint32_t>(r.LE(4));
    bool with_witness = false;
    if (!r.failed() && r.Peek() == kWitnessMarker) {
        r.LE(1);
        if (r.LE(1) != kWitnessFlag && !r.failed()) {
            r.Fail("unknown witness flag");
        }
        with_witness = true;
    }
    // Inputs and outputs are made as they are read, so a count costs nothing
    // before its items are there.
    const std::size_t inputs = r.Items(kMinInputSize);
    if (!r.failed() && inputs == 0) {
        r.Fail("no inputs");
    }
    for (std::size_t i = 0; i < inputs && !r.failed(); ++i) {
        TxIn& in = tx.inputs.emplace_back();
        const Bytes txid = r.Take(in.prevout.txid.size());
        std::copy(txid.begin(), txid.end(), in.prevout.txid.begin());
        in.prevout.index = static_cast<std::uint32_t>(r.LE(4));
        in.script_sig = r.VarBytes();
        in.sequence = static_cast<std::uint32_t>(r.LE(4));
    }
    const std::size_t outputs = r.Items(kMinOutputSize);
    for (std::size_t i = 0; i < outputs && !r.failed(); ++i) {
        TxOut& o = tx.outputs.emplace_back();
        o.value = r.LE(8);
        o.script_pubkey = r.VarBytes();
    }
    std::size_t witness_size = 0;
    if (with_witness) {
        const std::size_t before = r.left();
        for (TxIn& in : tx.inputs) {
            in.witness = ReadWitness(r);
        }
        witness_size = 2 + before - r.left();
        // The witness form of a transaction without witnesses would be
        // written back in the legacy form.
        if (!r.failed() && !tx.HasWitness()) {
            r.Fail("witness flag without witnesses");
        }
    }
    tx.lock_time = static_cast<std::uint32_t>(r.LE(4));
    if (!r.failed() && r.left() != 0) {
        r.Fail("bytes after the lock time");
    }
    // Weight: the bytes outside the witness count four times.
    if (!r.failed() && 3 * (data.size() - witness_size) + data.size() > kMaxTransactionWeight) {
        r.Fail("heavier than a block allows");
    }
    if (r.failed()) {
        return Error(std::string("Malformed transaction: ") + r.fault());
    }
    return tx;
}

Bytes SerializeWitness(const Witness& witness) {
    Bytes out;
    PutWitness(out, witness);
    return out;
}

Result<Witness> ParseWitness(std::span<const std::uint8_t> data) {
    ByteReader r(data);
    Witness w = ReadWitness(r);
    if (!r.failed() && r.left() != 0) {
        r.Fail("bytes after the last item");
    }
    if (r.failed()) {
        return Error(std::string("Malformed witness: ") + r.fault());
    }
    return w;
}

}  // namespace velqor::btc
