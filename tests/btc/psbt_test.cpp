/*
 * Checks the PSBT parser, the lookup of spent outputs and the finalized transaction. Published
 * proofs of funds go all the way from base64 text to script verification, while hand-built PSBTs
 * isolate single faults and their error texts. Builder writes the raw maps in the order the format
 * fixes: the global map, then one map for each input and one for each output of the unsigned
 * transaction. A last check bounds the memory spent on input that announces far more maps than it
 * holds.
 */
#include "velqor/btc/psbt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "tests/support/memory_cap.h"
#include "tests/support/to_spend.h"
#include "velqor/btc/interpreter.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/hex.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::platform::HexEncode;
using velqor::test::FromHex;
using velqor::test::Json;

// Shows a txid in the reversed byte order in which txids are customarily printed, so that a failed
// comparison can be read directly.
std::string Outpoint(const OutPoint& p) {
    return test::ReversedHex(p.txid) + ":" + std::to_string(p.index);
}

// The three proofs of funds of the published vectors: each decodes, its
// first input spends the message's to_spend, the others the outputs the
// vector lists (some through a non-witness UTXO an earlier input carries),
// and every input of the finalized transaction spends its output.
TEST(Psbt, PublishedProofsOfFunds_DecodeListAndVerify) {
    const Json v = Json::Load("bip322-v2/generated-test-vectors.json");
    int checked = 0;
    for (const Json& c : v["proof_of_funds"].Items()) {
        const std::string sig = c["bip322_signatures"].Items()[0].Str();
        ASSERT_EQ(sig.substr(0, 3), "pof");
        // The base64 text starts after the three-character form prefix, which is not part of the
        // encoding.
        const auto raw = platform::Base64Decode(sig.substr(3));
        ASSERT_TRUE(raw);
        const auto psbt = ParsePsbt(*raw);
        ASSERT_TRUE(psbt) << psbt.error().message();
        const auto spent = psbt->SpentOutputs();
        ASSERT_TRUE(spent) << spent.error().message();

        const Transaction to_spend =
            test::ToSpendOf(c["message"].Str(), test::ScriptOfAddress(c["address"].Str()));
        const Transaction& tx = psbt->unsigned_tx;
        EXPECT_EQ(tx.version, c["tx_version"].UInt());
        EXPECT_EQ(tx.lock_time, c["lock_time"].UInt());
        EXPECT_EQ(tx.inputs[0].sequence, c["sequence"].UInt());
        // The to_spend transaction is rebuilt from the vector's message and address, so a matching
        // outpoint ties the proof to both of them.
        EXPECT_EQ(Outpoint(tx.inputs[0].prevout), Outpoint({to_spend.Txid(), 0}));
        EXPECT_EQ((*spent)[0].value, 0u);
        EXPECT_EQ((*spent)[0].script_pubkey, to_spend.outputs[0].script_pubkey);

        std::vector<std::pair<std::uint64_t, std::string>> listed, expected;
        // Input 0 spends to_spend and has been checked already; the vector lists just the further
        // inputs.
        for (std::size_t i = 1; i < spent->size(); ++i) {
            listed.emplace_back((*spent)[i].value, HexEncode((*spent)[i].script_pubkey));
        }
        // The vector nests its inputs in groups. They are flattened in order, since the comparison
        // below is sensitive to order as well as content.
        for (const Json& group : c["additional_inputs"].Items()) {
            for (const Json& in : group.Items()) {
                expected.emplace_back(in["value"].UInt(), in["pk_script"].Str());
            }
        }
        EXPECT_EQ(listed, expected);

        const Transaction finalized = psbt->Finalized();
        for (std::size_t i = 0; i < finalized.inputs.size(); ++i) {
            // All spent outputs are passed for each input because a taproot digest can commit to
            // the amounts and scripts of the whole set.
            EXPECT_EQ(VerifyInput(finalized, i, *spent, kAllScriptFlags), ScriptError::OK)
                << c["type"].Str() << " input " << i;
        }
        ++checked;
    }
    // Keeps the test from passing on an empty or shortened vector list, where the loop would check
    // too little.
    EXPECT_EQ(checked, 3);
}

// A PSBT assembled from fields: magic, global map, input and output maps.
struct Builder {
    Bytes out = {'p', 's', 'b', 't', 0xff};
    // The key starts with its type byte, followed by key data if there is any. It must not be
    // empty, because a key of length zero is what ends a map.
    void Field(const Bytes& key, const Bytes& value) {
        PutVarBytes(out, key);
        PutVarBytes(out, value);
    }
    void End() { out.push_back(0x00); }
};

