/*
 * Builds the 32-byte hash that a signature over one input covers, for legacy, version 0 witness
 * and Taproot spends. The three main routines check the input index, split the hash type into a
 * base mode and the ANYONECANPAY flag, append the fields that mode signs to a buffer in a fixed
 * order, and hash the buffer. Parts shared by the inputs are digested separately; the two witness
 * schemes take such digests from the caller or make them on the spot. Digests passed in are used
 * unchecked, so they must belong to the same transaction and spent outputs.
 */
#include "velqor/btc/sighash.h"

#include <string>

#include "velqor/btc/hash.h"
#include "velqor/btc/opcodes.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

// The tag's digest is made once, not at every signature message.
const platform::HashTag& SighashTag() {
    static const platform::HashTag t("TapSighash");
    return t;
}
// The epoch byte that starts every Taproot signature message.
constexpr std::uint8_t kSighashEpoch = 0x00;
// The key version of tapscript's BIP-340 keys.
constexpr std::uint8_t kKeyVersion = 0x00;

Hash256 Sha256Of(std::span<const std::uint8_t> b) {
    return platform::Sha256::Digest(b);
}

// script_code without its OP_CODESEPARATORs, with its length in front. From
// bytes that do not read as operations on, the rest is kept as it is.
void PutScriptCode(Bytes& out, std::span<const std::uint8_t> script_code) {
    // Collected apart from out because the length written in front must count the bytes left after
    // the separators are dropped.
    Bytes kept;
    kept.reserve(script_code.size());
    std::span<const std::uint8_t> rest = script_code;
    std::span<const std::uint8_t> from = script_code;
    ScriptOp op;
    // Stepping by operation, not by byte, keeps a 0xab inside pushed data from being taken for a
    // separator.
    while (ReadOp(rest, op)) {
        if (op.opcode == OP_CODESEPARATOR) {
            // rest already begins after the separator, hence the extra 1. For 51 ab 52 ab 53 the
            // first hit leaves 3 bytes in rest, so the copy ends at 5 - 3 - 1 = 1 and takes 51;
            // the second takes 52, and 53 follows after the loop.
            kept.insert(kept.end(), from.begin(),
                        from.end() - static_cast<std::ptrdiff_t>(rest.size()) - 1);
            from = rest;
        }
    }
    PutBytes(kept, from);
    PutVarBytes(out, kept);
}

}  // namespace

TxDigests DigestTransaction(const Transaction& tx, std::span<const TxOut> spent) {
    Bytes prevouts, sequences, outputs, amounts, scripts;
    for (const TxIn& in : tx.inputs) {
        PutOutPoint(prevouts, in.prevout);
        PutLE(sequences, in.sequence, 4);
    }
    for (const TxOut& o : tx.outputs) PutOutput(outputs, o);
    TxDigests d;
    d.prevouts = Sha256Of(prevouts);
    d.sequences = Sha256Of(sequences);
    d.outputs = Sha256Of(outputs);
    if (!spent.empty()) {
        for (const TxOut& o : spent) {
            PutLE(amounts, o.value, 8);
            PutVarBytes(scripts, o.script_pubkey);
        }
        d.amounts = Sha256Of(amounts);
        d.scripts = Sha256Of(scripts);
    }
    return d;
}

SegwitV0Digests DigestSegwitV0(const Transaction& tx) {
    // No spent outputs are needed, since only the three digests that do not depend on them are
    // read below.
    const TxDigests d = DigestTransaction(tx, {});
    // BIP-143 hashes each part twice.
    return {Sha256Of(d.prevouts), Sha256Of(d.sequences), Sha256Of(d.outputs)};
}

