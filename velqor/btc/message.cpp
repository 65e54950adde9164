#include "velqor/btc/message.h"

#include <algorithm>
#include <array>
#include <vector>

#include "velqor/btc/bip322_script.h"
#include "velqor/btc/der.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/key.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secret.h"

namespace velqor::btc {

Error MessageError(MessageOutcome outcome, std::string_view detail) {
    using enum MessageOutcome;
    const auto make = [&](ErrorKind kind, std::string_view text, bool with_detail = false) {
        std::string s(text);
        if (with_detail) s += detail;
        return Error(kind, std::move(s));
    };
    constexpr ErrorKind kMalformed = ErrorKind::Malformed;
    constexpr ErrorKind kInvalid = ErrorKind::Invalid;
    constexpr ErrorKind kInconclusive = ErrorKind::Inconclusive;
    constexpr ErrorKind kUnsupported = ErrorKind::Unsupported;
    switch (outcome) {
        case ClassicNoKey:
            return make(kInvalid, "BAD, BAD, BAD signature");
        case ClassicNotVerified:
            return make(kInvalid, "BAD signature");
        case ClassicOtherKeyWithCr:
            return make(kInvalid,
                        "You have CR chars in the message. Try to verify with -u switch.");
        case ClassicOtherKey:
            return make(kInvalid, "BAD signature for ", true);
        case NoKey:
            return make(kInvalid, "Signature recovers no public key");
        case Invalid:
            return make(kInvalid, "Invalid signature");
        case NotTheAddress:
            return make(kInvalid, "Signature does not match the address");
        case HeaderType:
            return make(kInvalid, "Signature header does not match the address type");
        case CompactTaproot:
            return make(kUnsupported,
                        "Unsupported signature format: a Taproot address has no compact signature");
        case CompactWitnessScript:
            return make(kUnsupported,
                        "Unsupported signature format: a P2WSH address has no compact signature");
        case SimpleNotNative:
            return make(kInvalid,
                        "Invalid signature: the simple format is for native SegWit addresses "
                        "(P2WPKH, P2WSH, P2TR); this address is signed in full");
        case PsbtMessage:
            return make(kInvalid, "Invalid proof of funds: the PSBT is signed for another message");
        case PsbtNoFunds:
            return make(kInvalid, "Invalid proof of funds: no input beside the message's");
        case EmptyWitness:
            return make(kMalformed, "Malformed witness: empty stack");
        case NotDer:
            return make(kMalformed, "Malformed witness: the signature is not DER with a hash type");
        case UndefinedHashType:
            return make(kMalformed, "Malformed witness: undefined signature hash type ", true);
        case TaprootSize:
            return make(kMalformed, "Malformed witness: a Taproot signature is 64 or 65 bytes");
        case TaprootZeroType:
            return make(kMalformed,
                        "Malformed witness: a 65-byte Taproot signature with hash type 0");
        case HighS:
            return make(kInvalid, "Invalid signature: S above half the group order");
        case NotSighashAll:
            return make(kInvalid, "Invalid signature: hash type other than SIGHASH_ALL ", true);
        case UncompressedWitnessKey:
            return make(kInconclusive,
                        "Unsupported witness: the key is not a compressed public key");
        case InvalidKey:
            return make(kInvalid, "Invalid signature: the key is not a public key");
        case ScriptSigNotPushes:
            return make(kInvalid, "Invalid signature: the scriptSig is not minimal data pushes");
        case ScriptFails:
            return make(kInvalid, "Invalid signature: the script fails: ", true);
        case ScriptUpgradable:
            return make(
                kInconclusive,
                "Inconclusive signature: the spend uses a rule reserved for upgrades: ", true);
        case LegacyHashing:
            return make(kInconclusive,
                        "Inconclusive signature: its legacy signature checks could hash ", true);
        case NotForMessage:
            return make(kInvalid, "BIP-322 transaction is not for this message and address");
        case UpgradableVersion:
            return make(kInconclusive, "Unsupported BIP-322 transaction: version ", true);
        case MoreInputs:
            return make(kInconclusive,
                        "Unsupported BIP-322 transaction: inputs other than the message's (proof "
                        "of funds)");
        case Outputs:
            return make(kInvalid,
                        "Invalid BIP-322 transaction: outputs other than one empty OP_RETURN");
        case NeedCompressed:
            return make(kUnsupported, "SegWit and Taproot addresses need a compressed key");
        case SignSimpleNotNative:
            return make(kUnsupported,
                        "Unsupported signature format: the simple format is for native SegWit "
                        "addresses (P2WPKH, P2WSH, P2TR); sign this address in full");
        case SignScriptHash:
            return make(kUnsupported,
                        "Unsupported address type: P2SH and P2WSH are signed with their script");
        case SignProofOfFunds:
            return make(kUnsupported, "Unsupported signature format: BIP-322 proof of funds (pof)");
        case SignFieldsOutsideFull:
            return make(kUnsupported,
                        "Unsupported signature format: version, lock time and sequence are set in "
                        "the full format only");
        case SignVersion:
            return make(kUnsupported, "Unsupported BIP-322 transaction version ", true);
        case SignScriptCompact:
            return make(kUnsupported,
                        "Unsupported signature format: a script address has no compact signature");
        case SignScriptKeys:
            return make(kUnsupported, "Not enough keys for the script: ", true);
        case SignScriptUnsatisfied:
            return make(kUnsupported, "The keys at hand do not satisfy the script: ", true);
    }
    Fatal("MessageError: outcome out of range");
}

namespace {

using enum MessageOutcome;

constexpr std::uint8_t OP_0 = 0x00;
constexpr std::uint8_t OP_PUSHDATA1 = 0x4c;
constexpr std::uint8_t OP_PUSHDATA2 = 0x4d;
constexpr std::uint8_t OP_1NEGATE = 0x4f;
constexpr std::uint8_t OP_1 = 0x51;
constexpr std::uint8_t OP_16 = 0x60;
constexpr std::uint8_t OP_CHECKSIG = 0xac;
constexpr std::size_t kSchnorrSize = 64;
constexpr std::size_t kDigestSize = 32;

Error Fail(MessageOutcome o, std::string_view detail = {}) {
    return MessageError(o, detail);
}

std::array<std::uint8_t, kDigestSize> MessageDigest(std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, kDigestSize> hash{};
    HashFromMessage(message, hash);
    return hash;
}

bool IsNativeSegwit(ScriptType t) {
    return t == ScriptType::P2WPKH || t == ScriptType::P2WSH || t == ScriptType::P2TR;
}

bool DefinedSighashType(std::uint8_t t) {
    const std::uint8_t base = t & ~SIGHASH_ANYONECANPAY;
    return base >= SIGHASH_ALL && base <= SIGHASH_SINGLE;
}

bool IsCompressedKey(std::span<const std::uint8_t> pub) {
    return pub.size() == kCompressedKeySize && (pub[0] == 0x02 || pub[0] == 0x03);
}

bool IsSec1Key(std::span<const std::uint8_t> pub) {
    return IsCompressedKey(pub) || (pub.size() == kUncompressedKeySize && pub[0] == 0x04);
}

// The items a script of data pushes pushes, each in its smallest form
// (MINIMALDATA); none for a script with anything else.
std::optional<std::vector<Bytes>> MinimalPushes(std::span<const std::uint8_t> script) {
    std::vector<Bytes> items;
    std::size_t at = 0;
    while (at < script.size()) {
        const std::uint8_t op = script[at++];
        std::size_t len = 0;
        if (op == OP_0) {
            items.emplace_back();
            continue;
        }
        if (op == OP_1NEGATE || (op >= OP_1 && op <= OP_16)) {
            // A small number pushed as a number, minimal for its one-byte item.
            items.push_back({static_cast<std::uint8_t>(op == OP_1NEGATE ? 0x81 : op - OP_1 + 1)});
            continue;
        }
        if (op < OP_PUSHDATA1) {
            len = op;
        } else if (op == OP_PUSHDATA1 && at < script.size()) {
            len = script[at++];
            if (len < OP_PUSHDATA1) return std::nullopt;
        } else if (op == OP_PUSHDATA2 && at + 1 < script.size()) {
            len = script[at] | (std::size_t{script[at + 1]} << 8);
            at += 2;
            if (len <= 0xff) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (len > script.size() - at) return std::nullopt;
        const auto item = script.subspan(at, len);
        // One byte 1..16 or 0x81 has an opcode of its own.
        if (len == 1 && ((item[0] >= 1 && item[0] <= 16) || item[0] == 0x81)) return std::nullopt;
        items.emplace_back(item.begin(), item.end());
        at += len;
    }
    return items;
}

// A push of data in its smallest form (items up to 75 bytes here).
Bytes Push(std::span<const std::uint8_t> data) {
    Bytes out(1 + data.size());
    out[0] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), out.begin() + 1);
    return out;
}

// The BIP's required rules for one ECDSA signature item (hash-type byte
// last) by the key pub, whose signature hash for a hash type sighash gives.
template <typename Sighash>
Result<void> CheckEcdsaItem(std::span<const std::uint8_t> sig, std::span<const std::uint8_t> pub,
                            Sighash sighash) {
    if (!IsStrictDerSignature(sig)) {
        return Fail(NotDer);
    }
    const auto der = sig.first(sig.size() - 1);
    // BIP-322 takes only the low-S one of a signature's two forms.
    secp256k1::Signature rs;
    if (rs.ParseBytes(der) < 0) {
        return Fail(NotDer);
    }
    if (rs.S.Int > secp256k1::TheCurve().HalfOrder.Int) {
        return Fail(HighS);
    }
    const std::uint8_t hash_type = sig.back();
    if (!DefinedSighashType(hash_type)) {
        return Fail(UndefinedHashType, std::to_string(hash_type));
    }
    const Result<Hash256> h = sighash(hash_type);
    if (!h) {
        return h.error();
    }
    if (!EcdsaVerify(pub, der, *h)) {
        return Fail(Invalid);
    }
    if (hash_type != SIGHASH_ALL) {
        return Fail(NotSighashAll, std::to_string(hash_type));
    }
    return {};
}

// The spend being checked: input 0 of to_sign against the outputs to_sign
// spends (one per input; the first is to_spend's).
struct Spend {
    const Transaction& to_sign;
    std::span<const TxOut> spent;
};

// The interpreter under BIP-322's rules, for every spend the direct paths
// below do not decide themselves.
Result<void> Interpret(const Spend& spend, std::size_t index = 0) {
    const Bip322InputCheck check = CheckBip322Input(spend.to_sign, index, spend.spent);
    if (check.verdict == ScriptVerdict::Valid) return {};
    const ScriptErrorInfo info = DescribeScriptError(check.error);
    std::string detail = std::string(info.name) + " (" + std::string(info.text) + ")";
    if (index != 0) detail += " in input " + std::to_string(index);
    return Fail(check.verdict == ScriptVerdict::Invalid ? ScriptFails : ScriptUpgradable, detail);
}

// A version 0 witness spend of a key hash: [signature, compressed key].
Result<void> CheckKeyHashWitness(const Spend& spend, const Witness& witness,
                                 std::span<const std::uint8_t> key_hash) {
    // Other sizes and other keys than compressed ones (which the rules
    // reserved for upgrades meet) are the interpreter's.
    if (witness.size() != 2 || !IsCompressedKey(witness[1])) {
        return Interpret(spend);
    }
    const Bytes& pub = witness[1];
    const Hash160Bytes h = KeyHash(pub);
    if (!std::equal(h.begin(), h.end(), key_hash.begin(), key_hash.end())) {
        return Fail(NotTheAddress);
    }
    const Bytes script_code = P2pkhScript(h);
    return CheckEcdsaItem(witness[0], pub, [&](std::uint8_t t) {
        return SegwitV0Sighash(spend.to_sign, 0, script_code, 0, t);
    });
}

// A version 0 witness-script spend: the last item is the script, whose SHA-256
// the program names. A single key's script (<key> OP_CHECKSIG) is checked
// here; every other goes to the interpreter.
Result<void> CheckWitnessScript(const Spend& spend, const Witness& witness,
                                std::span<const std::uint8_t> program) {
    const Bytes& script = witness.back();
    const Hash256 h = platform::Sha256::Digest(script);
    if (!std::equal(h.begin(), h.end(), program.begin(), program.end())) {
        return Fail(NotTheAddress);
    }
    const bool single_key = script.size() == 2 + kCompressedKeySize &&
                            script[0] == kCompressedKeySize && script.back() == OP_CHECKSIG &&
                            IsCompressedKey(std::span(script).subspan(1, kCompressedKeySize));
    if (!single_key) {
        return Interpret(spend);
    }
    if (witness.size() != 2) {
        return Fail(Invalid);
    }
    const auto pub = std::span(script).subspan(1, kCompressedKeySize);
    return CheckEcdsaItem(witness[0], pub, [&](std::uint8_t t) {
        return SegwitV0Sighash(spend.to_sign, 0, script, 0, t);
    });
}

// The key path of a Taproot output: one signature, no annex; an annex and
// the script path go to the interpreter.
Result<void> CheckTaprootKeyPath(const Spend& spend, const Witness& witness,
                                 std::span<const std::uint8_t> key) {
    if (witness.size() != 1) {
        return Interpret(spend);
    }
    const Bytes& sig = witness[0];
    std::uint8_t hash_type = SIGHASH_DEFAULT;
    if (sig.size() == kSchnorrSize + 1) {
        hash_type = sig.back();
        if (hash_type == SIGHASH_DEFAULT) {
            return Fail(TaprootZeroType);
        }
    } else if (sig.size() != kSchnorrSize) {
        return Fail(TaprootSize);
    }
    const auto sighash = TaprootKeySighash(spend.to_sign, 0, spend.spent, hash_type);
    if (!sighash) {
        return sighash.error();
    }
    if (!secp256k1::SchnorrVerify(key, *sighash, std::span(sig).first(kSchnorrSize))) {
        return Fail(Invalid);
    }
    if (hash_type != SIGHASH_DEFAULT && hash_type != SIGHASH_ALL) {
        return Fail(NotSighashAll, std::to_string(hash_type));
    }
    return {};
}

// The legacy spend of a key hash: scriptSig <signature> <key>, no witness,
// under the legacy signature hash of the P2PKH script.
Result<void> CheckLegacyKeyHash(const Spend& spend, const std::vector<Bytes>& pushes,
                                std::span<const std::uint8_t> key_hash) {
    if (pushes.size() != 2) {
        return Fail(Invalid);
    }
    const Bytes& pub = pushes[1];
    if (!IsSec1Key(pub)) {
        return Fail(InvalidKey);
    }
    const Hash160Bytes h = KeyHash(pub);
    if (!std::equal(h.begin(), h.end(), key_hash.begin(), key_hash.end())) {
        return Fail(NotTheAddress);
    }
    const Bytes script_code = P2pkhScript(h);
    return CheckEcdsaItem(pushes[0], pub, [&](std::uint8_t t) {
        return LegacySighash(spend.to_sign, 0, script_code, t);
    });
}

// A script-hash spend: the redeem script pushed by the scriptSig (or, in the
// pre-2.0 simple form without one, the nested key hash that the witness's key
// implies). A nested key hash shows as P2SH_P2WPKH.
Result<ScriptType> CheckScriptHashSpend(const Address& addr, const Spend& spend) {
    const TxIn& in = spend.to_sign.inputs[0];
    const Witness& witness = in.witness;
    Bytes redeem;
    std::size_t push_count = 1;
    if (in.script_sig.empty()) {
        if (witness.empty()) return Fail(EmptyWitness);
        // Not the pre-2.0 form: a script hash is not spent without a scriptSig.
        if (witness.size() != 2) return Fail(ScriptFails, "the scriptSig is empty");
        if (!IsCompressedKey(witness[1])) return Fail(UncompressedWitnessKey);
        redeem = P2wpkhScript(KeyHash(witness[1]));
    } else {
        auto pushes = MinimalPushes(in.script_sig);
        if (!pushes) return Fail(ScriptSigNotPushes);
        if (pushes->empty()) return Fail(Invalid);
        push_count = pushes->size();
        redeem = std::move(pushes->back());
    }
    const Hash160Bytes h = KeyHash(redeem);
    if (!std::equal(h.begin(), h.end(), addr.program.begin(), addr.program.end())) {
        return Fail(NotTheAddress);
    }
    const std::span<const std::uint8_t> r(redeem);
    const bool key_hash = r.size() == 2 + kHash160Size && r[0] == OP_0 && r[1] == kHash160Size;
    const bool script_hash = r.size() == 2 + 32 && r[0] == OP_0 && r[1] == 32;
    if (!key_hash && !script_hash) {
        // A legacy redeem script runs from the scriptSig alone.
        if (!witness.empty()) return Fail(NotTheAddress);
        Result<void> ok = Interpret(spend);
        if (!ok) return ok.error();
        return ScriptType::P2SH;
    }
    // A nested witness program is spent by its push alone, and by a witness.
    if (push_count != 1) return Fail(Invalid);
    if (witness.empty()) return Fail(EmptyWitness);
    Result<void> ok = key_hash ? CheckKeyHashWitness(spend, witness, r.subspan(2))
                               : CheckWitnessScript(spend, witness, r.subspan(2));
    if (!ok) return ok.error();
    return key_hash ? ScriptType::P2SH_P2WPKH : ScriptType::P2SH;
}

}  // namespace

