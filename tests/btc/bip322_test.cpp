/*
 * Checks the BIP-322 message-signing code against published vectors and hand-built byte strings.
 * Most tests follow one path: an address gives a script, the message and script give to_spend,
 * to_spend gives to_sign, and a signature hash of to_sign is what a signature from the vector file
 * must verify against. A second group takes its nine-input transaction from the BIP-341 vectors
 * through the Bip341 fixture and checks the Taproot and version 0 hashes on it. The rest feed the
 * transaction, witness and base64 readers with good and damaged input and compare the exact error
 * texts. Loops over vector files usually count their cases, so that an empty or renamed list can't
 * pass unnoticed.
 */
#include "velqor/btc/bip322.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/script.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/hex.h"
#include "velqor/secp256k1/schnorr.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::platform::HexEncode;
using velqor::test::AsBytes;
using velqor::test::FromHex;
using velqor::test::Json;

// A txid as it is printed: the hash's bytes reversed.
std::string TxidText(const Hash256& h) {
    Hash256 r = h;
    std::reverse(r.begin(), r.end());
    return HexEncode(r);
}

// A bad address is recorded as a failure but still yields an empty script, so the caller carries
// on without dereferencing a failed result. ASSERT can't be used here because the function returns
// a value.
Bytes ScriptOfAddress(std::string_view address) {
    const auto a = ParseAddress(address);
    EXPECT_TRUE(a) << address;
    return a ? a->ScriptPubKey() : Bytes{};
}

// Runs the two steps in their required order: to_sign spends the output of to_spend, so it needs
// the finished to_spend for its txid. The message reaches to_sign solely through that txid.
Transaction ToSignFor(std::string_view message, std::string_view address, Witness w = {}) {
    return ToSign(ToSpend(AsBytes(message), ScriptOfAddress(address)), {}, std::move(w));
}

TEST(Bip322, MessageHash_PublishedVectors) {
    const Json v = Json::Load("bip322.json");
    for (const Json& c : v["message_hashes"].Items()) {
        EXPECT_EQ(HexEncode(MessageHash(AsBytes(c["message"].Str()))), c["hash"].Str());
    }
}

TEST(Bip322, ToSpendAndToSign_PublishedTransactionIds) {
    const Json v = Json::Load("bip322.json");
    for (const Json& c : v["transaction_ids"].Items()) {
        const Transaction to_spend =
            ToSpend(AsBytes(c["message"].Str()), ScriptOfAddress(c["address"].Str()));
        EXPECT_EQ(TxidText(to_spend.Txid()), c["to_spend"].Str());
        const Transaction to_sign = ToSign(to_spend, {}, {});
        EXPECT_EQ(TxidText(to_sign.Txid()), c["to_sign"].Str());
        // A witness does not change the transaction id.
        EXPECT_EQ(ToSign(to_spend, {}, {{1, 2}, {3}}).Txid(), to_sign.Txid());
    }
}

// The same two ids as in the test above, read from a second vector file with other field names.
TEST(Bip322, ToSpendAndToSign_OfficialTransactionIds) {
    const Json v = Json::Load("bip322-v2/basic-test-vectors.json");
    int checked = 0;
    for (const Json& c : v["tx_hashes"].Items()) {
        const Transaction to_spend =
            ToSpend(AsBytes(c["message"].Str()), ScriptOfAddress(c["address"].Str()));
        EXPECT_EQ(TxidText(to_spend.Txid()), c["to_spend_tx_hash"].Str());
        EXPECT_EQ(TxidText(ToSign(to_spend, {}, {}).Txid()), c["to_sign_tx_hash"].Str());
        ++checked;
    }
    // The third message is UTF-8 beyond the Basic Multilingual Plane.
    EXPECT_EQ(checked, 3);
}

// Compares the whole serialisation, so a field of the wrong width or in the wrong place shows up
// at once.
TEST(Bip322, ToSpend_HasTheVirtualLayout) {
    const Bytes script = ScriptOfAddress("bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l");
    const Transaction tx = ToSpend(AsBytes("Hello World"), script);
    const std::string hash = "f0eb03b1a75ac6d9847f55c624a99169b5dccba2a31f5b23bea77ba270de0a7a";
    // In order: version 0, one input, a 32-byte zero txid, index ffffffff, a 0x22-byte input
    // script, sequence 0, one output, amount 0, a 0x16-byte output script, lock time 0. The input
    // script is 34 bytes: OP_0, a push of 0x20, and the 32-byte message hash. The output script is
    // 22 bytes: a version byte, a push length and the 20-byte key hash. With no witness present,
    // no marker or flag byte follows the version.
    EXPECT_EQ(HexEncode(tx.Serialize()),
              "00000000"
              "01" +
                  std::string(64, '0') +
                  "ffffffff"
                  "22"
                  "0020" +
                  hash +
                  "00000000"
                  "01"
                  "0000000000000000"
                  "16" +
                  HexEncode(script) + "00000000");
}

