#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/btc/bip322.h"
#include "velqor/btc/funcs.h"
#include "velqor/btc/psbt.h"
#include "velqor/btc/script.h"
#include "velqor/btc/tx.h"
#include "velqor/btc/wallet.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

// The signed-message core under both public entry points: a parsed address
// and a signature decoded once into what it is give a verdict or one closed
// outcome; signing goes by the kind of signature asked for.
namespace velqor::btc {

// Every way a check or a signing request ends without a value, one line per
// case. MessageError gives each its kind and text.
enum class MessageOutcome {
    // The classic compact check (VerifySignature's texts).
    ClassicNoKey,           // no key recovers from R, S and the header
    ClassicNotVerified,     // the recovered key does not verify (a replaced hook says so)
    ClassicOtherKeyWithCr,  // another key's hash, and the message holds a carriage return
    ClassicOtherKey,        // another key's hash (detail: the address text)
    // The compact form on the other addresses.
    NoKey,                 // no key recovers
    Invalid,               // the signature does not verify
    NotTheAddress,         // the key or the revealed script is not the address's
    HeaderType,            // a header naming another address type
    CompactTaproot,        // Taproot has no compact signature
    CompactWitnessScript,  // nor has a witness script hash
    // The BIP-322 forms against the address.
    SimpleNotNative,  // a simple signature on an address that is not native SegWit
    PsbtMessage,      // a proof of funds whose PSBT names another message
    PsbtNoFunds,      // a proof of funds without an input beside the message's
    // Witness stacks and their signatures.
    EmptyWitness,
    NotDer,             // not strict DER with a hash-type byte
    UndefinedHashType,  // detail: the hash type
    TaprootSize,
    TaprootZeroType,
    HighS,
    NotSighashAll,  // detail: the hash type
    UncompressedWitnessKey,
    InvalidKey,          // a P2PKH spend's key that is no SEC 1 key
    ScriptSigNotPushes,  // a scriptSig that is not minimal data pushes
    ScriptFails,         // the interpreter refuses the spend (detail: the script error)
    ScriptUpgradable,    // only a rule reserved for upgrades refuses it (detail: which)
    LegacyHashing,       // more legacy signature hashing than is checked (detail: how much)
    // The to_sign transaction.
    NotForMessage,
    UpgradableVersion,  // detail: the version
    MoreInputs,
    Outputs,
    // Signing requests.
    NeedCompressed,
    SignSimpleNotNative,
    SignScriptHash,
    SignProofOfFunds,
    SignFieldsOutsideFull,
    SignVersion,  // detail: the version
    SignScriptCompact,
    SignScriptKeys,         // detail: how many keys of the script are at hand
    SignScriptUnsatisfied,  // detail: the script error of the last stack tried
};

// The error of an outcome, with its kind; detail is joined to the texts that
// name a value.
[[nodiscard]] Error MessageError(MessageOutcome outcome, std::string_view detail = {});

// The forms a signature comes in.
enum class SignatureForm { Compact, Simple, Full, ProofOfFunds };

// A signature text decoded once into what it is.
struct DecodedSignature {
    SignatureForm form = SignatureForm::Compact;
    bool prefixed = false;
    Bytes raw;        // the Base64's bytes; for Compact of any length (its checks tell)
    Witness witness;  // Simple
    Transaction tx;   // Full
    Psbt psbt;        // ProofOfFunds
};

// Decodes a signature text for an address of the given type: a 2.0.0 prefix
// names the form; without one the form is read from the bytes as before the
// prefixes (a compact signature, a witness stack, a to_sign transaction). On
// a key-hash address whatever is neither witness nor transaction reads as
// compact, so that it gets the classic texts.
[[nodiscard]] Result<DecodedSignature> DecodeSignature(std::string_view text, ScriptType address);

// What a successful check found.
struct MessageVerdict {
    ScriptType type;  // a script-hash address whose spend is a nested key hash: P2SH_P2WPKH
    SignatureForm form;
    std::uint32_t lock_time = 0;  // BIP-322's "valid at time T"
    std::uint32_t sequence = 0;   // "and age S"
    // A proof of funds: the outputs its other inputs spend, with their amounts
    // as the PSBT states them (not checked against the chain).
    struct Funds {
        OutPoint outpoint;
        std::uint64_t amount = 0;
    };
    std::vector<Funds> funds;
};

// The one compact check. classic: VerifySignature's check, whose recovered
// key's hash is compared with the address's program alone (any version, the
// classic outcomes); else the header must name the address's type (or be the
// compressed key's) and the key must be the address's.
[[nodiscard]] std::optional<MessageOutcome> CheckCompact(std::span<const std::uint8_t> message,
                                                         const MessageSignature& sig,
                                                         const Address& address, bool classic);

// The spend of to_spend's output by input 0 of to_sign, spent[0] being that
// output (and one per input): the single-key spends directly, every other
// through the interpreter under BIP-322's rules. Gives the type the spend
// showed (a nested key hash: P2SH_P2WPKH).
[[nodiscard]] Result<ScriptType> CheckMessageSpend(const Address& address,
                                                   const Transaction& to_sign,
                                                   std::span<const TxOut> spent);

// Checks a decoded signature over message against address; address_text is
// the address as given, for the classic texts that name it.
[[nodiscard]] Result<MessageVerdict> VerifyDecoded(std::span<const std::uint8_t> message,
                                                   const DecodedSignature& sig,
                                                   const Address& address,
                                                   std::string_view address_text);

// The compact signature of key in kind: SignMessage's with kind
// ClassicKind(key.Compressed) and random nonces; deterministic nonces (RFC
// 6979) when asked.
[[nodiscard]] Result<std::string> SignCompact(std::span<const std::uint8_t> message,
                                              const WifKey& key, CompactKeyKind kind,
                                              bool deterministic);

// How a BIP-322 signature is written.
struct Bip322Options {
    bool prefixed = true;  // 2.0.0's "smp"/"ful"; false: the pre-2.0 form
    ToSignFields fields;   // the full format only
};

// Signs message for key's address of type in form (any form; the refusals are
// outcomes). ECDSA nonces are deterministic (RFC 6979) for every form but
// the classic compact one, which SignMessage makes.
[[nodiscard]] Result<std::string> SignAs(std::span<const std::uint8_t> message, const WifKey& key,
                                         ScriptType type, SignatureForm form,
                                         const Bip322Options& options);

// The address of key of type on the network the WIF's version names.
[[nodiscard]] Result<std::string> AddressOfKey(const WifKey& key, ScriptType type);

}  // namespace velqor::btc