// A legacy signature hash serialises the whole transaction for every check,
// so a transaction that is large and runs many checks costs their product:
// a crafted proof could ask for terabytes. What its scripts can ask for at
// most is bounded before any runs; real signatures stay far below.
constexpr std::uint64_t kMaxLegacySighashBytes = std::uint64_t{256} << 20;

// The bytes the legacy signature hashes of to_sign's inputs could hash at
// most: their scriptSigs, the scripts they spend and, for a script hash, the
// redeem script (the scriptSig's last push) can check that often.
std::uint64_t LegacySighashBytes(const Transaction& to_sign, std::span<const TxOut> spent) {
    std::uint64_t checks = 0;
    for (std::size_t i = 0; i < to_sign.inputs.size() && i < spent.size(); ++i) {
        const Bytes& script_sig = to_sign.inputs[i].script_sig;
        checks += CountSigOps(script_sig) + CountSigOps(spent[i].script_pubkey);
        if (IsPayToScriptHash(spent[i].script_pubkey)) {
            std::span<const std::uint8_t> rest = script_sig;
            ScriptOp op, last;
            while (ReadOp(rest, op)) last = op;
            checks += CountSigOps(last.data);
        }
    }
    return checks == 0 ? 0 : checks * to_sign.SerializeWithoutWitness().size();
}

