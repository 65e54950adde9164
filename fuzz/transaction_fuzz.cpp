// The transaction reader on any bytes. A parsed transaction serialises back to
// the same bytes; its legacy form parses to the same transaction without
// witnesses; its txid is the double SHA-256 of that form; the signature
// hashes answer without fault, and the interpreter on its inputs; read as a
// full BIP-322 signature it is refused with a text or verifies with its own
// time and age. Failures carry the reader's text.

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "velqor/btc/bip322.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/message.h"
#include "velqor/btc/sighash.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tx = btc::ParseTransaction({data, size});
    if (!tx) {
        FUZZ_CHECK(tx.error().message().starts_with("Malformed transaction: "));
        return 0;
    }
    const Bytes back = tx->Serialize();
    FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));
    FUZZ_CHECK(!tx->inputs.empty());

    const Bytes legacy = tx->SerializeWithoutWitness();
    FUZZ_CHECK(tx->Txid() == btc::Sha2Sum(legacy));
    const auto plain = btc::ParseTransaction(legacy);
    FUZZ_CHECK(plain && !plain->HasWitness());
    FUZZ_CHECK(plain->inputs.size() == tx->inputs.size());
    FUZZ_CHECK(plain->outputs.size() == tx->outputs.size());
    FUZZ_CHECK(plain->Txid() == tx->Txid());

    // The last byte of the data as the hash type; the spent outputs are the
    // transaction's own outputs, cycled.
    const std::uint8_t type = data[size - 1];
    std::vector<btc::TxOut> spent;
    for (std::size_t i = 0; i < tx->inputs.size(); ++i) {
        spent.push_back(tx->outputs.empty() ? btc::TxOut{} : tx->outputs[i % tx->outputs.size()]);
    }
    FUZZ_CHECK(btc::SegwitV0Sighash(*tx, 0, tx->inputs[0].script_sig, 0, type));
    const auto tap = btc::TaprootKeySighash(*tx, 0, spent, type);
    const bool valid_type = type <= 3 || (type >= 0x81 && type <= 0x83);
    const bool single_missing = (type & 3) == 3 && tx->outputs.empty();
    FUZZ_CHECK(tap.has_value() == (valid_type && !single_missing));
    FUZZ_CHECK(btc::LegacySighash(*tx, tx->inputs.size() - 1, tx->inputs[0].script_sig,
                                  static_cast<std::int8_t>(type)));
    // Every input against those outputs under every rule: an answer, never a fault.
    for (std::size_t i = 0; i < tx->inputs.size() && i < 4; ++i) {
        const auto e = btc::VerifyInput(*tx, i, spent, btc::kAllScriptFlags);
        FUZZ_CHECK(!btc::DescribeScriptError(e).name.empty());
    }

    // Checked as a full signature of the empty message for a key-hash address
    // (a message cannot be recovered from its hash): a to_sign of another
    // message is refused with a text, never crashed on; one that verifies
    // reports its own lock time and sequence.
    btc::DecodedSignature full;
    full.form = btc::SignatureForm::Full;
    full.tx = *tx;
    const btc::Address address{btc::ScriptType::P2WPKH, btc::Network::Main, Bytes(20, 0)};
    const auto check = btc::VerifyDecoded({}, full, address, "");
    if (check) {
        FUZZ_CHECK(check->lock_time == tx->lock_time);
        FUZZ_CHECK(check->sequence == tx->inputs[0].sequence);
    } else {
        FUZZ_CHECK(!check.error().message().empty());
    }
    return 0;
}