// The P2WPKH signatures of the vector file: the witness is a DER signature
// with its hash-type byte and the key, and the signature verifies under the
// version 0 signature hash of to_sign.
TEST(Bip322, SimpleP2wpkhVectors_VerifyUnderTheSegwitSighash) {
    const Json v = Json::Load("bip322.json");
    int checked = 0;
    for (const Json& c : v["simple_signatures"].Items()) {
        const auto address = ParseAddress(c["address"].Str());
        ASSERT_TRUE(address);
        // The vector list mixes address types; the Taproot entry has its own test with a different
        // signature hash.
        if (address->type != ScriptType::P2WPKH) continue;
        ++checked;
        const auto witness = DecodeSimple(c["signature"].Str());
        ASSERT_TRUE(witness) << witness.error().message();
        ASSERT_EQ(witness->size(), 2u);
        const Bytes& sig = (*witness)[0];
        const Bytes& key = (*witness)[1];
        const Hash160Bytes hash = KeyHash(key);
        // Ties the key in the witness to the address. Without this, a valid signature by an
        // unrelated key would satisfy the checks below.
        EXPECT_TRUE(std::equal(hash.begin(), hash.end(), address->program.begin()));
        const std::string& message = c["message"].Str();
        const Transaction to_sign = ToSignFor(message, c["address"].Str(), *witness);
        // For P2WPKH the script code that is hashed is the P2PKH script of the key hash, not the
        // 22-byte output script. The amount is 0 because that is the value of to_spend's output.
        // The hash type comes from the last byte of the signature.
        const auto sighash = SegwitV0Sighash(to_sign, 0, P2pkhScript(hash), 0, sig.back());
        ASSERT_TRUE(sighash);
        EXPECT_EQ(sig.back(), SIGHASH_ALL);
        EXPECT_TRUE(EcdsaVerify(key, sig, *sighash)) << message;
        // The same signature under another message's hash fails.
        const Transaction other = ToSignFor(message + ".", c["address"].Str(), *witness);
        // One added full stop changes the message hash, then the txid of to_spend, then the
        // outpoint in to_sign, and so the signature hash. The literal 1 is SIGHASH_ALL, so the
        // message is the sole difference from the check above.
        EXPECT_FALSE(EcdsaVerify(key, sig, *SegwitV0Sighash(other, 0, P2pkhScript(hash), 0, 1)));
        // The simple form re-encodes to the same text.
        EXPECT_EQ(EncodeSimple(*witness), c["signature"].Str());
    }
    EXPECT_EQ(checked, 4);
}