Result<Hash256> LegacySighash(const Transaction& tx, std::size_t input,
                              std::span<const std::uint8_t> script_code, std::int32_t hash_type) {
    if (input >= tx.inputs.size()) {
        return Error("Input index out of range");
    }
    const std::uint32_t type = static_cast<std::uint32_t>(hash_type);
    const bool anyone = (type & SIGHASH_ANYONECANPAY) != 0;
    // 0x83 gives SINGLE with ANYONECANPAY; 0x00 or 0x04 matches neither NONE nor SINGLE and so
    // signs like ALL.
    const std::uint32_t base = type & 0x1f;
    const bool single = base == SIGHASH_SINGLE;
    const bool none = base == SIGHASH_NONE;
    // Returning here also guarantees that the output loop below, which runs to input + 1, stays
    // within tx.outputs. The value is a success, not an error, so callers go on to check a
    // signature against it.
    if (single && input >= tx.outputs.size()) {
        Hash256 one{};
        one[0] = 1;
        return one;
    }
    Bytes msg;
    msg.reserve(128 + script_code.size() + 41 * tx.inputs.size() + 40 * tx.outputs.size());
    PutLE(msg, tx.version, 4);
    // This count must agree with the inputs the loop lets through: just the signed one under
    // ANYONECANPAY.
    WriteVlen(msg, anyone ? 1 : tx.inputs.size());
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        if (anyone && i != input) continue;
        const TxIn& in = tx.inputs[i];
        PutOutPoint(msg, in.prevout);
        if (i == input) {
            PutScriptCode(msg, script_code);
        } else {
            msg.push_back(0x00);
        }
        // Under NONE and SINGLE the other inputs' sequences are not signed.
        PutLE(msg, i != input && (none || single) ? 0 : in.sequence, 4);
    }
    // With three outputs, SINGLE on input 1 writes two: output 0 blanked, output 1 in full, and
    // output 2 left out.
    const std::size_t outputs = none ? 0 : single ? input + 1 : tx.outputs.size();
    WriteVlen(msg, outputs);
    for (std::size_t i = 0; i < outputs; ++i) {
        if (single && i != input) {
            // An output left open: value -1, empty script.
            PutLE(msg, ~std::uint64_t{0}, 8);
            msg.push_back(0x00);
        } else {
            PutOutput(msg, tx.outputs[i]);
        }
    }
    PutLE(msg, tx.lock_time, 4);
    // All 32 bits go in, including those the mode tests ignore, so types 0x00 and 0x01 sign the
    // same fields yet give different hashes.
    PutLE(msg, type, 4);
    return Sha2Sum(msg);
}

Result<Hash256> SegwitV0Sighash(const Transaction& tx, std::size_t input,
                                std::span<const std::uint8_t> script_code, std::uint64_t amount,
                                std::uint32_t hash_type, const SegwitV0Digests* digests) {
    if (input >= tx.inputs.size()) {
        return Error("Input index out of range");
    }
    const bool anyone = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    const std::uint32_t base = hash_type & 0x1f;
    const bool single = base == SIGHASH_SINGLE;
    const bool none = base == SIGHASH_NONE;
    // A named local, so that d still refers to a live object when the caller passes no digests.
    const SegwitV0Digests own = digests ? SegwitV0Digests{} : DigestSegwitV0(tx);
    const SegwitV0Digests& d = digests ? *digests : own;
    // Whatever the mode leaves unsigned stays as 32 zero bytes, which keeps the message layout the
    // same for every type. SINGLE without a matching output also ends up with zero outputs here,
    // where the Taproot hash returns an error.
    Hash256 prevouts{}, sequences{}, outputs{};
    if (!anyone) {
        prevouts = d.prevouts;
    }
    if (!anyone && !single && !none) {
        sequences = d.sequences;
    }
    if (!single && !none) {
        outputs = d.outputs;
    } else if (single && input < tx.outputs.size()) {
        Bytes b;
        PutOutput(b, tx.outputs[input]);
        outputs = Sha2Sum(b);
    }
    const TxIn& in = tx.inputs[input];
    Bytes msg;
    msg.reserve(4 + 32 + 32 + 36 + 9 + script_code.size() + 8 + 4 + 32 + 4 + 4);
    PutLE(msg, tx.version, 4);
    PutBytes(msg, prevouts);
    PutBytes(msg, sequences);
    PutOutPoint(msg, in.prevout);
    // Written as given: unlike the legacy hash, separators still in script_code are signed.
    PutVarBytes(msg, script_code);
    PutLE(msg, amount, 8);
    PutLE(msg, in.sequence, 4);
    PutBytes(msg, outputs);
    PutLE(msg, tx.lock_time, 4);
    PutLE(msg, hash_type, 4);
    return Sha2Sum(msg);
}

