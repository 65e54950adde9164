#include "velqor/btc/bip322.h"

#include "velqor/platform/base64.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

const platform::HashTag& MessageTag() {
    static const platform::HashTag t("BIP0322-signed-message");
    return t;
}

constexpr std::uint8_t OP_0 = 0x00;
constexpr std::uint8_t OP_RETURN = 0x6a;
// The outpoint to_spend's input names: no transaction, index 0xFFFFFFFF.
constexpr std::uint32_t kNullIndex = 0xFFFFFFFF;

std::string WithPrefix(bool prefixed, std::string_view prefix, std::string base64) {
    return prefixed ? std::string(prefix) + base64 : base64;
}

}  // namespace

Hash256 MessageHash(std::span<const std::uint8_t> message) {
    return platform::TaggedHash(MessageTag(), {message});
}

Transaction ToSpend(std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> script_pubkey) {
    const Hash256 h = MessageHash(message);
    TxIn in;
    in.prevout.index = kNullIndex;
    in.script_sig = {OP_0, static_cast<std::uint8_t>(h.size())};
    PutBytes(in.script_sig, h);
    Transaction tx;
    tx.inputs.push_back(std::move(in));
    tx.outputs.push_back({0, Bytes(script_pubkey.begin(), script_pubkey.end())});
    return tx;
}

Transaction ToSign(const Transaction& to_spend, Bytes script_sig, Witness witness,
                   const ToSignFields& fields) {
    TxIn in;
    in.prevout = {to_spend.Txid(), 0};
    in.script_sig = std::move(script_sig);
    in.sequence = fields.sequence;
    in.witness = std::move(witness);
    Transaction tx;
    tx.version = fields.version;
    tx.lock_time = fields.lock_time;
    tx.inputs.push_back(std::move(in));
    tx.outputs.push_back({0, Bytes{OP_RETURN}});
    return tx;
}

PrefixedText SplitPrefix(std::string_view signature) {
    const std::pair<std::string_view, Bip322Prefix> prefixes[] = {
        {kSimplePrefix, Bip322Prefix::Simple},
        {kFullPrefix, Bip322Prefix::Full},
        {kProofOfFundsPrefix, Bip322Prefix::ProofOfFunds},
    };
    for (const auto& [text, prefix] : prefixes) {
        if (signature.starts_with(text)) return {prefix, signature.substr(text.size())};
    }
    return {std::nullopt, signature};
}

std::string EncodeSimple(const Witness& witness, bool prefixed) {
    return WithPrefix(prefixed, kSimplePrefix, platform::Base64Encode(SerializeWitness(witness)));
}

std::string EncodeFull(const Transaction& to_sign, bool prefixed) {
    return WithPrefix(prefixed, kFullPrefix, platform::Base64Encode(to_sign.Serialize()));
}

Result<Witness> DecodeSimple(std::string_view text) {
    auto bytes = platform::Base64Decode(text);
    if (!bytes) {
        return bytes.error();
    }
    return ParseWitness(*bytes);
}

Result<Transaction> DecodeFull(std::string_view text) {
    auto bytes = platform::Base64Decode(text);
    if (!bytes) {
        return bytes.error();
    }
    return ParseTransaction(*bytes);
}

}  // namespace velqor::btc
