#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "velqor/btc/bip322.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/funcs.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/key.h"
#include "velqor/btc/script.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/base64.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secret.h"
#include "velqor/velqor.h"

namespace velqor {

namespace {

// BIP-137 extends the compact header with two kinds of key after the classic
// ones, both of the 33-byte key: 35-38 for its P2SH-P2WPKH address and 39-42
// for its P2WPKH address.
constexpr auto kNestedSegwitKind =
    static_cast<btc::CompactKeyKind>(static_cast<int>(btc::kLastClassicKind) + 1);
constexpr auto kNativeSegwitKind =
    static_cast<btc::CompactKeyKind>(static_cast<int>(btc::kLastClassicKind) + 2);
static_assert(btc::EncodeCompactHeader(kNestedSegwitKind, 0) == 35);
static_assert(btc::EncodeCompactHeader(kNativeSegwitKind, btc::kMaxRecoveryId) == 42);
static_assert(btc::IsCompressedKind(kNestedSegwitKind) && btc::IsCompressedKind(kNativeSegwitKind));

// The failures of the formats beside the specified one, one text per cause.
constexpr const char* kNoKey = "Signature recovers no public key";
constexpr const char* kInvalid = "Invalid signature";
constexpr const char* kNotAddress = "Signature does not match the address";
constexpr const char* kHeaderType = "Signature header does not match the address type";
constexpr const char* kCompactTaproot =
    "Unsupported signature format: a Taproot address has no compact signature";
constexpr const char* kBip322P2pkh =
    "Unsupported signature format: a P2PKH address is signed in the compact form";
constexpr const char* kNeedCompressed = "SegWit and Taproot addresses need a compressed key";
constexpr const char* kEmptyWitness = "Malformed witness: empty stack";
constexpr const char* kNotDer = "Malformed witness: the signature is not DER with a hash type";
constexpr const char* kTaprootSize = "Malformed witness: a Taproot signature is 64 or 65 bytes";
constexpr const char* kTaprootZeroType =
    "Malformed witness: a 65-byte Taproot signature with hash type 0";
// BIP-322 accepts only signatures that commit to the whole to_sign.
constexpr const char* kNotSighashAll = "Invalid signature: hash type other than SIGHASH_ALL ";
constexpr const char* kHighS = "Invalid signature: S above half the group order";
constexpr const char* kKeyHashItems = "Unsupported witness: a key-hash spend has two items";
constexpr const char* kUncompressedWitnessKey =
    "Unsupported witness: the key is not a compressed public key";
constexpr const char* kTaprootAnnex = "Unsupported witness: Taproot annex";
constexpr const char* kTaprootScriptPath = "Unsupported witness: Taproot script-path spend";

// The last item of a Taproot witness of two or more starting with this byte is
// an annex.
constexpr std::uint8_t kAnnexTag = 0x50;
constexpr std::size_t kSchnorrSize = 64;
// OP_PUSHBYTES of a 22-byte redeem script.
constexpr std::uint8_t kPushRedeemScript = 22;

static_assert(static_cast<int>(AddressType::P2PKH) == static_cast<int>(btc::ScriptType::P2PKH));
static_assert(static_cast<int>(AddressType::P2SH_P2WPKH) ==
              static_cast<int>(btc::ScriptType::P2SH_P2WPKH));
static_assert(static_cast<int>(AddressType::P2WPKH) == static_cast<int>(btc::ScriptType::P2WPKH));
static_assert(static_cast<int>(AddressType::P2TR) == static_cast<int>(btc::ScriptType::P2TR));

AddressType ToApi(btc::ScriptType t) {
    return static_cast<AddressType>(t);
}
btc::ScriptType ToBtc(AddressType t) {
    return static_cast<btc::ScriptType>(t);
}

bool DefinedSighashType(std::uint8_t t) {
    const std::uint8_t base = t & ~btc::SIGHASH_ANYONECANPAY;
    return base >= btc::SIGHASH_ALL && base <= btc::SIGHASH_SINGLE;
}

// One DER INTEGER of a signature at sig[at]: tag, a length that fits before
// `end`, and a minimal positive value (no sign bit, no superfluous zero).
bool StrictDerInteger(const Bytes& sig, std::size_t at, std::size_t end) {
    if (at + 2 > end || sig[at] != 0x02) {
        return false;
    }
    const std::size_t len = sig[at + 1];
    const std::size_t value = at + 2;
    if (len == 0 || value + len > end) {
        return false;
    }
    if ((sig[value] & 0x80) != 0) {
        return false;
    }
    return !(len > 1 && sig[value] == 0x00 && (sig[value + 1] & 0x80) == 0);
}

// A strict DER signature (BIP-66: a SEQUENCE of exactly two minimal positive
// INTEGERs, short lengths) followed by one hash-type byte.
bool DerWithHashType(const Bytes& sig) {
    if (sig.size() < 9 || sig.size() > 73 || sig[0] != 0x30 ||
        static_cast<std::size_t>(sig[1]) + 3 != sig.size()) {
        return false;
    }
    const std::size_t end = sig.size() - 1;
    if (!StrictDerInteger(sig, 2, end)) {
        return false;
    }
    const std::size_t s_at = 4 + static_cast<std::size_t>(sig[3]);
    return StrictDerInteger(sig, s_at, end) && s_at + 2 + sig[s_at + 1] == end;
}

Bytes RedeemScriptPush(std::span<const std::uint8_t> key) {
    Bytes push{kPushRedeemScript};
    const Bytes redeem = btc::P2wpkhScript(btc::KeyHash(key));
    push.insert(push.end(), redeem.begin(), redeem.end());
    return push;
}

// The compact form: BIP-137 headers, and the header 31-34 that wallets without
// a script type put on SegWit addresses.
Result<MessageCheck> VerifyCompact(std::string_view message, std::string_view signature,
                                   std::string_view address, const btc::Address& addr) {
    if (addr.type == btc::ScriptType::P2PKH) {
        // The classic check, with its answer and its texts (headers 35-42
        // included: they are out of its range).
        Result<bool> ok = VerifySignature(message, signature, address);
        if (!ok) {
            return ok.error();
        }
        return MessageCheck{AddressType::P2PKH, SignatureFormat::Compact};
    }
    if (addr.type == btc::ScriptType::P2TR) {
        return Error(ErrorKind::Unsupported, kCompactTaproot);
    }
    const btc::MessageSignature parsed = btc::ParseMessageSignature(signature, kNativeSegwitKind);
    if (!parsed.ok()) {
        return *parsed.err;
    }
    const btc::CompactKeyKind kind = parsed.header.kind;
    // A SegWit address takes its own kind, or the compressed key's header
    // that wallets without a script type write.
    const bool nested = addr.type == btc::ScriptType::P2SH_P2WPKH;
    if (kind != btc::CompactKeyKind::Compressed &&
        kind != (nested ? kNestedSegwitKind : kNativeSegwitKind)) {
        return Error(ErrorKind::Invalid, kHeaderType);
    }
    std::array<std::uint8_t, 32> hash{};
    btc::HashFromMessage(AsBytes(message), hash);
    std::optional<btc::PublicKey> key = parsed.sig->RecoverPublicKey(hash, parsed.header.recid);
    if (!key) {
        return Error(ErrorKind::Invalid, kNoKey);
    }
    const Bytes pub = key->XY.Bytes(true);
    if (!btc::EcdsaVerifyRecovered(pub, *parsed.sig, hash)) {
        return Error(ErrorKind::Invalid, kInvalid);
    }
    const Result<Bytes> script = btc::ScriptOf(addr.type, pub);
    if (!script || *script != addr.ScriptPubKey()) {
        return Error(ErrorKind::Invalid, kNotAddress);
    }
    return MessageCheck{ToApi(addr.type), SignatureFormat::Compact};
}

Result<void> VerifyKeyHashSpend(const btc::Address& addr, const btc::Transaction& to_sign,
                                const btc::Witness& witness, bool full) {
    if (witness.size() != 2) {
        return Error(ErrorKind::Inconclusive, kKeyHashItems);
    }
    const Bytes& sig = witness[0];
    const Bytes& pub = witness[1];
    if (pub.size() != btc::kCompressedKeySize || (pub[0] != 0x02 && pub[0] != 0x03)) {
        return Error(ErrorKind::Inconclusive, kUncompressedWitnessKey);
    }
    if (!DerWithHashType(sig)) {
        return Error(kNotDer);
    }
    // BIP-322 takes only the low-S one of a signature's two forms.
    secp256k1::Signature rs;
    if (rs.ParseBytes(std::span(sig).first(sig.size() - 1)) < 0) {
        return Error(kNotDer);
    }
    if (rs.S.Int > secp256k1::TheCurve().HalfOrder.Int) {
        return Error(ErrorKind::Invalid, kHighS);
    }
    const std::uint8_t hash_type = sig.back();
    if (!DefinedSighashType(hash_type)) {
        return Error("Malformed witness: undefined signature hash type " +
                     std::to_string(hash_type));
    }
    const Result<Bytes> script = btc::ScriptOf(addr.type, pub);
    if (!script || *script != addr.ScriptPubKey()) {
        return Error(ErrorKind::Invalid, kNotAddress);
    }
    // A nested spend reveals its redeem script; a native one has no script.
    if (full) {
        const Bytes expected =
            addr.type == btc::ScriptType::P2SH_P2WPKH ? RedeemScriptPush(pub) : Bytes{};
        if (to_sign.inputs[0].script_sig != expected) {
            return Error(ErrorKind::Invalid, kNotAddress);
        }
    }
    const auto sighash =
        btc::SegwitV0Sighash(to_sign, 0, btc::P2pkhScript(btc::KeyHash(pub)), 0, hash_type);
    if (!sighash) {
        return sighash.error();
    }
    if (!btc::EcdsaVerify(pub, std::span(sig).first(sig.size() - 1), *sighash)) {
        return Error(ErrorKind::Invalid, kInvalid);
    }
    if (hash_type != btc::SIGHASH_ALL) {
        return Error(ErrorKind::Invalid, kNotSighashAll + std::to_string(hash_type));
    }
    return {};
}

Result<void> VerifyTaprootKeySpend(const btc::Address& addr, const btc::Transaction& to_sign,
                                   const btc::Transaction& to_spend, const btc::Witness& witness,
                                   bool full) {
    if (witness.size() >= 2 && !witness.back().empty() && witness.back()[0] == kAnnexTag) {
        return Error(ErrorKind::Inconclusive, kTaprootAnnex);
    }
    if (witness.size() != 1) {
        return Error(ErrorKind::Inconclusive, kTaprootScriptPath);
    }
    // A key-path spend has no script of its own.
    if (full && !to_sign.inputs[0].script_sig.empty()) {
        return Error(ErrorKind::Invalid, kNotAddress);
    }
    const Bytes& sig = witness[0];
    std::uint8_t hash_type = btc::SIGHASH_DEFAULT;
    if (sig.size() == kSchnorrSize + 1) {
        hash_type = sig.back();
        if (hash_type == btc::SIGHASH_DEFAULT) {
            return Error(kTaprootZeroType);
        }
    } else if (sig.size() != kSchnorrSize) {
        return Error(kTaprootSize);
    }
    const auto sighash = btc::TaprootKeySighash(to_sign, 0, to_spend.outputs, hash_type);
    if (!sighash) {
        return sighash.error();
    }
    if (!secp256k1::SchnorrVerify(addr.program, *sighash, std::span(sig).first(kSchnorrSize))) {
        return Error(ErrorKind::Invalid, kInvalid);
    }
    if (hash_type != btc::SIGHASH_DEFAULT && hash_type != btc::SIGHASH_ALL) {
        return Error(ErrorKind::Invalid, kNotSighashAll + std::to_string(hash_type));
    }
    return {};
}

// The BIP-322 forms: a witness stack read exactly (simple), else a whole
// transaction (full). A byte string that is neither gets the error of the form
// it looks like: a to_sign starts with its version 0, a signature's witness
// never with an empty stack.
Result<MessageCheck> VerifyBip322(std::string_view message, const Bytes& raw,
                                  const btc::Address& addr) {
    const btc::Transaction to_spend = btc::ToSpend(AsBytes(message), addr.ScriptPubKey());
    btc::Transaction to_sign;
    SignatureFormat format = SignatureFormat::Bip322Simple;
    if (Result<btc::Witness> w = btc::ParseWitness(raw)) {
        to_sign = btc::ToSign(to_spend, {}, std::move(*w));
    } else if (Result<btc::Transaction> tx = btc::ParseTransaction(raw)) {
        if (Result<void> ok = btc::CheckToSign(*tx, to_spend); !ok) {
            return ok.error();
        }
        to_sign = std::move(*tx);
        format = SignatureFormat::Bip322Full;
    } else {
        return !raw.empty() && raw[0] == 0 ? tx.error() : w.error();
    }
    const btc::Witness& witness = to_sign.inputs[0].witness;
    if (witness.empty()) {
        return Error(kEmptyWitness);
    }
    const bool full = format == SignatureFormat::Bip322Full;
    const Result<void> ok = addr.type == btc::ScriptType::P2TR
                                ? VerifyTaprootKeySpend(addr, to_sign, to_spend, witness, full)
                                : VerifyKeyHashSpend(addr, to_sign, witness, full);
    if (!ok) {
        return ok.error();
    }
    return MessageCheck{ToApi(addr.type), format};
}

btc::Network NetworkOf(const btc::PrivateAddr& key) {
    return key.BtcAddr.Version == btc::kP2pkhVersionTest ? btc::Network::Test : btc::Network::Main;
}

// The WIF key, refused for the SegWit and Taproot types when uncompressed.
Result<btc::PrivateAddr> KeyFor(std::string_view privatekey, AddressType type) {
    Result<btc::PrivateAddr> key = btc::DecodePrivateAddr(privatekey);
    if (!key) {
        return key.error();
    }
    if (type != AddressType::P2PKH && !key->BtcAddr.IsCompressed()) {
        return Error(ErrorKind::Unsupported, kNeedCompressed);
    }
    return key;
}

Result<secp256k1::XOnlyKey> TaprootOutputKey(const btc::PrivateAddr& key) {
    const auto internal = secp256k1::XOnlyPublicKey(key.Key);
    if (!internal) {
        return internal.error();
    }
    const auto output = btc::TaprootTweakPublicKey(*internal);
    if (!output) {
        return output.error();
    }
    return output->key;
}

Result<std::string> AddressOfKey(const btc::PrivateAddr& key, AddressType type) {
    if (type == AddressType::P2PKH) {
        btc::BtcAddr addr = key.BtcAddr;
        return addr.String();
    }
    if (type == AddressType::P2TR) {
        const auto output = TaprootOutputKey(key);
        if (!output) {
            return output.error();
        }
        return btc::AddressOf(btc::ScriptType::P2TR, NetworkOf(key), *output);
    }
    return btc::AddressOf(ToBtc(type), NetworkOf(key), key.BtcAddr.Pubkey);
}

// SignMessage's signature with the header moved to the BIP-137 range of the
// type: the signature and its recovery id are the same.
Result<std::string> SignCompact(std::string_view message, std::string_view privatekey,
                                AddressType type) {
    Result<std::string> sig = SignMessage(message, privatekey);
    if (!sig || type == AddressType::P2PKH) {
        return sig;
    }
    const btc::MessageSignature parsed = btc::ParseMessageSignature(*sig);
    if (!parsed.ok()) {
        Fatal("SignMessage gave a signature it cannot read");
    }
    const btc::CompactKeyKind kind =
        type == AddressType::P2WPKH ? kNativeSegwitKind : kNestedSegwitKind;
    return btc::EncodeMessageSignature(btc::EncodeCompactHeader(kind, parsed.header.recid),
                                       parsed.sig->Signature);
}

Result<btc::Witness> SignKeyHashSpend(const btc::PrivateAddr& key,
                                      const btc::Transaction& to_sign) {
    const Bytes& pub = key.BtcAddr.Pubkey;
    const auto sighash =
        btc::SegwitV0Sighash(to_sign, 0, btc::P2pkhScript(btc::KeyHash(pub)), 0, btc::SIGHASH_ALL);
    if (!sighash) {
        return sighash.error();
    }
    Result<secp256k1::Signature> rs = btc::EcdsaSign(key.Key, *sighash);
    if (!rs) {
        return rs.error();
    }
    btc::Signature sig;
    sig.Signature = std::move(*rs);
    sig.HashType = btc::SIGHASH_ALL;
    return btc::Witness{sig.Bytes(), pub};
}

Result<btc::Witness> SignTaprootKeySpend(const btc::PrivateAddr& key,
                                         const btc::Transaction& to_sign,
                                         const btc::Transaction& to_spend) {
    SecretArray<32> tweaked;
    if (Result<void> ok = btc::TaprootTweakSecretKey(key.Key, tweaked); !ok) {
        return ok.error();
    }
    const auto sighash = btc::TaprootKeySighash(to_sign, 0, to_spend.outputs, btc::SIGHASH_DEFAULT);
    if (!sighash) {
        return sighash.error();
    }
    const auto sig = btc::SchnorrSignFreshAux(*sighash, tweaked);
    if (!sig) {
        return sig.error();
    }
    return btc::Witness{Bytes(sig->begin(), sig->end())};
}

Result<std::string> SignBip322(std::string_view message, const btc::PrivateAddr& key,
                               AddressType type, SignatureFormat format) {
    Bytes script_pubkey;
    if (type == AddressType::P2TR) {
        const auto output = TaprootOutputKey(key);
        if (!output) {
            return output.error();
        }
        script_pubkey = btc::P2trScript(*output);
    } else {
        Result<Bytes> s = btc::ScriptOf(ToBtc(type), key.BtcAddr.Pubkey);
        if (!s) {
            return s.error();
        }
        script_pubkey = std::move(*s);
    }
    const btc::Transaction to_spend = btc::ToSpend(AsBytes(message), script_pubkey);
    const Bytes script_sig =
        type == AddressType::P2SH_P2WPKH ? RedeemScriptPush(key.BtcAddr.Pubkey) : Bytes{};
    const btc::Transaction unsigned_tx = btc::ToSign(to_spend, script_sig, {});
    Result<btc::Witness> witness = type == AddressType::P2TR
                                       ? SignTaprootKeySpend(key, unsigned_tx, to_spend)
                                       : SignKeyHashSpend(key, unsigned_tx);
    if (!witness) {
        return witness.error();
    }
    if (format == SignatureFormat::Bip322Simple) {
        return btc::EncodeSimple(*witness);
    }
    return btc::EncodeFull(btc::ToSign(to_spend, script_sig, std::move(*witness)));
}

}  // namespace

Result<MessageCheck> VerifyMessage(std::string_view message, std::string_view signature,
                                   std::string_view address) {
    Result<btc::Address> addr = btc::ParseAddress(address);
    if (!addr) {
        return addr.error();
    }
    Result<Bytes> raw = platform::Base64Decode(signature);
    if (!raw) {
        return raw.error();
    }
    // 65 bytes are a compact signature, unless they are a witness stack that
    // does not start with a header (a header as item count would be a stack
    // of 27 or more, never a signature's).
    if (raw->size() == btc::kCompactSignatureSize &&
        (btc::DecodeCompactHeader((*raw)[0], kNativeSegwitKind) || !btc::ParseWitness(*raw))) {
        return VerifyCompact(message, signature, address, *addr);
    }
    if (addr->type == btc::ScriptType::P2PKH) {
        // A witness or a transaction is BIP-322, which this address type does
        // not use; anything else is a compact signature of the wrong length.
        if (btc::ParseWitness(*raw) || btc::ParseTransaction(*raw)) {
            return Error(ErrorKind::Unsupported, kBip322P2pkh);
        }
        return VerifyCompact(message, signature, address, *addr);
    }
    return VerifyBip322(message, *raw, *addr);
}

Result<std::string> SignMessageAs(std::string_view message, std::string_view privatekey,
                                  AddressType type, SignatureFormat format) {
    if (format == SignatureFormat::Compact && type == AddressType::P2TR) {
        return Error(ErrorKind::Unsupported, kCompactTaproot);
    }
    // BIP-322 signs a key-hash address in its legacy form: the compact signature.
    if (type == AddressType::P2PKH) {
        format = SignatureFormat::Compact;
    }
    Result<btc::PrivateAddr> key = KeyFor(privatekey, type);
    if (!key) {
        return key.error();
    }
    if (format == SignatureFormat::Compact) {
        return SignCompact(message, privatekey, type);
    }
    return SignBip322(message, *key, type, format);
}

Result<std::string> AddressOf(std::string_view privatekey, AddressType type) {
    Result<btc::PrivateAddr> key = KeyFor(privatekey, type);
    if (!key) {
        return key.error();
    }
    return AddressOfKey(*key, type);
}

std::string_view AddressTypeName(AddressType type) {
    switch (type) {
        case AddressType::P2PKH:
            return "P2PKH";
        case AddressType::P2SH_P2WPKH:
            return "P2SH-P2WPKH";
        case AddressType::P2WPKH:
            return "P2WPKH";
        case AddressType::P2TR:
            return "P2TR";
    }
    return "unknown";
}

std::string Describe(const MessageCheck& check) {
    const std::string type(AddressTypeName(check.type));
    switch (check.format) {
        case SignatureFormat::Compact:
            return type + ", compact";
        case SignatureFormat::Bip322Simple:
            return type + ", BIP-322 simple";
        case SignatureFormat::Bip322Full:
            return type + ", BIP-322 full";
    }
    return type;
}

}  // namespace velqor