// The Taproot signature of the vector file: the key-path spend of the file's
// key, a Schnorr signature with an explicit SIGHASH_ALL byte over the
// key-path signature hash of to_sign.
TEST(Bip322, SimpleP2trVector_VerifiesUnderTheTaprootSighash) {
    const Json v = Json::Load("bip322.json");
    const auto key = DecodePrivateAddr(v["private_key_wif"].Str());
    ASSERT_TRUE(key);
    // A P2TR address holds the tweaked output key, not the key that belongs to the private key.
    // The x-only internal key therefore has to be tweaked before it can be compared with the
    // address.
    const auto internal = secp256k1::XOnlyPublicKey(key->Key);
    ASSERT_TRUE(internal);
    const auto output = btc::TaprootTweakPublicKey(*internal);
    ASSERT_TRUE(output);
    int checked = 0;
    for (const Json& c : v["simple_signatures"].Items()) {
        const auto address = ParseAddress(c["address"].Str());
        ASSERT_TRUE(address);
        if (address->type != ScriptType::P2TR) continue;
        ++checked;
        // Deriving the address from the file's private key shows that the tweak is right,
        // independently of the signature.
        EXPECT_EQ(AddressOf(ScriptType::P2TR, Network::Main, output->key).value(),
                  c["address"].Str());
        const auto witness = DecodeSimple(c["signature"].Str());
        ASSERT_TRUE(witness);
        ASSERT_EQ(witness->size(), 1u);
        const Bytes& sig = (*witness)[0];
        // 64 bytes of Schnorr signature and one hash-type byte. A 64-byte item would mean
        // SIGHASH_DEFAULT instead.
        ASSERT_EQ(sig.size(), 65u);
        EXPECT_EQ(sig.back(), SIGHASH_ALL);
        const Transaction to_spend = ToSpend(AsBytes(c["message"].Str()), address->ScriptPubKey());
        const Transaction to_sign = ToSign(to_spend, {}, *witness);
        // A Taproot hash commits to the spent outputs, so they are passed as a list with one entry
        // per input. Here to_sign has one input and to_spend has one output, so the list fits as
        // it is.
        const auto sighash = TaprootKeySighash(to_sign, 0, to_spend.outputs, sig.back());
        ASSERT_TRUE(sighash);
        // The verifier takes the bare 64 bytes, so the hash-type byte is cut off first.
        const auto schnorr = std::span(sig).first(64);
        EXPECT_TRUE(secp256k1::SchnorrVerify(address->program, *sighash, schnorr));
        // Under SIGHASH_DEFAULT the hash differs, and so does the answer.
        const auto other = TaprootKeySighash(to_sign, 0, to_spend.outputs, SIGHASH_DEFAULT);
        // Both types sign the same parts of the transaction, but the type byte is itself hashed. A
        // reader that treated 0 and 1 as equal would fail here.
        EXPECT_FALSE(secp256k1::SchnorrVerify(address->program, *other, schnorr));
    }
    EXPECT_EQ(checked, 1);
}

// The unsigned transaction of the BIP-341 vectors with the outputs that its inputs spend. The
// default initialiser of v runs before the constructor body, which reads from it.
struct Bip341 {
    Json v = Json::Load("bip341.json");
    Transaction tx;
    std::vector<TxOut> spent;

    Bip341() {
        auto parsed = ParseTransaction(FromHex(v["rawUnsignedTx"].Str()));
        // A constructor can't use ASSERT, so a parse failure leaves tx empty and the tests go on.
        EXPECT_TRUE(parsed);
        if (parsed) tx = *parsed;
        for (const Json& u : v["utxosSpent"].Items()) {
            // Entries keep the file's order, which is the order of the inputs: spent[i] belongs to
            // tx.inputs[i], and the signature hash functions rely on that pairing.
            spent.push_back({u["amountSats"].UInt(), FromHex(u["scriptPubKey"].Str())});
        }
    }
};

TEST(Bip322, TaprootKeySighash_PublishedVectorsForEveryHashType) {
    const Bip341 f;
    // Stops here if the transaction failed to parse or the lists differ in length, since a
    // mismatch would make each hash below fail with an unrelated error.
    ASSERT_EQ(f.spent.size(), f.tx.inputs.size());
    int checked = 0;
    for (const Json& c : f.v["inputSpending"].Items()) {
        const std::size_t input = c["txinIndex"].UInt();
        const auto type = static_cast<std::uint8_t>(c["hashType"].UInt());
        const auto got = TaprootKeySighash(f.tx, input, f.spent, type);
        ASSERT_TRUE(got) << input << ": " << got.error().message();
        EXPECT_EQ(HexEncode(*got), c["sigHash"].Str()) << "input " << input;
        ++checked;
    }
    // Seven of the nine inputs are key-path spends. Input 2 is a legacy spend and input 5 a P2WPKH
    // one, and both are covered by other tests.
    EXPECT_EQ(checked, 7);
}

