#include "velqor/btc/bip322_script.h"

#include <vector>

#include "velqor/btc/der.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/sighash.h"

namespace velqor::btc {

namespace {

using Item = std::span<const std::uint8_t>;

// The last item of a Taproot witness of two or more starting with this byte
// is an annex.
constexpr std::uint8_t kAnnexTag = 0x50;
constexpr std::size_t kSchnorrWithHashType = 65;

bool IsUpgradable(ScriptError e) {
    switch (e) {
        case ScriptError::DISCOURAGE_UPGRADABLE_NOPS:
        case ScriptError::DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM:
        case ScriptError::DISCOURAGE_UPGRADABLE_TAPROOT_VERSION:
        case ScriptError::DISCOURAGE_OP_SUCCESS:
        case ScriptError::DISCOURAGE_UPGRADABLE_PUBKEYTYPE:
        case ScriptError::WITNESS_PUBKEYTYPE:
            return true;
        default:
            return false;
    }
}

// The data a push-only script pushes (the run has refused any other).
std::vector<Item> Pushes(Item script) {
    std::vector<Item> out;
    ScriptOp op;
    while (ReadOp(script, op) && op.opcode <= OP_16) out.push_back(op.data);
    return out;
}

bool HasCodeSeparator(Item script) {
    ScriptOp op;
    while (ReadOp(script, op)) {
        if (op.opcode == OP_CODESEPARATOR) return true;
    }
    return false;
}

// The rules the flags do not carry, on a spend the interpreter accepted: no
// OP_CODESEPARATOR in a witness script or tapscript, and SIGHASH_ALL (or,
// in Taproot, the default) on every item that is a signature.
ScriptError CheckUnflaggedRules(const TxIn& in, const TxOut& out) {
    std::vector<Item> items = Pushes(in.script_sig);
    Item script_pubkey = out.script_pubkey;
    const bool p2sh = IsPayToScriptHash(script_pubkey);
    if (p2sh && !items.empty()) {
        script_pubkey = items.back();
        items.pop_back();
    }
    std::span<const Bytes> w(in.witness);
    const auto program = AsWitnessProgram(script_pubkey);
    if (program && program->version == 1 && program->program.size() == 32 && !p2sh) {
        if (w.size() >= 2 && !w.back().empty() && w.back()[0] == kAnnexTag)
            w = w.first(w.size() - 1);
        if (w.size() >= 2) {
            // Script path: the tapscript, then its control block.
            if (HasCodeSeparator(w[w.size() - 2])) return ScriptError::OP_CODESEPARATOR;
            w = w.first(w.size() - 2);
        }
        for (const Bytes& item : w) {
            if (item.size() == kSchnorrWithHashType && item.back() != SIGHASH_ALL) {
                return ScriptError::SIG_HASHTYPE;
            }
        }
        return ScriptError::OK;
    }
    if (program && program->version == 0 && program->program.size() == 32 && !w.empty()) {
        if (HasCodeSeparator(w.back())) return ScriptError::OP_CODESEPARATOR;
        w = w.first(w.size() - 1);
    }
    items.insert(items.end(), w.begin(), w.end());
    for (const Item item : items) {
        if (IsStrictDerSignature(item) && item.back() != SIGHASH_ALL) {
            return ScriptError::SIG_HASHTYPE;
        }
    }
    return ScriptError::OK;
}

}  // namespace

Bip322InputCheck CheckBip322Input(const Transaction& to_sign, std::size_t index,
                                  std::span<const TxOut> spent) {
    using enum ScriptVerdict;
    if (index >= to_sign.inputs.size() || spent.size() != to_sign.inputs.size()) {
        return {Invalid, ScriptError::UNKNOWN_ERROR};
    }
    const ScriptError all =
        VerifyInput(to_sign, index, spent, kBip322RequiredFlags | kBip322UpgradableFlags);
    if (all != ScriptError::OK) {
        if (!IsUpgradable(all)) return {Invalid, all};
        // Refused by an upgradable rule: inconclusive only if the required
        // rules alone accept the spend.
        const ScriptError required = VerifyInput(to_sign, index, spent, kBip322RequiredFlags);
        if (required != ScriptError::OK) return {Invalid, required};
    }
    const ScriptError unflagged = CheckUnflaggedRules(to_sign.inputs[index], spent[index]);
    if (unflagged != ScriptError::OK) return {Invalid, unflagged};
    return {all == ScriptError::OK ? Valid : Inconclusive, all};
}

}  // namespace velqor::btc