// The parser expects one input map and one output map for this transaction, so a complete PSBT
// around it calls End three times.
Transaction OneInOneOut() {
    Transaction tx;
    tx.version = 2;
    tx.inputs.emplace_back().prevout.index = 1;
    tx.outputs.push_back({5, {OP_RETURN}});
    return tx;
}

Bytes TxOutBytes(const TxOut& o) {
    Bytes b;
    PutOutput(b, o);
    return b;
}

TEST(Psbt, ParsePsbt_FieldsAndEachFault) {
    const Transaction tx = OneInOneOut();
    const TxOut utxo{7, {OP_1}};
    const auto good = [&] {
        Builder b;
        b.Field({0x00}, tx.SerializeWithoutWitness());
        // Global type 0x09 carries the signed message, which the parsed PSBT gives back as its
        // message.
        b.Field({0x09}, {'h', 'i'});
        b.Field({0xfc, 0x01, 0x02}, {0xaa});  // proprietary: skipped
        b.End();
        // The input's types are 0x01 for the witness UTXO, 0x07 for the final scriptSig and 0x08
        // for the final witness. The expectations below read each of them back.
        b.Field({0x01}, TxOutBytes(utxo));
        b.Field({0x07}, {0x51});
        b.Field({0x08}, SerializeWitness({{1, 2}}));
        b.Field({0x02, 0x03}, {0x04});  // a partial signature: skipped
        b.End();
        b.End();
        return b.out;
    }();
    const auto psbt = ParsePsbt(good);
    ASSERT_TRUE(psbt) << psbt.error().message();
    EXPECT_EQ(*psbt->message, (Bytes{'h', 'i'}));
    EXPECT_EQ(psbt->Finalized().inputs[0].script_sig, Bytes{0x51});
    EXPECT_EQ(psbt->Finalized().inputs[0].witness, (Witness{{1, 2}}));
    EXPECT_EQ(psbt->SpentOutput(0)->value, 7u);

    struct Case {
        Bytes data;
        std::string error;
    };
    // Writes the global map, one input map and an empty output map, so a case supplies just the
    // fields that carry its fault.
    const auto with = [&](const std::function<void(Builder&)>& global,
                          const std::function<void(Builder&)>& input) {
        Builder b;
        global(b);
        b.End();
        input(b);
        b.End();
        b.End();
        return b.out;
    };
    const auto unsigned_tx = [&](Builder& b) { b.Field({0x00}, tx.SerializeWithoutWitness()); };
    const auto nothing = [](Builder&) {};
    Transaction signed_tx = tx;
    // One byte of scriptSig is enough: the transaction inside a PSBT must be unsigned, with final
    // scripts kept in the input maps.
    signed_tx.inputs[0].script_sig = {0x51};
    // The first case holds zeros and so has no magic either, yet the size is what gets reported:
    // the limit is tested before the contents.
    const Case cases[] = {
        {Bytes(kMaxPsbtSize + 1, 0), "Malformed PSBT: larger than 1000000 bytes"},
        {Bytes{'p', 's', 'b', 't'}, "Malformed PSBT: no PSBT magic"},
        {Bytes(good.begin(), good.end() - 1), "Malformed PSBT: cut short"},
        {[&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "Malformed PSBT: bytes after the last map"},
        {with(nothing, nothing), "Malformed PSBT: no unsigned transaction"},
        {with(
             [&](Builder& b) {
                 // The second key byte is key data, which the unsigned transaction's type does not
                 // allow.
                 b.Field({0x00, 0x01}, tx.SerializeWithoutWitness());
             },
             nothing),
         "Malformed PSBT: key data where the type has none"},
        {with(
             [&](Builder& b) {
                 unsigned_tx(b);
                 // The repeated value is empty and would not parse as a transaction, so the
                 // expected text shows that the key is refused before its value matters.
                 b.Field({0x00}, {});
             },
             nothing),
         "Malformed PSBT: duplicate key"},
        {with([&](Builder& b) { b.Field({0x00}, {0x01}); }, nothing),
         "Malformed PSBT: unsigned transaction: Malformed transaction: cut short"},
        {with([&](Builder& b) { b.Field({0x00}, signed_tx.SerializeWithoutWitness()); }, nothing),
         "Malformed PSBT: unsigned transaction with a scriptSig or witness"},
        {with(
             [&](Builder& b) {
                 unsigned_tx(b);
                 // The version is a little-endian 32-bit number, here 2.
                 b.Field({0xfb}, {2, 0, 0, 0});
             },
             nothing),
         "Malformed PSBT: version other than 0"},
        {with(unsigned_tx,
              [&](Builder& b) {
                  // Three bytes cannot hold even the 8-byte amount that starts an output.
                  b.Field({0x01}, {1, 2, 3});
              }),
         "Malformed PSBT: witness UTXO cut short"},
        {with(unsigned_tx, [&](Builder& b) { b.Field({0x08}, {0x05}); }),
         "Malformed PSBT: final witness: Malformed witness: count beyond the data"},
        {with(unsigned_tx, [&](Builder& b) { b.Field({0x00}, tx.SerializeWithoutWitness()); }),
         "Malformed PSBT: non-witness UTXO of input 0 is not the transaction it spends"},
        {[&] {
             // The first End closes the global map and the second the input map, which leaves the
             // one output without a map.
             Builder b;
             unsigned_tx(b);
             b.End();
             b.End();
             return b.out;
         }(),
         "Malformed PSBT: fewer maps than inputs and outputs"},
    };
    for (const Case& c : cases) {
        const auto got = ParsePsbt(c.data);
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().message(), c.error);
    }
}