// Takes a real signature from the fully signed transaction, so the version 0 hash is tested with a
// non-zero amount and with several inputs. The to_sign tests above have neither.
TEST(Bip322, SegwitV0Sighash_SignedKeyHashInputVerifies) {
    const Bip341 f;
    const auto signed_tx = ParseTransaction(FromHex(f.v["fullySignedTx"].Str()));
    ASSERT_TRUE(signed_tx) << signed_tx.error().message();
    const std::size_t input = 5;
    const Witness& w = signed_tx->inputs[input].witness;
    ASSERT_EQ(w.size(), 2u);
    const Bytes& spk = f.spent[input].script_pubkey;
    ASSERT_EQ(spk.size(), 22u);
    const Hash160Bytes hash = KeyHash(w[1]);
    // The first two bytes of the 22-byte script are the witness version and the push length 0x14,
    // so the key hash starts at offset 2.
    ASSERT_TRUE(std::equal(hash.begin(), hash.end(), spk.begin() + 2));
    const auto sighash =
        SegwitV0Sighash(*signed_tx, input, P2pkhScript(hash), f.spent[input].value, w[0].back());
    ASSERT_TRUE(sighash);
    EXPECT_TRUE(EcdsaVerify(w[1], w[0], *sighash));
    // The amount is signed.
    const auto other =
        SegwitV0Sighash(*signed_tx, input, P2pkhScript(hash), f.spent[input].value + 1, 1);
    EXPECT_FALSE(EcdsaVerify(w[1], w[0], *other));
}

