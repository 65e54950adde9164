/*
 * Tests the public script interface: parsing of flag names and verification of one input of a
 * serialised transaction against the outputs it spends. Small hand-built transactions cover
 * success, a script that evaluates to false, and requests rejected as malformed. Published Taproot
 * spends then go through the same entry point with real signatures, each once as given and once
 * with a changed amount.
 */
#include "velqor/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/script_flags.h"
#include "velqor/btc/tx.h"

namespace {

using namespace velqor;
using velqor::test::FromHex;

// The opcodes OP_1 to OP_16 are consecutive, so adding 1 gives the one that pushes the number 2.
constexpr std::uint8_t kOp2 = btc::OP_1 + 1;
constexpr std::uint8_t kOp3 = btc::OP_1 + 2;

TEST(ScriptApi, ParseScriptFlags_NamesListsAndUnknownNames) {
    EXPECT_EQ(*ParseScriptFlags(""), 0u);
    EXPECT_EQ(*ParseScriptFlags("NONE"), 0u);
    EXPECT_EQ(*ParseScriptFlags("P2SH,WITNESS,TAPROOT"),
              btc::SCRIPT_VERIFY_P2SH | btc::SCRIPT_VERIFY_WITNESS | btc::SCRIPT_VERIFY_TAPROOT);
    EXPECT_EQ(*ParseScriptFlags("DISCOURAGE_UPGRADABLE_PUBKEYTYPE"),
              btc::SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE);
    struct Case {
        const char* names;
        const char* error;
    };
    // Names are matched exactly: case counts, blanks are not trimmed, and a trailing comma leaves
    // an empty last name that is rejected like any other unknown one.
    const Case cases[] = {
        {"P2SH,WITNES", "Unknown script flag: \"WITNES\""},
        {"p2sh", "Unknown script flag: \"p2sh\""},
        {"P2SH,", "Unknown script flag: \"\""},
        {"P2SH, WITNESS", "Unknown script flag: \" WITNESS\""},
    };
    for (const Case& c : cases) {
        const auto got = ParseScriptFlags(c.names);
        ASSERT_FALSE(got) << c.names;
        EXPECT_EQ(got.error().message(), c.error);
        EXPECT_EQ(got.error().kind(), ErrorKind::Malformed);
    }
}

// A transaction of one input spending an output of script_pubkey with the
// given scriptSig.
Bytes SpendingTx(const Bytes& script_sig) {
    btc::Transaction tx;
    tx.version = 1;
    // Nothing here names the output being spent; its amount and script reach VerifyScript through
    // a separate argument.
    tx.inputs.emplace_back().script_sig = script_sig;
    tx.outputs.emplace_back();
    return tx.Serialize();
}

TEST(ScriptApi, VerifyScript_OutcomesAndTheirKinds) {
    // The spent script pushes 2 and compares it with what the scriptSig pushed, so a scriptSig of
    // 2 succeeds and one of 3 leaves false on the stack.
    const std::vector<SpentOutput> equal_to_2 = {{0, {kOp2, btc::OP_EQUAL}}};
    EXPECT_TRUE(VerifyScript(SpendingTx({kOp2}), 0, equal_to_2, 0));

    const auto wrong = VerifyScript(SpendingTx({kOp3}), 0, equal_to_2, 0);
    ASSERT_FALSE(wrong);
    // Invalid means that the script ran and did not accept the spend. The requests in the table
    // below are refused with Malformed instead.
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(wrong.error().message(),
              "EVAL_FALSE: Script evaluated without error but finished with a false/empty top "
              "stack element");

    struct Case {
        Bytes tx;
        std::size_t index;
        std::vector<SpentOutput> spent;
        std::uint32_t flags;
        const char* error;
    };
    // Each row starts from the passing call and breaks one thing: a transaction of two bytes, an
    // index past the single input, no spent output for it, an undefined flag bit (1 << 30 is
    // 1073741824), or a flag without the ones it depends on.
    const Case cases[] = {
        {FromHex("0100"), 0, equal_to_2, 0, "Malformed transaction: cut short"},
        {SpendingTx({kOp2}), 1, equal_to_2, 0, "Input index 1 out of range"},
        {SpendingTx({kOp2}), 0, {}, 0, "Spent outputs do not match the inputs: 0 for 1 inputs"},
        {SpendingTx({kOp2}), 0, equal_to_2, 1u << 30, "Unknown script flag bits: 1073741824"},
        {SpendingTx({kOp2}), 0, equal_to_2, btc::SCRIPT_VERIFY_CLEANSTACK,
         "Script flag CLEANSTACK needs P2SH and WITNESS"},
    };
    for (const Case& c : cases) {
        const auto got = VerifyScript(c.tx, c.index, c.spent, c.flags);
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().message(), c.error);
        EXPECT_EQ(got.error().kind(), ErrorKind::Malformed);
    }
}

// The public entry point on published spends: the signed inputs of the
// Taproot wallet vectors, through the serialised transaction.
TEST(ScriptApi, VerifyScript_PublishedKeyPathSpends) {
    const test::Json v = test::Json::Load("script/bip341_wallet_vectors.json");
    const auto flags = ParseScriptFlags("P2SH,WITNESS,TAPROOT");
    ASSERT_TRUE(flags);
    int checked = 0;
    for (const test::Json& c : v["keyPathSpending"].Items()) {
        auto tx = btc::ParseTransaction(FromHex(c["given"]["rawUnsignedTx"].Str()));
        ASSERT_TRUE(tx);
        // One entry per input, in input order. A Taproot signature can commit to the amounts and
        // scripts of all spent outputs, so the whole list is needed even to check a single input.
        std::vector<SpentOutput> spent;
        for (const test::Json& u : c["given"]["utxosSpent"].Items()) {
            spent.push_back({static_cast<std::int64_t>(u["amountSats"].UInt()),
                             FromHex(u["scriptPubKey"].Str())});
        }
        for (const test::Json& in : c["inputSpending"].Items()) {
            const std::size_t index = in["given"]["txinIndex"].UInt();
            btc::Witness w;
            for (const test::Json& item : in["expected"]["witness"].Items()) {
                w.push_back(FromHex(item.Str()));
            }
            // The other inputs stay unsigned. That does not disturb this check, since signature
            // hashes do not cover the witnesses of other inputs.
            tx->inputs[index].witness = w;
            const Bytes bytes = tx->Serialize();
            const auto ok = VerifyScript(bytes, index, spent, *flags);
            EXPECT_TRUE(ok) << index << ": " << ok.error().message();
            // Another amount changes what the signature commits to.
            std::vector<SpentOutput> other = spent;
            other[index].amount += 1;
            const auto bad = VerifyScript(bytes, index, other, *flags);
            // Stops here on an unexpected success, because the next line reads the error.
            ASSERT_FALSE(bad);
            EXPECT_EQ(bad.error().message(), "SCHNORR_SIG: Invalid Schnorr signature");
            // Puts the transaction back to its unsigned form, so the next input is checked with
            // only its own witness present.
            tx->inputs[index].witness.clear();
            ++checked;
        }
    }
    // Guards against passing without checking anything, as would happen if the loops found no
    // entries in the file.
    EXPECT_EQ(checked, 7);
}

}  // namespace
