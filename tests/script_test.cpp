#include "velqor/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/script_flags.h"
#include "velqor/btc/tx.h"

namespace {

using namespace velqor;
using velqor::test::FromHex;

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
    tx.inputs.emplace_back().script_sig = script_sig;
    tx.outputs.emplace_back();
    return tx.Serialize();
}

TEST(ScriptApi, VerifyScript_OutcomesAndTheirKinds) {
    const std::vector<SpentOutput> equal_to_2 = {{0, {kOp2, btc::OP_EQUAL}}};
    EXPECT_TRUE(VerifyScript(SpendingTx({kOp2}), 0, equal_to_2, 0));

    const auto wrong = VerifyScript(SpendingTx({kOp3}), 0, equal_to_2, 0);
    ASSERT_FALSE(wrong);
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

}  // namespace
