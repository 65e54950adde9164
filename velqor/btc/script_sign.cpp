/*
 * Builds addresses for custom scripts and signs messages for them in the BIP-322 manner, as a
 * script hash or as the single leaf of a Taproot tree. Signing checks the form and script size,
 * builds to_spend and to_sign, computes one signature hash, and signs it with those given keys
 * that the script pushes. The signatures become candidate stacks, and FirstValidSpend places them
 * in the input in turn and returns the first that the interpreter accepts. The hash can be shared
 * between candidates because they differ just in scriptSig and witness stack, which it does not
 * cover.
 */
#include "velqor/btc/script_sign.h"

#include <algorithm>
#include <optional>

#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/bip322.h"
#include "velqor/btc/bip322_script.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/key.h"
#include "velqor/btc/limits.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

using enum MessageOutcome;

// Looks at length and prefix alone, not at whether the point is on the curve. The length is
// compared first, so an empty push is never indexed.
bool IsSec1Key(std::span<const std::uint8_t> k) {
    return (k.size() == kCompressedKeySize && (k[0] == 0x02 || k[0] == 0x03)) ||
           (k.size() == kUncompressedKeySize && k[0] == 0x04);
}

// Holds for n from 1 to 16, where the opcodes are consecutive: 3 gives OP_3. Zero would give the
// byte before OP_1, not OP_0, so callers rule it out.
std::uint8_t SmallNumber(std::size_t n) {
    return static_cast<std::uint8_t>(OP_1 + n - 1);
}

// A push as MINIMALDATA wants it: one byte 1 to 16 as OP_1 to OP_16.
Bytes MinimalPush(std::span<const std::uint8_t> item) {
    if (item.size() == 1 && item[0] >= 1 && item[0] <= 16) return {SmallNumber(item[0])};
    return PushOf(item);
}

Hash256 ScriptHash(std::span<const std::uint8_t> script) {
    return platform::Sha256::Digest(script);
}

// The keys a script pushes, in its order.
std::vector<Bytes> KeysOf(std::span<const std::uint8_t> script) {
    std::vector<Bytes> keys;
    ScriptOp op;
    // ReadOp moves the local span forward, so the caller's view of the script stays whole. A key
    // pushed twice is listed twice and later gets a signature for each place.
    while (ReadOp(script, op)) {
        if (IsSec1Key(op.data)) keys.emplace_back(op.data.begin(), op.data.end());
    }
    return keys;
}

// The x-only keys a tapscript pushes, in its order.
std::vector<Bytes> XOnlyKeysOf(std::span<const std::uint8_t> script) {
    std::vector<Bytes> keys;
    ScriptOp op;
    while (ReadOp(script, op)) {
        if (op.data.size() == kXOnlyKeySize) keys.emplace_back(op.data.begin(), op.data.end());
    }
    return keys;
}

// The output key of a tree of one tapscript leaf over the internal key.
Result<TaprootOutputKey> TapscriptOutputKey(std::span<const std::uint8_t> internal_key,
                                            std::span<const std::uint8_t> script) {
    // SignForTapscript relies on this check when it copies the internal key into the fixed-size
    // control block.
    if (internal_key.size() != kXOnlyKeySize) {
        return Error("Internal key is not an x-only public key");
    }
    const secp256k1::Hash32 leaf = TapLeafHash(kTapscriptLeafVersion, script);
    return TaprootTweakPublicKey(internal_key, leaf);
}

// OP_k of a multisig script (its first operation and its last
// OP_CHECKMULTISIG); none for another script.
std::optional<std::size_t> MultisigThreshold(std::span<const std::uint8_t> script) {
    // Reads just the two ends of the script; whether the middle holds keys is settled when the
    // interpreter runs the spend. A script from 0x52 to 0xae gives 2.
    if (script.size() < 3 || script.back() != OP_CHECKMULTISIG) return std::nullopt;
    if (script[0] < OP_1 || script[0] > OP_16) return std::nullopt;
    return static_cast<std::size_t>(script[0] - OP_1 + 1);
}