Result<ScriptType> CheckMessageSpend(const Address& addr, const Transaction& to_sign,
                                     std::span<const TxOut> spent) {
    if (const std::uint64_t bytes = LegacySighashBytes(to_sign, spent);
        bytes > kMaxLegacySighashBytes) {
        return Fail(LegacyHashing, std::to_string(bytes >> 20) + " MB (at most " +
                                       std::to_string(kMaxLegacySighashBytes >> 20) +
                                       " MB are checked)");
    }
    const Spend spend{to_sign, spent};
    const TxIn& in = to_sign.inputs[0];
    const Witness& witness = in.witness;
    if (addr.type == ScriptType::P2SH || addr.type == ScriptType::P2SH_P2WPKH) {
        return CheckScriptHashSpend(addr, spend);
    }
    Result<void> ok;
    if (addr.type == ScriptType::P2PKH) {
        // A legacy spend has no witness.
        if (!witness.empty()) return Fail(NotTheAddress);
        const auto pushes = MinimalPushes(in.script_sig);
        if (!pushes) return Fail(ScriptSigNotPushes);
        ok = CheckLegacyKeyHash(spend, *pushes, addr.program);
    } else {
        // A native spend has no scriptSig.
        if (!in.script_sig.empty()) return Fail(NotTheAddress);
        if (witness.empty()) return Fail(EmptyWitness);
        ok = addr.type == ScriptType::P2WPKH  ? CheckKeyHashWitness(spend, witness, addr.program)
             : addr.type == ScriptType::P2WSH ? CheckWitnessScript(spend, witness, addr.program)
                                              : CheckTaprootKeyPath(spend, witness, addr.program);
    }
    if (!ok) return ok.error();
    return addr.type;
}