Result<Hash256> TaprootKeySighash(const Transaction& tx, std::size_t input,
                                  std::span<const TxOut> spent, std::uint8_t hash_type) {
    // An empty spend sets neither optional hash, so the spend type byte is 0 and no annex or leaf
    // data is appended.
    return TaprootSighash(tx, input, spent, hash_type, {});
}

Result<Hash256> TaprootSighash(const Transaction& tx, std::size_t input,
                               std::span<const TxOut> spent, std::uint8_t hash_type,
                               const TaprootSpend& spend, const TxDigests* digests) {
    if (input >= tx.inputs.size()) {
        return Error("Input index out of range");
    }
    // Needed for reading spent[input] below, and because the amounts and scripts digests must
    // cover every input.
    if (spent.size() != tx.inputs.size()) {
        return Error("Spent outputs do not match the inputs");
    }
    const bool anyone = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    const std::uint8_t base = hash_type & 0x03;
    // The mask catches types such as 0x04 or 0x84, but 0x80 alone passes it and has to be refused
    // by name.
    if ((hash_type & ~(SIGHASH_ANYONECANPAY | 0x03)) != 0 || hash_type == SIGHASH_ANYONECANPAY) {
        return Error("Invalid Taproot signature hash type " + std::to_string(hash_type));
    }
    const bool single = base == SIGHASH_SINGLE;
    const bool none = base == SIGHASH_NONE;
    if (single && input >= tx.outputs.size()) {
        return Error("SIGHASH_SINGLE without a matching output");
    }
    Bytes msg{kSighashEpoch, hash_type};
    PutLE(msg, tx.version, 4);
    PutLE(msg, tx.lock_time, 4);
    const TxDigests own = digests ? TxDigests{} : DigestTransaction(tx, spent);
    const TxDigests& d = digests ? *digests : own;
    if (!anyone) {
        PutBytes(msg, d.prevouts);
        PutBytes(msg, d.amounts);
        PutBytes(msg, d.scripts);
        PutBytes(msg, d.sequences);
    }
    if (!single && !none) {
        PutBytes(msg, d.outputs);
    }
    // Spend type: bit 0 an annex, bit 1 the script-path extension.
    msg.push_back(
        static_cast<std::uint8_t>((spend.leaf_hash ? 2 : 0) | (spend.annex_hash ? 1 : 0)));
    // With ANYONECANPAY no digest of all inputs was written, so this input is spelled out;
    // otherwise its index suffices to pick it from the digested lists.
    if (anyone) {
        const TxIn& in = tx.inputs[input];
        PutOutPoint(msg, in.prevout);
        PutLE(msg, spent[input].value, 8);
        PutVarBytes(msg, spent[input].script_pubkey);
        PutLE(msg, in.sequence, 4);
    } else {
        PutLE(msg, input, 4);
    }
    if (spend.annex_hash) {
        PutBytes(msg, *spend.annex_hash);
    }
    // Hashed once here, while the version 0 message takes the double hash of the same output.
    if (single) {
        Bytes output;
        PutOutput(output, tx.outputs[input]);
        PutBytes(msg, Sha256Of(output));
    }
    // Adds 37 bytes (leaf hash, key version, separator position), announced by bit 1 of the spend
    // type.
    if (spend.leaf_hash) {
        PutBytes(msg, *spend.leaf_hash);
        msg.push_back(kKeyVersion);
        PutLE(msg, spend.codeseparator_pos, 4);
    }
    return platform::TaggedHash(SighashTag(), {msg});
}

}  // namespace velqor::btc