// The forms a script signature may take: simple for a native segwit output
// only, with to_sign's fields at their defaults; full for every output.
Result<void> CheckSignForm(SignatureForm form, bool native, const Bip322Options& options) {
    switch (form) {
        case SignatureForm::Compact:
            return MessageError(SignScriptCompact);
        case SignatureForm::ProofOfFunds:
            return MessageError(SignProofOfFunds);
        case SignatureForm::Simple:
            // The simple form carries the witness alone, so a scriptSig or a changed version, lock
            // time or sequence would be lost from it.
            if (!native) return MessageError(SignSimpleNotNative);
            if (options.fields.version != 0 || options.fields.lock_time != 0 ||
                options.fields.sequence != 0) {
                return MessageError(SignFieldsOutsideFull);
            }
            return {};
        case SignatureForm::Full:
            if (!KnownToSignVersion(options.fields.version)) {
                return MessageError(SignVersion,
                                    std::to_string(options.fields.version) + ": 0 or 2");
            }
            return {};
    }
    Fatal("CheckSignForm: form out of range");
}

// No script beyond the consensus limit is spendable: refused before a key is
// used on it.
Result<void> CheckScriptSize(std::span<const std::uint8_t> script) {
    if (script.size() <= kMaxScriptSize) return {};
    return MessageError(
        SignScriptUnsatisfied,
        "SCRIPT_SIZE (" + std::string(DescribeScriptError(ScriptError::SCRIPT_SIZE).text) + ")");
}

// The stacks tried for a script that is not a multisig script: each
// signature with, in turn, nothing, OP_TRUE and an empty item above it (the
// branches of an IF).
Result<std::vector<std::vector<Bytes>>> SingleSignatureStacks(const std::vector<Bytes>& sigs) {
    // Without this, FirstValidSpend would get no stacks and report an error from a check that
    // never ran.
    if (sigs.empty()) return MessageError(SignScriptKeys, "none of the script's keys");
    std::vector<std::vector<Bytes>> stacks;
    for (const Bytes& sig : sigs) {
        // The last item is the top of the stack. Two signatures give six stacks, tried in this
        // order, and each holds one signature, so a script that wants two outside CHECKMULTISIG is
        // not satisfied.
        stacks.push_back({sig});
        stacks.push_back({sig, {1}});
        stacks.push_back({sig, {}});
    }
    return stacks;
}

// Writes each stack into to_sign's input with place(input, stack) and gives
// the first spend the interpreter accepts under BIP-322's rules, encoded in
// form; else the rule the last one broke.
template <typename Place>
Result<std::string> FirstValidSpend(Transaction& to_sign, const Transaction& to_spend,
                                    const std::vector<std::vector<Bytes>>& stacks, Place place,
                                    SignatureForm form, const Bip322Options& options) {
    Bip322InputCheck last;
    for (const std::vector<Bytes>& stack : stacks) {
        TxIn& in = to_sign.inputs[0];
        // The P2SH placement appends to the scriptSig, so what the previous stack left must go
        // first.
        in.script_sig.clear();
        in.witness.clear();
        place(in, stack);
        last = CheckBip322Input(to_sign, 0, to_spend.outputs);
        if (last.verdict != ScriptVerdict::Valid) continue;
        if (form == SignatureForm::Simple) return EncodeSimple(in.witness, options.prefixed);
        return EncodeFull(to_sign, options.prefixed);
    }
    const ScriptErrorInfo info = DescribeScriptError(last.error);
    return MessageError(SignScriptUnsatisfied,
                        std::string(info.name) + " (" + std::string(info.text) + ")");
}

}  // namespace

Result<Bytes> MultisigScript(std::size_t k, std::vector<Bytes> keys, bool sorted) {
    const std::size_t n = keys.size();
    // The bounds also keep k and n within what SmallNumber can encode, and no keys at all fails
    // since k is at least 1.
    if (k < 1 || k > n || n > kMaxMultisigKeys) {
        return Error(ErrorKind::Unsupported, "Unsupported multisig script: " + std::to_string(k) +
                                                 " of " + std::to_string(n) +
                                                 " keys (1 <= k <= n <= 16)");
    }
    for (const Bytes& key : keys) {
        if (!IsSec1Key(key)) return Error("Malformed public key in the multisig script");
    }
    // Sorts the function's own copy by bytes. Key order is part of the script, so the same keys in
    // another order give another address unless sorted.
    if (sorted) std::sort(keys.begin(), keys.end());
    // For 2 of 3 compressed keys: OP_2, three pushes of 34 bytes, OP_3 and OP_CHECKMULTISIG, 105
    // bytes in all.
    Bytes script{SmallNumber(k)};
    for (const Bytes& key : keys) {
        const Bytes push = PushOf(key);
        script.insert(script.end(), push.begin(), push.end());
    }
    script.push_back(SmallNumber(n));
    script.push_back(OP_CHECKMULTISIG);
    return script;
}