namespace {

// to_sign's one output: value 0, script OP_RETURN.
Result<void> CheckOutputs(const Transaction& tx) {
    constexpr std::uint8_t OP_RETURN = 0x6a;
    if (tx.outputs.size() != 1 || tx.outputs[0].value != 0 ||
        tx.outputs[0].script_pubkey != Bytes{OP_RETURN}) {
        return Fail(Outputs);
    }
    return {};
}

// The fields of a full signature's to_sign that the BIP fixes: its first
// input spends to_spend, it has no other (those are proofs of funds) and
// one empty OP_RETURN output. Version, lock time and sequence are the
// signer's; the version is checked after the spend (an upgradable rule).
Result<void> CheckToSign(const Transaction& tx, const Transaction& to_spend) {
    const TxIn& in = tx.inputs[0];
    if (in.prevout.index != 0 || in.prevout.txid != to_spend.Txid()) {
        return Fail(NotForMessage);
    }
    if (tx.inputs.size() != 1) {
        return Fail(MoreInputs);
    }
    return CheckOutputs(tx);
}

// A proof of funds: the finalized PSBT of a to_sign whose first input spends
// to_spend and whose other inputs spend the outputs listed, each checked
// against the output its PSBT input names (not against the chain).
Result<MessageVerdict> VerifyProofOfFunds(std::span<const std::uint8_t> message, const Psbt& psbt,
                                          const Address& address) {
    if (psbt.message &&
        !std::equal(psbt.message->begin(), psbt.message->end(), message.begin(), message.end())) {
        return Fail(PsbtMessage);
    }
    const Transaction to_spend = ToSpend(message, address.ScriptPubKey());
    const Transaction to_sign = psbt.Finalized();
    const TxIn& first = to_sign.inputs[0];
    if (first.prevout.index != 0 || first.prevout.txid != to_spend.Txid()) {
        return Fail(NotForMessage);
    }
    if (Result<void> ok = CheckOutputs(to_sign); !ok) return ok.error();
    if (to_sign.inputs.size() < 2) return Fail(PsbtNoFunds);
    Result<std::vector<TxOut>> spent = psbt.SpentOutputs();
    if (!spent) return spent.error();
    const TxOut& challenge = (*spent)[0];
    if (challenge.value != 0 || challenge.script_pubkey != to_spend.outputs[0].script_pubkey) {
        return Fail(NotForMessage);
    }
    const Result<ScriptType> shown = CheckMessageSpend(address, to_sign, *spent);
    if (!shown) return shown.error();
    MessageVerdict verdict{
        *shown, SignatureForm::ProofOfFunds, to_sign.lock_time, first.sequence, {}};
    for (std::size_t i = 1; i < to_sign.inputs.size(); ++i) {
        if (Result<void> ok = Interpret({to_sign, *spent}, i); !ok) return ok.error();
        verdict.funds.push_back({to_sign.inputs[i].prevout, (*spent)[i].value});
    }
    if (!KnownToSignVersion(to_sign.version)) {
        return Fail(UpgradableVersion, std::to_string(to_sign.version) + " (0 or 2 are known)");
    }
    return verdict;
}

}  // namespace