// BIP-143's native P2WPKH example: input 1 of a two-input transaction.
TEST(Bip322, SegwitV0Sighash_Bip143NativeExample) {
    const auto tx = ParseTransaction(FromHex(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffff"
        "ffef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202c"
        "b206000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143b"
        "de42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000"));
    ASSERT_TRUE(tx) << tx.error().message();
    // The script code is given without a length byte: 76a914, the 20-byte hash, 88ac. The hash
    // function has to add the length itself, as BIP-143 hashes it.
    const Bytes code = FromHex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
    // The amount is in satoshis: 600000000 is 6 BTC.
    const auto got = SegwitV0Sighash(*tx, 1, code, 600000000, SIGHASH_ALL);
    ASSERT_TRUE(got);
    EXPECT_EQ(HexEncode(*got), "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
}

TEST(Bip322, Sighash_Errors_HaveTheirTexts) {
    const Bip341 f;
    // The calls run while the table is being built; the loop below just inspects the stored
    // results.
    struct Case {
        Result<Hash256> got;
        std::string_view error;
    };
    // Eight spent outputs for nine inputs.
    const std::vector<TxOut> too_few(f.spent.begin(), f.spent.end() - 1);
    Transaction one_output = f.tx;
    // With one output left, input 1 under SIGHASH_SINGLE (0x83 is SINGLE with ANYONECANPAY) would
    // need output 1, while output 0 is the last one.
    one_output.outputs.resize(1);
    const std::vector<TxOut> spent_one(f.spent.begin(), f.spent.end());
    // Index 9 is the first one past the nine inputs. The accepted Taproot types are 0 to 3 and
    // 0x81 to 0x83, so 0x80 is refused although 0 is accepted. The texts print the type in
    // decimal: 0x84 becomes 132.
    const Case cases[] = {
        {TaprootKeySighash(f.tx, 9, f.spent, 0), "Input index out of range"},
        {TaprootKeySighash(f.tx, 0, too_few, 0), "Spent outputs do not match the inputs"},
        {TaprootKeySighash(f.tx, 0, f.spent, 0x04), "Invalid Taproot signature hash type 4"},
        {TaprootKeySighash(f.tx, 0, f.spent, 0x80), "Invalid Taproot signature hash type 128"},
        {TaprootKeySighash(f.tx, 0, f.spent, 0x84), "Invalid Taproot signature hash type 132"},
        {TaprootKeySighash(f.tx, 0, f.spent, 0x41), "Invalid Taproot signature hash type 65"},
        {TaprootKeySighash(one_output, 1, spent_one, 0x83),
         "SIGHASH_SINGLE without a matching output"},
        {SegwitV0Sighash(f.tx, 9, {}, 0, 1), "Input index out of range"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.error;
        EXPECT_EQ(c.got.error().message(), c.error);
    }
}

// Covers both wire forms: the unsigned transaction has no marker and flag bytes, the signed one
// does, and each must come back byte for byte.
TEST(Bip322, ParseTransaction_PublishedTransactions_SerialiseBackToTheirBytes) {
    const Bip341 f;
    for (const char* field : {"rawUnsignedTx", "fullySignedTx"}) {
        const Bytes raw = FromHex(f.v[field].Str());
        const auto tx = ParseTransaction(raw);
        ASSERT_TRUE(tx) << field << ": " << tx.error().message();
        EXPECT_EQ(tx->Serialize(), raw) << field;
        EXPECT_EQ(tx->inputs.size(), 9u);
        EXPECT_EQ(tx->outputs.size(), 2u);
    }
    const auto unsigned_tx = ParseTransaction(FromHex(f.v["rawUnsignedTx"].Str()));
    const auto signed_tx = ParseTransaction(FromHex(f.v["fullySignedTx"].Str()));
    EXPECT_FALSE(unsigned_tx->HasWitness());
    EXPECT_TRUE(signed_tx->HasWitness());
    // Equals 500000000, the lowest lock time that is read as a timestamp rather than a block
    // height. A wrong byte order would give another number.
    EXPECT_EQ(unsigned_tx->lock_time, 0x1dcd6500u);
    // Signing fills scripts and witnesses only: the ids of the two differ by
    // the legacy input's script alone.
    Transaction stripped = *signed_tx;
    stripped.inputs[2].script_sig.clear();
    for (auto& in : stripped.inputs) in.witness.clear();
    // With all witnesses cleared, Serialize must fall back to the form without marker and flag, or
    // the bytes would still differ.
    EXPECT_EQ(stripped.Serialize(), unsigned_tx->Serialize());
}

TEST(Bip322, ParseTransaction_EachFault_HasItsText) {
    // to_sign of the empty message with a two-item witness, as a base.
    const Transaction base =
        ToSignFor("", "bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l", {{0x30}, {0x02}});
    // In hex digits, the version takes 0 to 8, the marker and flag 8 to 12, and the input count
    // follows. The cases cut and splice at these offsets.
    const std::string good = HexEncode(base.Serialize());
    // This form is 61 bytes, or 122 digits, with the input count at 8 to 10. Cutting at 120 drops
    // the last byte of the lock time.
    const std::string legacy = HexEncode(base.SerializeWithoutWitness());
    ASSERT_TRUE(ParseTransaction(FromHex(good)));
    ASSERT_TRUE(ParseTransaction(FromHex(legacy)));
    struct Case {
        std::string hex;
        std::string_view error;
    };
    const std::string version = "00000000";
    // A count is held against the bytes left before its items are read. An input takes at least 41
    // bytes: outpoint 36, script length 1, sequence 4. Cut at 90 digits, 40 bytes follow the
    // count, so even one input is too many. With the count changed to 2, 56 bytes follow where 82
    // are needed. A zero after the version is taken as the marker, so "00" alone lacks its flag
    // byte, and "000100" is a flagged transaction with zero inputs. The last case gives its one
    // input an empty witness.
    const Case cases[] = {
        {"", "Malformed transaction: cut short"},
        {"000000", "Malformed transaction: cut short"},
        {good.substr(0, good.size() - 2), "Malformed transaction: cut short"},
        {legacy.substr(0, 120), "Malformed transaction: cut short"},
        {legacy.substr(0, 90), "Malformed transaction: count beyond the data"},
        {good + "00", "Malformed transaction: bytes after the lock time"},
        {version + "0002" + good.substr(12), "Malformed transaction: unknown witness flag"},
        {version + "000100", "Malformed transaction: no inputs"},
        {version + "00", "Malformed transaction: cut short"},
        {version + "fd0100" + legacy.substr(10), "Malformed transaction: non-minimal length"},
        // A non-minimal count is not used: no room is made for 2^24 inputs.
        {version + "0001ff" + "ffffff0000000000" + "00614d",
         "Malformed transaction: non-minimal length"},
        {version + "ff" + std::string(16, 'f'), "Malformed transaction: count beyond the data"},
        {version + "02" + legacy.substr(10), "Malformed transaction: count beyond the data"},
        {legacy.substr(0, 8) + "0001" + legacy.substr(8, legacy.size() - 16) + "00" +
             legacy.substr(legacy.size() - 8),
         "Malformed transaction: witness flag without witnesses"},
    };
    for (const auto& c : cases) {
        const auto got = ParseTransaction(FromHex(c.hex));
        ASSERT_FALSE(got) << c.hex;
        EXPECT_EQ(got.error().message(), c.error) << c.hex;
    }
}

TEST(Bip322, ParseWitness_RoundTripAndEachFault) {
    // One item for each edge: empty, short, and 300 bytes, which is too long for a one-byte
    // length.
    const Witness w{{}, {1, 2, 3}, Bytes(300, 7)};
    const Bytes enc = SerializeWitness(w);
    // Count 3, length 0, length 3 with its bytes, then fd and the low byte of 300 (0x012c, stored
    // as 2c 01).
    EXPECT_EQ(HexEncode(Bytes(enc.begin(), enc.begin() + 8)), "030003010203fd2c");
    const auto back = ParseWitness(enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, w);
    struct Case {
        std::string hex;
        std::string_view error;
    };
    // In "01fe0000010000" the five-byte length is 65536, the smallest value that form may hold, so
    // the fault is the missing data. In "01fe00000000" the same form holds 0, which belongs in one
    // byte.
    const Case cases[] = {
        {"", "Malformed witness: cut short"},
        {"0102aa", "Malformed witness: cut short"},
        {"0101aabb", "Malformed witness: bytes after the last item"},
        {"02", "Malformed witness: count beyond the data"},
        {"fd0100", "Malformed witness: non-minimal length"},
        {"01fe0000010000", "Malformed witness: cut short"},
        {"01fe00000000", "Malformed witness: non-minimal length"},
    };
    for (const auto& c : cases) {
        const auto got = ParseWitness(FromHex(c.hex));
        ASSERT_FALSE(got) << c.hex;
        EXPECT_EQ(got.error().message(), c.error) << c.hex;
    }
}

TEST(Bip322, DecodeSimpleAndFull_BadBase64_KeepsTheDecodersText) {
    // The offset in the text is counted from zero: "!" is the sixth character, so byte 5.
    const auto simple = DecodeSimple("AkcwR!");
    ASSERT_FALSE(simple);
    EXPECT_EQ(simple.error().message(), "illegal base64 data at input byte 5");
    const auto full = DecodeFull("====");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "illegal base64 data at input byte 0");
}

TEST(Bip322, EncodeFull_DecodesToTheSameTransaction) {
    const Transaction tx = ToSignFor("Hello World", "bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l",
                                     {{0x30, 0x01}, {0x02, 0x03}});
    const auto back = DecodeFull(EncodeFull(tx));
    ASSERT_TRUE(back);
    // Serialize includes the witness, so losing it on the way through base64 would be noticed
    // here.
    EXPECT_EQ(back->Serialize(), tx.Serialize());
}

TEST(Bip322, ToSign_ChosenFields_AreWrittenAndKeepTheInput) {
    const Transaction to_spend = ToSpend(
        AsBytes("Hello World"), ScriptOfAddress("bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l"));
    // The last argument is version, lock time and sequence, in that order. 0xfffffffe is the
    // highest sequence that still lets the lock time take effect.
    const Transaction tx = ToSign(to_spend, {}, {{1}}, {2, 2016, 0xfffffffe});
    EXPECT_EQ(tx.version, 2u);
    EXPECT_EQ(tx.lock_time, 2016u);
    EXPECT_EQ(tx.inputs[0].sequence, 0xfffffffeu);
    // The chosen fields must not disturb the link to to_spend.
    EXPECT_EQ(tx.inputs[0].prevout.txid, to_spend.Txid());
    const auto back = DecodeFull(EncodeFull(tx));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Serialize(), tx.Serialize());
}

