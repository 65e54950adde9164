#include "velqor/btc/bip322.h"

#include <algorithm>
#include <optional>

#include "velqor/platform/base64.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

constexpr std::string_view kMessageTag = "BIP0322-signed-message";

constexpr std::uint8_t OP_0 = 0x00;
constexpr std::uint8_t OP_RETURN = 0x6a;
// The outpoint to_spend's input names: no transaction, index 0xFFFFFFFF.
constexpr std::uint32_t kNullIndex = 0xFFFFFFFF;

}  // namespace

Hash256 MessageHash(std::span<const std::uint8_t> message) {
    return platform::TaggedHash(kMessageTag, message);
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

Transaction ToSign(const Transaction& to_spend, Bytes script_sig, Witness witness) {
    TxIn in;
    in.prevout = {to_spend.Txid(), 0};
    in.script_sig = std::move(script_sig);
    in.witness = std::move(witness);
    Transaction tx;
    tx.inputs.push_back(std::move(in));
    tx.outputs.push_back({0, Bytes{OP_RETURN}});
    return tx;
}

Result<void> CheckToSign(const Transaction& tx, const Transaction& to_spend) {
    const auto refuse = [](const char* why) {
        return Error(ErrorKind::Inconclusive,
                     std::string("Unsupported BIP-322 transaction: ") + why);
    };
    if (tx.version != 0) {
        return refuse("version other than 0");
    }
    if (tx.lock_time != 0) {
        return refuse("lock time other than 0");
    }
    if (tx.inputs.size() != 1) {
        return refuse("inputs other than the message's (proof of funds)");
    }
    const TxIn& in = tx.inputs[0];
    if (in.prevout.index != 0 || in.prevout.txid != to_spend.Txid()) {
        // A proof of another message or address: a failed check, not an unsupported form.
        return Error(ErrorKind::Invalid, "BIP-322 transaction is not for this message and address");
    }
    if (in.sequence != 0) {
        return refuse("sequence other than 0");
    }
    if (tx.outputs.size() != 1 || tx.outputs[0].value != 0 ||
        tx.outputs[0].script_pubkey != Bytes{OP_RETURN}) {
        return refuse("outputs other than one empty OP_RETURN");
    }
    return {};
}

std::string EncodeSimple(const Witness& witness) {
    return platform::Base64Encode(SerializeWitness(witness));
}

Result<Witness> DecodeSimple(std::string_view text) {
    auto bytes = platform::Base64Decode(text);
    if (!bytes) {
        return bytes.error();
    }
    return ParseWitness(*bytes);
}

std::string EncodeFull(const Transaction& to_sign) {
    return platform::Base64Encode(to_sign.Serialize());
}

Result<Transaction> DecodeFull(std::string_view text) {
    auto bytes = platform::Base64Decode(text);
    if (!bytes) {
        return bytes.error();
    }
    return ParseTransaction(*bytes);
}

}  // namespace velqor::btc