Result<DecodedSignature> DecodeSignature(std::string_view text, ScriptType address) {
    const PrefixedText split = SplitPrefix(text);
    // A PSBT is refused by its size before its Base64 is decoded.
    if (split.prefix == Bip322Prefix::ProofOfFunds && split.base64.size() / 4 * 3 > kMaxPsbtSize) {
        return Error("Malformed PSBT: larger than " + std::to_string(kMaxPsbtSize) + " bytes");
    }
    Result<Bytes> raw = platform::Base64Decode(split.base64);
    if (!raw) {
        return raw.error();
    }
    DecodedSignature out;
    out.prefixed = split.prefix.has_value();
    if (split.prefix) {
        switch (*split.prefix) {
            case Bip322Prefix::Simple: {
                Result<Witness> w = ParseWitness(*raw);
                if (!w) return w.error();
                out.form = SignatureForm::Simple;
                out.witness = std::move(*w);
                break;
            }
            case Bip322Prefix::Full: {
                Result<Transaction> tx = ParseTransaction(*raw);
                if (!tx) return tx.error();
                out.form = SignatureForm::Full;
                out.tx = std::move(*tx);
                break;
            }
            case Bip322Prefix::ProofOfFunds: {
                Result<Psbt> psbt = ParsePsbt(*raw);
                if (!psbt) return psbt.error();
                out.form = SignatureForm::ProofOfFunds;
                out.psbt = std::move(*psbt);
                break;
            }
        }
        out.raw = std::move(*raw);
        return out;
    }
    // Without a prefix: 65 bytes are a compact signature, unless they are a
    // witness stack that does not start with a header (a header as item count
    // would be a stack of 27 or more, never a signature's).
    Result<Witness> w = ParseWitness(*raw);
    if (raw->size() == kCompactSignatureSize && (DecodeCompactHeader((*raw)[0], kLastKind) || !w)) {
        out.raw = std::move(*raw);
        return out;
    }
    if (w) {
        out.form = SignatureForm::Simple;
        out.witness = std::move(*w);
        out.raw = std::move(*raw);
        return out;
    }
    Result<Transaction> tx = ParseTransaction(*raw);
    if (tx) {
        out.form = SignatureForm::Full;
        out.tx = std::move(*tx);
        out.raw = std::move(*raw);
        return out;
    }
    // On a key-hash address the rest is a compact signature of another length.
    if (address == ScriptType::P2PKH) {
        out.raw = std::move(*raw);
        return out;
    }
    // Neither: the error of the form it looks like. A to_sign starts with its
    // version (0 or 2, four bytes little-endian); a witness of a spend never
    // with an empty stack and three more zero bytes.
    const Bytes& b = *raw;
    const bool versioned =
        b.size() >= 4 && (b[0] == 0 || b[0] == 2) && b[1] == 0 && b[2] == 0 && b[3] == 0;
    return versioned ? tx.error() : w.error();
}

