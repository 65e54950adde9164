#include "velqor/btc/interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "tests/support/script_asm.h"
#include "tests/support/script_cases.h"
#include "tests/support/to_spend.h"
#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/script.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/sha256.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::AllScriptCases;
using velqor::test::AssembleScript;
using velqor::test::FromHex;
using velqor::test::Json;
using velqor::test::ScriptCase;
using velqor::test::ScriptOfAddress;
using velqor::test::SpendFor;
using velqor::test::TestSpend;
using velqor::test::ToSpendOf;

// Every row, with the error it names: 1,222 of them.
TEST(Interpreter, PublishedScriptTests_EveryRowWithItsError) {
    const auto cases = AllScriptCases();
    ASSERT_EQ(cases.size(), 1222u);
    int passed = 0;
    for (const ScriptCase& c : cases) {
        const TestSpend s = SpendFor(c);
        const ScriptError got = VerifyInput(s.tx, 0, s.spent, c.flags);
        const std::string name(DescribeScriptError(got).name);
        EXPECT_EQ(name, c.expected) << c.text;
        if (name == c.expected) ++passed;
    }
    EXPECT_EQ(passed, 1222);
}

// An independent check on the signature paths the script tests leave out
// (tapscript signatures, multisig witnesses, time locks against the spending
// transaction): every simple and full signature of the published
// signed-message vectors spends its address's output under every flag, and
// fails for another message.
TEST(Interpreter, SignedMessageVectors_SpendTheirOutputs) {
    const Json v = Json::Load("bip322-v2/generated-test-vectors.json");
    int checked = 0;
    for (const char* kind : {"simple", "full"}) {
        for (const Json& c : v[kind].Items()) {
            const std::string& type = c["type"].Str();
            for (const Json& sig : c["bip322_signatures"].Items()) {
                const auto raw = platform::Base64Decode(sig.Str().substr(3));
                ASSERT_TRUE(raw) << type;
                const Bytes script_pubkey = ScriptOfAddress(c["address"].Str());
                for (const bool same_message : {true, false}) {
                    const Transaction to_spend =
                        ToSpendOf(c["message"].Str() + (same_message ? "" : "!"), script_pubkey);
                    Transaction to_sign;
                    if (std::string(kind) == "simple") {
                        to_sign.inputs.emplace_back().witness = *ParseWitness(*raw);
                        to_sign.outputs.push_back({0, {OP_RETURN}});
                    } else {
                        to_sign = *ParseTransaction(*raw);
                        if (same_message) {
                            EXPECT_EQ(to_sign.inputs[0].prevout.txid, to_spend.Txid()) << type;
                        }
                    }
                    to_sign.inputs[0].prevout = {to_spend.Txid(), 0};
                    const ScriptError got =
                        VerifyInput(to_sign, 0, to_spend.outputs, kAllScriptFlags);
                    if (same_message) {
                        EXPECT_EQ(got, ScriptError::OK)
                            << type << ": " << DescribeScriptError(got).name;
                    } else {
                        EXPECT_NE(got, ScriptError::OK) << type;
                    }
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 14);
}

// The key-path spends of the published wallet vectors: each signed input
// spends its output through the interpreter; a changed signature does not.
TEST(Interpreter, PublishedKeyPathSpends_Verify) {
    const Json v = Json::Load("script/bip341_wallet_vectors.json");
    int checked = 0;
    for (const Json& c : v["keyPathSpending"].Items()) {
        Transaction tx = *ParseTransaction(FromHex(c["given"]["rawUnsignedTx"].Str()));
        std::vector<TxOut> spent;
        for (const Json& u : c["given"]["utxosSpent"].Items()) {
            spent.push_back({u["amountSats"].UInt(), FromHex(u["scriptPubKey"].Str())});
        }
        for (const Json& in : c["inputSpending"].Items()) {
            const std::size_t index = in["given"]["txinIndex"].UInt();
            Witness w;
            for (const Json& item : in["expected"]["witness"].Items()) {
                w.push_back(FromHex(item.Str()));
            }
            tx.inputs[index].witness = w;
            EXPECT_EQ(VerifyInput(tx, index, spent, kAllScriptFlags), ScriptError::OK) << index;
            tx.inputs[index].witness[0][10] ^= 1;
            EXPECT_EQ(VerifyInput(tx, index, spent, kAllScriptFlags), ScriptError::SCHNORR_SIG)
                << index;
            tx.inputs[index].witness = w;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 7);
}

}  // namespace