Bytes ScriptPubKeyOf(std::span<const std::uint8_t> script, ScriptWrap wrap) {
    switch (wrap) {
        case ScriptWrap::P2WSH:
            return P2wshScript(ScriptHash(script));
        case ScriptWrap::P2SH:
            return P2shScript(KeyHash(script));
        case ScriptWrap::P2SH_P2WSH:
            return P2shScript(KeyHash(P2wshScript(ScriptHash(script))));
    }
    Fatal("ScriptPubKeyOf: wrap out of range");
}

Result<std::string> AddressOfScript(std::span<const std::uint8_t> script, ScriptWrap wrap,
                                    Network network) {
    if (wrap == ScriptWrap::P2WSH) {
        const Hash256 h = ScriptHash(script);
        return AddressText({ScriptType::P2WSH, network, Bytes(h.begin(), h.end())});
    }
    // Both P2SH wraps end in a 23-byte output script; dropping its first two bytes and its last
    // leaves the 20-byte hash.
    const Bytes p2sh = ScriptPubKeyOf(script, wrap);
    // OP_HASH160 <20 bytes> OP_EQUAL
    return AddressText({ScriptType::P2SH, network, Bytes(p2sh.begin() + 2, p2sh.end() - 1)});
}

Result<std::string> SignForScript(std::span<const std::uint8_t> message,
                                  std::span<const WifKey> keys,
                                  std::span<const std::uint8_t> script, ScriptWrap wrap,
                                  SignatureForm form, const Bip322Options& options) {
    if (Result<void> ok = CheckSignForm(form, wrap == ScriptWrap::P2WSH, options); !ok) {
        return ok.error();
    }
    if (Result<void> ok = CheckScriptSize(script); !ok) return ok.error();
    // Each key's public key, once.
    std::vector<std::optional<Bytes>> pubs;
    pubs.reserve(keys.size());
    // The key's own compressed setting picks the form, since the script matches by exact bytes. A
    // key without a public key keeps an empty slot, so pubs and keys share indexes.
    for (const WifKey& key : keys) pubs.push_back(PublicFromPrivate(key.Key, key.Compressed));
    const Transaction to_spend = ToSpend(message, ScriptPubKeyOf(script, wrap));
    Transaction to_sign = ToSign(to_spend, {}, {}, options.fields);
    // The signature hash: the script is the script code; the scriptSig and
    // the witness are not signed.
    const auto sighash = wrap == ScriptWrap::P2SH
                             ? LegacySighash(to_sign, 0, script, SIGHASH_ALL)
                             : SegwitV0Sighash(to_sign, 0, script, 0, SIGHASH_ALL);
    if (!sighash) return sighash.error();
    std::vector<Bytes> sigs;  // in the script's order of keys
    // The script's keys drive the outer loop because CHECKMULTISIG walks signatures and keys in
    // the same order; the caller may give keys in any order.
    for (const Bytes& script_key : KeysOf(script)) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!pubs[i] || *pubs[i] != script_key) continue;
            Result<secp256k1::Signature> rs = EcdsaSignDeterministic(keys[i].Key, *sighash);
            if (!rs) return rs.error();
            Signature sig;
            sig.Signature = *rs;
            sig.HashType = SIGHASH_ALL;
            sigs.push_back(sig.Bytes());
            // One signature per place in the script: a key given twice by the caller would
            // otherwise count twice towards the threshold.
            break;
        }
    }
    std::vector<std::vector<Bytes>> stacks;
    if (const auto k = MultisigThreshold(script)) {
        if (sigs.size() < *k) {
            return MessageError(SignScriptKeys, std::to_string(sigs.size()) + " of the " +
                                                    std::to_string(*k) + " the script needs");
        }
        // CHECKMULTISIG's extra item, empty (NULLDUMMY), then the signatures.
        std::vector<Bytes> stack{{}};
        // Exactly k signatures go in. With all three keys of a 2 of 3 script the first two in
        // script order are used; a third would be left over on the stack.
        stack.insert(stack.end(), sigs.begin(), sigs.begin() + static_cast<std::ptrdiff_t>(*k));
        stacks.push_back(std::move(stack));
    } else {
        Result<std::vector<std::vector<Bytes>>> single = SingleSignatureStacks(sigs);
        if (!single) return single.error();
        stacks = std::move(*single);
    }
    const Bytes program = P2wshScript(ScriptHash(script));
    const auto place = [&](TxIn& in, const std::vector<Bytes>& stack) {
        if (wrap == ScriptWrap::P2SH) {
            // In a scriptSig the items are pushed by opcodes, so each needs its minimal push: the
            // item 1 becomes OP_1. The script comes last, as P2SH takes the top item as the redeem
            // script.
            for (const Bytes& item : stack) {
                const Bytes push = MinimalPush(item);
                in.script_sig.insert(in.script_sig.end(), push.begin(), push.end());
            }
            const Bytes push = PushOf(script);
            in.script_sig.insert(in.script_sig.end(), push.begin(), push.end());
        } else {
            // Witness items are stored as raw bytes without push opcodes. The nested wrap adds one
            // push of the program in the scriptSig, which the P2SH hash is checked against.
            if (wrap == ScriptWrap::P2SH_P2WSH) in.script_sig = PushOf(program);
            in.witness.assign(stack.begin(), stack.end());
            in.witness.emplace_back(script.begin(), script.end());
        }
    };
    return FirstValidSpend(to_sign, to_spend, stacks, place, form, options);
}

