#include "velqor/btc/interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "tests/support/script_asm.h"
#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/script.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/sha256.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::AssembleScript;
using velqor::test::FromHex;
using velqor::test::Json;

// x(G): the internal key of the one-leaf trees in the Taproot rows.
constexpr const char* kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// One row of the published script tests, with its transactions built.
struct ScriptCase {
    std::string text;  // the row as written, for failure messages
    Witness witness;
    std::uint64_t amount = 0;
    Bytes script_sig;
    Bytes script_pubkey;
    std::uint32_t flags = 0;
    std::string expected;
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    const auto at = s.find(what);
    return at == std::string::npos ? s : s.replace(at, what.size(), with);
}

ScriptCase ReadCase(const Json& row) {
    const auto& r = row.Items();
    ScriptCase c;
    std::size_t at = 0;
    std::string output_key;
    if (r[0].kind() == Json::Kind::Array) {
        const auto& w = r[0].Items();
        c.amount = static_cast<std::uint64_t>(std::llround(std::stod(w.back().NumberText()) * 1e8));
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            const std::string& item = w[i].Str();
            if (item.rfind("#SCRIPT#", 0) == 0) {
                c.witness.push_back(AssembleScript(item.substr(8)));
            } else if (item == "#CONTROLBLOCK#") {
                // A one-leaf tree over the item before.
                const Bytes gx = FromHex(kGx);
                const auto leaf = TapLeafHash(kTapscriptLeafVersion, c.witness.back());
                const auto q = TaprootTweakPublicKey(gx, leaf);
                Bytes control{
                    static_cast<std::uint8_t>(kTapscriptLeafVersion | (q->odd_y ? 1 : 0))};
                control.insert(control.end(), gx.begin(), gx.end());
                c.witness.push_back(control);
                output_key = platform::HexEncode(q->key);
            } else {
                c.witness.push_back(FromHex(item));
            }
        }
        at = 1;
    }
    c.script_sig = AssembleScript(r[at].Str());
    c.script_pubkey =
        AssembleScript(Replace(r[at + 1].Str(), "#TAPROOTOUTPUT#", "0x" + output_key));
    c.flags = *ParseScriptFlagNames(r[at + 2].Str());
    // CLEANSTACK is only defined with P2SH and WITNESS.
    if ((c.flags & SCRIPT_VERIFY_CLEANSTACK) != 0) {
        c.flags |= SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    }
    c.expected = r[at + 3].Str();
    for (std::size_t i = 0; i < r.size() && i < at + 4; ++i) {
        c.text += (r[i].kind() == Json::Kind::String ? r[i].Str() : std::string("[...]")) + " | ";
    }
    return c;
}

// The crediting and the spending transaction of a row; spent is what the
// spending transaction's input spends.
struct TestSpend {
    Transaction tx;
    std::vector<TxOut> spent;
};

TestSpend SpendFor(const ScriptCase& c) {
    Transaction credit;
    credit.version = 1;
    TxIn& coinbase = credit.inputs.emplace_back();
    coinbase.prevout.index = 0xffffffff;
    coinbase.script_sig = {OP_0, OP_0};
    coinbase.sequence = 0xffffffff;
    credit.outputs.push_back({c.amount, c.script_pubkey});
    TestSpend s;
    s.tx.version = 1;
    TxIn& in = s.tx.inputs.emplace_back();
    in.prevout.txid = credit.Txid();
    in.script_sig = c.script_sig;
    in.witness = c.witness;
    in.sequence = 0xffffffff;
    s.tx.outputs.push_back({c.amount, {}});
    s.spent = credit.outputs;
    return s;
}

std::vector<ScriptCase> AllCases() {
    std::vector<ScriptCase> cases;
    const Json rows = Json::Load("script/script_tests.json");
    for (const Json& row : rows.Items()) {
        if (row.Items().size() > 1) cases.push_back(ReadCase(row));
    }
    return cases;
}

// Every row, with the error it names: 1,222 of them.
TEST(Interpreter, PublishedScriptTests_EveryRowWithItsError) {
    const auto cases = AllCases();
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

// The output script of an address of the signed-message vectors.
Bytes ScriptOfAddress(const std::string& address) {
    if (address.rfind("bc1", 0) == 0) {
        const auto wp = bech32::DecodeWitnessAddress("bc", address);
        EXPECT_TRUE(wp) << address;
        Bytes script{static_cast<std::uint8_t>(wp->version == 0 ? OP_0 : OP_1 + wp->version - 1)};
        PutVarBytes(script, wp->program);
        return script;
    }
    const auto a = ParseAddress(address);
    EXPECT_TRUE(a) << address;
    return a->ScriptPubKey();
}

// BIP-322's to_spend of a message to an output script.
Transaction ToSpendOf(const std::string& message, const Bytes& script_pubkey) {
    Transaction t;
    TxIn& in = t.inputs.emplace_back();
    in.prevout.index = 0xffffffff;
    const auto hash = platform::TaggedHash("BIP0322-signed-message", AsBytes(message));
    in.script_sig = {OP_0, 32};
    in.script_sig.insert(in.script_sig.end(), hash.begin(), hash.end());
    t.outputs.push_back({0, script_pubkey});
    return t;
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