TEST(Bip322, Prefixes_AreWrittenAndSplitOff) {
    const Witness w{{1, 2}, {3}};
    const std::string plain = EncodeSimple(w);
    EXPECT_EQ(EncodeSimple(w, true), "smp" + plain);
    const Transaction tx = ToSignFor("", "bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l", w);
    EXPECT_EQ(EncodeFull(tx, true), "ful" + EncodeFull(tx));
    struct Case {
        std::string_view text;
        std::optional<Bip322Prefix> prefix;
        std::string_view rest;
    };
    // The prefix letters are themselves base64 letters, so they must be split off before decoding
    // or they could be read as data. Text without a full prefix, such as "sm" or the empty string,
    // comes back whole with no prefix set.
    const Case cases[] = {
        {"smpAAA=", Bip322Prefix::Simple, "AAA="},
        {"fulAgAA", Bip322Prefix::Full, "AgAA"},
        {"pofcHNi", Bip322Prefix::ProofOfFunds, "cHNi"},
        {"AkcwRAIg", std::nullopt, "AkcwRAIg"},
        {"IH8=", std::nullopt, "IH8="},
        {"sm", std::nullopt, "sm"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const PrefixedText got = SplitPrefix(c.text);
        EXPECT_EQ(got.prefix, c.prefix) << c.text;
        EXPECT_EQ(got.base64, c.rest) << c.text;
    }
}

}  // namespace