Result<std::string> AddressOfTapscript(std::span<const std::uint8_t> internal_key,
                                       std::span<const std::uint8_t> script, Network network) {
    Result<TaprootOutputKey> output = TapscriptOutputKey(internal_key, script);
    if (!output) return output.error();
    return AddressText({ScriptType::P2TR, network, Bytes(output->key.begin(), output->key.end())});
}

Result<std::string> SignForTapscript(std::span<const std::uint8_t> message,
                                     std::span<const WifKey> keys,
                                     std::span<const std::uint8_t> internal_key,
                                     std::span<const std::uint8_t> script, SignatureForm form,
                                     const Bip322Options& options) {
    if (Result<void> ok = CheckSignForm(form, true, options); !ok) return ok.error();
    if (Result<void> ok = CheckScriptSize(script); !ok) return ok.error();
    Result<TaprootOutputKey> output = TapscriptOutputKey(internal_key, script);
    if (!output) return output.error();
    const Transaction to_spend = ToSpend(message, P2trScript(output->key));
    Transaction to_sign = ToSign(to_spend, {}, {}, options.fields);
    TaprootSpend spend;
    // The leaf hash ties the signature to this script, so it does not hold for a key path spend or
    // another leaf.
    spend.leaf_hash = TapLeafHash(kTapscriptLeafVersion, script);
    const Result<Hash256> sighash =
        TaprootSighash(to_sign, 0, to_spend.outputs, SIGHASH_DEFAULT, spend);
    if (!sighash) return sighash.error();
    // Each key's x-only public key, once.
    std::vector<std::optional<secp256k1::XOnlyKey>> pubs;
    pubs.reserve(keys.size());
    for (const WifKey& key : keys) {
        Result<secp256k1::XOnlyKey> pub = secp256k1::XOnlyPublicKey(key.Key);
        pubs.push_back(pub ? std::optional(*pub) : std::nullopt);
    }
    std::vector<Bytes> sigs;  // in the script's order of keys, 64 bytes (SIGHASH_DEFAULT)
    for (const Bytes& script_key : XOnlyKeysOf(script)) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!pubs[i] || !std::equal(pubs[i]->begin(), pubs[i]->end(), script_key.begin(),
                                        script_key.end())) {
                continue;
            }
            // The key signs as it is: the Taproot tweak applies to the output key, not to keys
            // inside a leaf.
            Result<secp256k1::SchnorrSignature> sig = SchnorrSignFreshAux(*sighash, keys[i].Key);
            if (!sig) return sig.error();
            sigs.emplace_back(sig->begin(), sig->end());
            break;
        }
    }
    Result<std::vector<std::vector<Bytes>>> stacks = SingleSignatureStacks(sigs);
    if (!stacks) return stacks.error();
    // The control block of a one-leaf tree: no path.
    Bytes control(kControlBaseSize);
    // The leaf version is even, which leaves its lowest bit free for the parity of the output key:
    // 0xc0 or 0xc1.
    control[0] = static_cast<std::uint8_t>(kTapscriptLeafVersion | (output->odd_y ? 1 : 0));
    std::copy(internal_key.begin(), internal_key.end(), control.begin() + 1);
    const auto place = [&](TxIn& in, const std::vector<Bytes>& stack) {
        // Taproot reads the witness from its end: control block, then script, then the items the
        // script runs on, so this order is fixed.
        in.witness.assign(stack.begin(), stack.end());
        in.witness.emplace_back(script.begin(), script.end());
        in.witness.push_back(control);
    };
    return FirstValidSpend(to_sign, to_spend, *stacks, place, form, options);
}

}  // namespace velqor::btc