std::optional<MessageOutcome> CheckCompact(std::span<const std::uint8_t> message,
                                           const MessageSignature& sig, const Address& address,
                                           bool classic) {
    const CompactKeyKind kind = sig.header.kind;
    if (!classic) {
        // A SegWit address takes its own kind, or the compressed key's header
        // that wallets without a script type write.
        const CompactKeyKind own = address.type == ScriptType::P2WPKH
                                       ? CompactKeyKind::NativeSegwit
                                       : CompactKeyKind::NestedSegwit;
        if (kind != CompactKeyKind::Compressed && kind != own) {
            return HeaderType;
        }
    }
    const std::array<std::uint8_t, kDigestSize> hash = MessageDigest(message);
    std::optional<PublicKey> key = sig.sig->RecoverPublicKey(hash, sig.header.recid);
    if (!key) {
        return classic ? ClassicNoKey : NoKey;
    }
    const Bytes pub = key->XY.Bytes(IsCompressedKind(kind));
    if (!EcdsaVerifyRecovered(pub, *sig.sig, hash)) {
        return classic ? ClassicNotVerified : Invalid;
    }
    if (classic) {
        // Only the key hashes are compared; the version bytes play no part.
        const Hash160Bytes signer = KeyHash(pub);
        if (std::equal(signer.begin(), signer.end(), address.program.begin(),
                       address.program.end())) {
            return std::nullopt;
        }
        constexpr std::uint8_t kCarriageReturn = 0x0D;
        return std::find(message.begin(), message.end(), kCarriageReturn) != message.end()
                   ? ClassicOtherKeyWithCr
                   : ClassicOtherKey;
    }
    const Result<Bytes> script = ScriptOf(
        address.type == ScriptType::P2WPKH ? ScriptType::P2WPKH : ScriptType::P2SH_P2WPKH, pub);
    if (!script || *script != address.ScriptPubKey()) {
        return NotTheAddress;
    }
    return std::nullopt;
}