TEST(Psbt, SpentOutput_UtxoRules) {
    // Input 0 carries the previous transaction; input 1 spends the same one
    // and leaves it out; input 2 spends another and has nothing.
    Transaction prev = OneInOneOut();
    prev.outputs.push_back({9, {OP_1}});
    Transaction tx = OneInOneOut();
    tx.inputs.resize(3);
    // The txid covers the outputs, so it can be taken only after the second output has been added
    // to prev.
    tx.inputs[0].prevout = {prev.Txid(), 0};
    tx.inputs[1].prevout = {prev.Txid(), 1};
    tx.inputs[2].prevout = {Hash256{}, 0};
    Builder b;
    b.Field({0x00}, tx.SerializeWithoutWitness());
    b.End();
    b.Field({0x00}, prev.SerializeWithoutWitness());
    // Input 0 carries both kinds of UTXO. They must describe the same output, here value 5 with
    // OP_RETURN, as output 0 of prev does.
    b.Field({0x01}, TxOutBytes({5, {OP_RETURN}}));
    // Four maps end here in a row: input 0 with its fields, then inputs 1 and 2 and the single
    // output, all empty.
    b.End();
    b.End();
    b.End();
    b.End();
    const auto psbt = ParsePsbt(b.out);
    ASSERT_TRUE(psbt) << psbt.error().message();
    EXPECT_EQ(psbt->SpentOutput(0)->value, 5u);
    EXPECT_EQ(psbt->SpentOutput(1)->value, 9u);
    EXPECT_EQ(psbt->SpentOutput(2).error().message(), "Malformed PSBT: input 2 has no UTXO");
    EXPECT_EQ(psbt->SpentOutputs().error().message(), "Malformed PSBT: input 2 has no UTXO");
    // Editing a parsed copy reaches the lookup rules directly, without another pass through the
    // parser. The amount 6 contradicts the 5 in the previous transaction.
    Psbt changed = *psbt;
    changed.inputs[0].witness_utxo = TxOut{6, {OP_RETURN}};
    EXPECT_EQ(changed.SpentOutput(0).error().message(),
              "Malformed PSBT: witness and non-witness UTXO of input 0 disagree");
    // prev has two outputs, so index 5 is out of range. The witness UTXO still disagrees from the
    // step above, which shows that the missing output is reported first.
    changed.unsigned_tx.inputs[0].prevout.index = 5;
    EXPECT_EQ(changed.SpentOutput(0).error().message(),
              "Malformed PSBT: input 0 spends an output its UTXO lacks");
}

// A megabyte of PSBT whose maps hold nothing but promises: parsing stays
// within 16 MB beyond the input.
TEST(Psbt, ParsePsbt_HostileSizes_PeakMemoryStaysSmall) {
    if (!test::kCanCapMemory) GTEST_SKIP() << "no address-space cap under the sanitizers";
    Transaction tx = OneInOneOut();
    // An input with an empty scriptSig takes 41 bytes: 32 for the txid, 4 for the index, 1 for the
    // script length and 4 for the sequence. Dividing by 42 gives 23,807 inputs and keeps the whole
    // below the limit.
    tx.inputs.resize((kMaxPsbtSize - 100) / 42);
    Builder b;
    b.Field({0x00}, tx.SerializeWithoutWitness());
    b.End();
    const Bytes data = b.out;
    ASSERT_LE(data.size(), kMaxPsbtSize);
    // The data ends after the global map, so parsing has to fail. The run passes if the refusal
    // comes within the cap, without memory being reserved at length for the announced maps.
    EXPECT_EQ(test::RunWithMemoryCap(16 << 20, [&] { return !ParsePsbt(data); }),
              test::CappedRun::Passed);
}

}  // namespace