Result<MessageVerdict> VerifyDecoded(std::span<const std::uint8_t> message,
                                     const DecodedSignature& sig, const Address& address,
                                     std::string_view address_text) {
    const ScriptType type = address.type;
    switch (sig.form) {
        case SignatureForm::Compact: {
            if (type == ScriptType::P2TR) return Fail(CompactTaproot);
            if (type == ScriptType::P2WSH) return Fail(CompactWitnessScript);
            const bool classic = type == ScriptType::P2PKH;
            const MessageSignature parsed =
                ParseCompactSignature(sig.raw, classic ? kLastClassicKind : kLastKind);
            if (!parsed.ok()) return *parsed.err;
            if (const auto failed = CheckCompact(message, parsed, address, classic)) {
                return Fail(*failed, address_text);
            }
            // A compact signature on a script hash is of its nested key hash.
            const ScriptType shown = type == ScriptType::P2SH ? ScriptType::P2SH_P2WPKH : type;
            return MessageVerdict{shown, SignatureForm::Compact, 0, 0, {}};
        }
        case SignatureForm::ProofOfFunds:
            return VerifyProofOfFunds(message, sig.psbt, address);
        case SignatureForm::Simple:
        case SignatureForm::Full:
            break;
    }
    const bool full = sig.form == SignatureForm::Full;
    // Simple is for native SegWit; the pre-2.0 unprefixed simple form on a
    // nested key hash keeps verifying.
    if (!full && !IsNativeSegwit(type) && (sig.prefixed || type == ScriptType::P2PKH)) {
        return Fail(SimpleNotNative);
    }
    const Transaction to_spend = ToSpend(message, address.ScriptPubKey());
    Transaction simple;
    if (!full) {
        if (sig.witness.empty()) return Fail(EmptyWitness);
        simple = ToSign(to_spend, {}, sig.witness);
    } else if (Result<void> ok = CheckToSign(sig.tx, to_spend); !ok) {
        return ok.error();
    }
    const Transaction& to_sign = full ? sig.tx : simple;
    const Result<ScriptType> shown = CheckMessageSpend(address, to_sign, to_spend.outputs);
    if (!shown) {
        return shown.error();
    }
    if (!KnownToSignVersion(to_sign.version)) {
        return Fail(UpgradableVersion, std::to_string(to_sign.version) + " (0 or 2 are known)");
    }
    return MessageVerdict{*shown, sig.form, to_sign.lock_time, to_sign.inputs[0].sequence, {}};
}

Result<std::string> SignCompact(std::span<const std::uint8_t> message, const WifKey& key,
                                CompactKeyKind kind, bool deterministic) {
    const std::array<std::uint8_t, kDigestSize> hash = MessageDigest(message);
    int recid = 0;
    Result<secp256k1::Signature> rs = deterministic ? EcdsaSignDeterministic(key.Key, hash, &recid)
                                                    : EcdsaSign(key.Key, hash, &recid);
    if (!rs) return rs.error();
    // The id comes from signing itself, already flipped with S to its low
    // twin: it is the one id whose recovered key is the signer's. Only ids 0
    // and 1 are written; 2 and 3 (the nonce point's x at or above n, R its
    // remainder) are refused, as a search over ids 0 and 1 would find no key
    // of the signer's for them.
    if (recid > 1) return Error("Something went wrong. The message has not been signed.");
    return EncodeMessageSignature(EncodeCompactHeader(kind, recid), *rs);
}

namespace {

Network NetworkOf(const WifKey& key) {
    return static_cast<std::uint8_t>(key.Version - 128) == kP2pkhVersionTest ? Network::Test
                                                                             : Network::Main;
}

Result<Bytes> PublicKeyOf(const WifKey& key) {
    std::optional<Bytes> pub = PublicFromPrivate(key.Key, key.Compressed);
    if (!pub) return Error("Private key out of range");
    return std::move(*pub);
}

Result<secp256k1::XOnlyKey> TaprootOutputKeyOf(const WifKey& key) {
    const auto internal = secp256k1::XOnlyPublicKey(key.Key);
    if (!internal) {
        return internal.error();
    }
    const auto output = TaprootTweakPublicKey(*internal);
    if (!output) {
        return output.error();
    }
    return output->key;
}

Bytes DerWithType(const secp256k1::Signature& rs, std::uint8_t hash_type) {
    Signature sig;
    sig.Signature = rs;
    sig.HashType = hash_type;
    return sig.Bytes();
}

template <typename Sighash>
Result<Bytes> SignEcdsaItem(const WifKey& key, Sighash sighash) {
    const Result<Hash256> h = sighash(SIGHASH_ALL);
    if (!h) return h.error();
    Result<secp256k1::Signature> rs = EcdsaSignDeterministic(key.Key, *h);
    if (!rs) return rs.error();
    return DerWithType(*rs, SIGHASH_ALL);
}

Result<std::string> SignBip322(std::span<const std::uint8_t> message, const WifKey& key,
                               ScriptType type, bool full, const Bip322Options& options) {
    // The key, its hash and the scripts made from them, each made once.
    Bytes pub;
    Hash160Bytes key_hash{};
    Bytes script_pubkey;
    Bytes script_sig;
    if (type == ScriptType::P2TR) {
        const auto output = TaprootOutputKeyOf(key);
        if (!output) return output.error();
        script_pubkey = P2trScript(*output);
    } else {
        Result<Bytes> p = PublicKeyOf(key);
        if (!p) return p.error();
        pub = std::move(*p);
        key_hash = KeyHash(pub);
        if (type == ScriptType::P2PKH) {
            script_pubkey = P2pkhScript(key_hash);
        } else if (type == ScriptType::P2WPKH) {
            script_pubkey = P2wpkhScript(key_hash);
        } else {
            const Bytes redeem = P2wpkhScript(key_hash);
            script_pubkey = P2shScript(KeyHash(redeem));
            script_sig = Push(redeem);
        }
    }
    const Transaction to_spend = ToSpend(message, script_pubkey);
    Transaction to_sign = ToSign(to_spend, script_sig, {}, options.fields);
    Witness witness;
    switch (type) {
        case ScriptType::P2PKH: {
            const Bytes& script_code = script_pubkey;
            Result<Bytes> item = SignEcdsaItem(
                key, [&](std::uint8_t t) { return LegacySighash(to_sign, 0, script_code, t); });
            if (!item) return item.error();
            script_sig = Push(*item);
            const Bytes key_push = Push(pub);
            script_sig.insert(script_sig.end(), key_push.begin(), key_push.end());
            break;
        }
        case ScriptType::P2SH_P2WPKH:
        case ScriptType::P2WPKH: {
            const Bytes script_code = P2pkhScript(key_hash);
            Result<Bytes> item = SignEcdsaItem(key, [&](std::uint8_t t) {
                return SegwitV0Sighash(to_sign, 0, script_code, 0, t);
            });
            if (!item) return item.error();
            witness = {std::move(*item), pub};
            break;
        }
        case ScriptType::P2TR: {
            SecretArray<32> tweaked;
            if (Result<void> ok = TaprootTweakSecretKey(key.Key, tweaked); !ok) return ok.error();
            const auto sighash = TaprootKeySighash(to_sign, 0, to_spend.outputs, SIGHASH_DEFAULT);
            if (!sighash) return sighash.error();
            const auto sig = SchnorrSignFreshAux(*sighash, tweaked);
            if (!sig) return sig.error();
            witness = {Bytes(sig->begin(), sig->end())};
            break;
        }
        case ScriptType::P2SH:
        case ScriptType::P2WSH:
            return Fail(SignScriptHash);
    }
    if (!full) {
        return EncodeSimple(witness, options.prefixed);
    }
    to_sign.inputs[0].script_sig = std::move(script_sig);
    to_sign.inputs[0].witness = std::move(witness);
    return EncodeFull(to_sign, options.prefixed);
}

}  // namespace

Result<std::string> SignAs(std::span<const std::uint8_t> message, const WifKey& key,
                           ScriptType type, SignatureForm form, const Bip322Options& options) {
    if (type == ScriptType::P2SH || type == ScriptType::P2WSH) {
        return Fail(SignScriptHash);
    }
    if (type != ScriptType::P2PKH && !key.Compressed) {
        return Fail(NeedCompressed);
    }
    const ToSignFields& f = options.fields;
    const bool fields_set = f.version != 0 || f.lock_time != 0 || f.sequence != 0;
    switch (form) {
        case SignatureForm::Compact: {
            if (type == ScriptType::P2TR) return Fail(CompactTaproot);
            if (fields_set) return Fail(SignFieldsOutsideFull);
            if (type == ScriptType::P2PKH) {
                return SignCompact(message, key, ClassicKind(key.Compressed), false);
            }
            const CompactKeyKind kind = type == ScriptType::P2WPKH ? CompactKeyKind::NativeSegwit
                                                                   : CompactKeyKind::NestedSegwit;
            return SignCompact(message, key, kind, true);
        }
        case SignatureForm::Simple:
            if (fields_set) return Fail(SignFieldsOutsideFull);
            // The pre-2.0 form may still carry a nested key hash's witness.
            if (!IsNativeSegwit(type) && (options.prefixed || type != ScriptType::P2SH_P2WPKH)) {
                return Fail(SignSimpleNotNative);
            }
            return SignBip322(message, key, type, false, options);
        case SignatureForm::Full:
            if (!KnownToSignVersion(f.version)) {
                return Fail(SignVersion, std::to_string(f.version) + ": 0 or 2");
            }
            return SignBip322(message, key, type, true, options);
        case SignatureForm::ProofOfFunds:
            return Fail(SignProofOfFunds);
    }
    Fatal("SignAs: form out of range");
}

Result<std::string> AddressOfKey(const WifKey& key, ScriptType type) {
    if (type == ScriptType::P2SH || type == ScriptType::P2WSH) {
        return Fail(SignScriptHash);
    }
    if (type != ScriptType::P2PKH && !key.Compressed) {
        return Fail(NeedCompressed);
    }
    if (type == ScriptType::P2TR) {
        const auto output = TaprootOutputKeyOf(key);
        if (!output) return output.error();
        return AddressOf(ScriptType::P2TR, NetworkOf(key), *output);
    }
    const Result<Bytes> pub = PublicKeyOf(key);
    if (!pub) return pub.error();
    if (type == ScriptType::P2PKH) {
        // The classic address record, with the WIF's own version.
        BtcAddr addr = NewAddrFromPubkey(*pub, static_cast<std::uint8_t>(key.Version - 128));
        return addr.String();
    }
    return AddressOf(type, NetworkOf(key), *pub);
}

}  // namespace velqor::btc
