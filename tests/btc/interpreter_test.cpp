#include "velqor/btc/interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "tests/support/memory_cap.h"
#include "tests/support/script_asm.h"
#include "tests/support/script_cases.h"
#include "tests/support/to_spend.h"
#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/limits.h"
#include "velqor/btc/script.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/schnorr.h"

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

// Tapscript through the interpreter on spends made here: signatures under
// every rule BIP-342 adds (CHECKSIGADD, the signature budget, OP_SUCCESSx,
// minimal IF, keys of unknown types, the annex and OP_CODESEPARATOR in the
// signature hash), which the published script rows do not reach.

Bytes Secret(int i) {
    Bytes k(32, 0);
    k[31] = static_cast<std::uint8_t>(i);
    return k;
}

Bytes XOnly(int i) {
    const auto x = secp256k1::XOnlyPublicKey(Secret(i));
    return Bytes(x->begin(), x->end());
}

// A spend of a one-leaf tree over `script`; the witness is built by Sign.
struct TapSpend {
    Bytes script;
    Bytes control;
    Transaction tx;
    std::vector<TxOut> spent;

    explicit TapSpend(Bytes s) : script(std::move(s)) {
        const Bytes internal = FromHex(test::kGx);
        const auto leaf = TapLeafHash(kTapscriptLeafVersion, script);
        const auto q = TaprootTweakPublicKey(internal, leaf);
        control = {static_cast<std::uint8_t>(kTapscriptLeafVersion | (q->odd_y ? 1 : 0))};
        control.insert(control.end(), internal.begin(), internal.end());
        Bytes spk = {OP_1, 32};
        spk.insert(spk.end(), q->key.begin(), q->key.end());
        spent.push_back({1000, spk});
        tx.version = 2;
        tx.inputs.emplace_back().sequence = 0xfffffffe;
        tx.outputs.push_back({900, {OP_RETURN}});
    }

    // The signature of key i for this spend (hash type appended unless 0).
    Bytes Sign(int i, std::uint8_t hash_type = SIGHASH_DEFAULT, std::uint32_t codesep = 0xffffffff,
               const Bytes* annex = nullptr) const {
        TaprootSpend spend;
        spend.leaf_hash = TapLeafHash(kTapscriptLeafVersion, script);
        spend.codeseparator_pos = codesep;
        if (annex) {
            Bytes a;
            PutVarBytes(a, *annex);
            spend.annex_hash = platform::Sha256::Digest(a);
        }
        const auto hash = TaprootSighash(tx, 0, spent, hash_type, spend);
        const Bytes aux(32, 0);
        const auto sig = secp256k1::SchnorrSign(*hash, Secret(i), aux);
        Bytes out(sig->begin(), sig->end());
        if (hash_type != SIGHASH_DEFAULT) out.push_back(hash_type);
        return out;
    }

    ScriptError Verify(Witness stack, const Bytes* annex = nullptr,
                       std::uint32_t flags = kAllScriptFlags) {
        stack.push_back(script);
        stack.push_back(control);
        if (annex) stack.push_back(*annex);
        tx.inputs[0].witness = stack;
        return VerifyInput(tx, 0, spent, flags);
    }
};

std::string Hex(const Bytes& b) {
    return platform::HexEncode(b);
}

TEST(Interpreter, Tapscript_CheckSigAndCheckSigAdd_KOfN) {
    // 2-of-3 with CHECKSIGADD: signatures bottom up for keys 3, 2, 1.
    const std::string keys = "0x20" + Hex(XOnly(1)) + " CHECKSIG 0x20" + Hex(XOnly(2)) +
                             " CHECKSIGADD 0x20" + Hex(XOnly(3)) + " CHECKSIGADD 2 NUMEQUAL";
    TapSpend s(AssembleScript(keys));
    EXPECT_EQ(s.Verify({s.Sign(3), {}, s.Sign(1)}), ScriptError::OK);
    EXPECT_EQ(s.Verify({{}, s.Sign(2), s.Sign(1)}), ScriptError::OK);
    EXPECT_EQ(s.Verify({{}, {}, s.Sign(1)}), ScriptError::EVAL_FALSE);
    // A signature under the wrong key fails the script, not just the check.
    EXPECT_EQ(s.Verify({s.Sign(2), {}, s.Sign(1)}), ScriptError::SCHNORR_SIG);
    EXPECT_EQ(s.Verify({{}, s.Sign(2, SIGHASH_ALL), s.Sign(1, SIGHASH_SINGLE)}), ScriptError::OK);
    Bytes zero_type = s.Sign(1);
    zero_type.push_back(0x00);
    EXPECT_EQ(s.Verify({{}, s.Sign(2), zero_type}), ScriptError::SCHNORR_SIG_HASHTYPE);
    EXPECT_EQ(s.Verify({{}, s.Sign(2), Bytes(63, 1)}), ScriptError::SCHNORR_SIG_SIZE);
    Bytes bad_type = s.Sign(1);
    bad_type.push_back(0x84);
    EXPECT_EQ(s.Verify({{}, s.Sign(2), bad_type}), ScriptError::SCHNORR_SIG_HASHTYPE);
}

TEST(Interpreter, Tapscript_AnnexAndCodeSeparatorAreSigned) {
    TapSpend s(AssembleScript("CODESEPARATOR 0x20" + Hex(XOnly(1)) + " CHECKSIG"));
    // The separator is opcode 0 of the script.
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0)}), ScriptError::OK);
    EXPECT_EQ(s.Verify({s.Sign(1)}), ScriptError::SCHNORR_SIG);
    const Bytes annex = {0x50, 0x01, 0x02};
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0, &annex)}, &annex), ScriptError::OK);
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0)}, &annex), ScriptError::SCHNORR_SIG);
}

TEST(Interpreter, Tapscript_RulesOfTheScriptPath) {
    struct Case {
        std::string script;
        Witness stack;
        std::uint32_t flags;
        ScriptError expected;
    };
    const Case cases[] = {
        {"1 IF 1 ENDIF", {}, kAllScriptFlags, ScriptError::OK},
        {"IF 1 ENDIF", {{2}}, kAllScriptFlags, ScriptError::TAPSCRIPT_MINIMALIF},
        {"IF 1 ENDIF", {{1, 0}}, 0, ScriptError::TAPSCRIPT_MINIMALIF},
        {"0 0 0 CHECKMULTISIG", {}, kAllScriptFlags, ScriptError::TAPSCRIPT_CHECKMULTISIG},
        {"0x01aa 0 CHECKSIG", {}, kAllScriptFlags, ScriptError::TAPSCRIPT_EMPTY_PUBKEY},
        {"0x01aa 0x01bb CHECKSIG",
         {},
         kAllScriptFlags,
         ScriptError::DISCOURAGE_UPGRADABLE_PUBKEYTYPE},
        {"0x01aa 0x01bb CHECKSIG",
         {},
         SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT,
         ScriptError::OK},
        // OP_SUCCESSx (0x50) makes any script succeed, even one that would
        // fail later, but not one that does not read.
        {"RETURN 0x50", {}, SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT, ScriptError::OK},
        {"RETURN 0x50", {}, kAllScriptFlags, ScriptError::DISCOURAGE_OP_SUCCESS},
        {"0x4c 0x50", {}, 0, ScriptError::BAD_OPCODE},
        // More than 201 operations and 10,000 bytes are fine in tapscript.
        {std::string(2000, ' ') +
             [] {
                 std::string s;
                 for (int i = 0; i < 300; ++i) s += "NOP ";
                 return s;
             }() +
             "1",
         {},
         kAllScriptFlags,
         ScriptError::OK},
        {"DROP 1", {Bytes(521, 1)}, kAllScriptFlags, ScriptError::PUSH_SIZE},
        {[] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "2DROP ";
             return s + "1";
         }(),
         Witness(1000), kAllScriptFlags, ScriptError::OK},
        {"1", Witness(1001), kAllScriptFlags, ScriptError::STACK_SIZE},
        {"1 1", {}, kAllScriptFlags, ScriptError::CLEANSTACK},
        {"0", {}, kAllScriptFlags, ScriptError::EVAL_FALSE},
        {"1 CHECKSIGADD", {}, kAllScriptFlags, ScriptError::INVALID_STACK_OPERATION},
    };
    for (const Case& c : cases) {
        TapSpend s(AssembleScript(c.script));
        const std::uint32_t flags =
            c.flags == 0 ? SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT : c.flags;
        EXPECT_EQ(DescribeScriptError(s.Verify(c.stack, nullptr, flags)).name,
                  DescribeScriptError(c.expected).name)
            << c.script.substr(0, 60);
    }
}

// The budget is 50 plus the witness's size, and each signature checked
// takes 50: a script that checks one signature more often than its bytes pay
// for runs out, the same script with a padded witness does not.
TEST(Interpreter, Tapscript_SignatureBudget) {
    std::string checks;
    for (int i = 0; i < 12; ++i) checks += "DUP 0x20" + Hex(XOnly(1)) + " CHECKSIGVERIFY ";
    TapSpend s(AssembleScript(checks + "DROP 1"));
    const Bytes sig = s.Sign(1);
    EXPECT_EQ(s.Verify({sig}), ScriptError::TAPSCRIPT_VALIDATION_WEIGHT);
    const Bytes annex = [] {
        Bytes a(200, 0);
        a[0] = 0x50;
        return a;
    }();
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0xffffffff, &annex)}, &annex), ScriptError::OK);
}

TEST(Interpreter, Tapscript_ControlBlockAndVersions) {
    TapSpend s(AssembleScript("1"));
    s.control.push_back(0);
    EXPECT_EQ(s.Verify({}), ScriptError::TAPROOT_WRONG_CONTROL_SIZE);
    s.control.pop_back();
    s.control[1] ^= 1;
    EXPECT_EQ(s.Verify({}), ScriptError::WITNESS_PROGRAM_MISMATCH);
    s.control[1] ^= 1;
    // Another leaf version: it commits to another leaf hash, so the tree must
    // hold it; a tree that does is spendable by anyone until it has rules.
    TapSpend other(AssembleScript("0"));
    const auto leaf = TapLeafHash(0xc2, other.script);
    const Bytes internal = FromHex(test::kGx);
    const auto q = TaprootTweakPublicKey(internal, leaf);
    other.control[0] = static_cast<std::uint8_t>(0xc2 | (q->odd_y ? 1 : 0));
    other.spent[0].script_pubkey = {OP_1, 32};
    other.spent[0].script_pubkey.insert(other.spent[0].script_pubkey.end(), q->key.begin(),
                                        q->key.end());
    EXPECT_EQ(other.Verify({}, nullptr, SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT),
              ScriptError::OK);
    EXPECT_EQ(other.Verify({}), ScriptError::DISCOURAGE_UPGRADABLE_TAPROOT_VERSION);
}

// Legacy signatures with what only legacy scripts have: the script code
// from the last executed OP_CODESEPARATOR, and the signature deleted from it.
struct LegacySpend {
    Transaction tx;
    std::vector<TxOut> spent;
    explicit LegacySpend(Bytes script_pubkey) {
        tx.version = 1;
        tx.inputs.emplace_back().sequence = 0xffffffff;
        tx.outputs.push_back({1, {OP_RETURN}});
        spent.push_back({1, std::move(script_pubkey)});
    }
    Bytes Sign(int key, const Bytes& script_code) const {
        const auto hash = LegacySighash(tx, 0, script_code, SIGHASH_ALL);
        Bytes der = EcdsaSign(Secret(key), *hash)->Bytes();
        der.push_back(SIGHASH_ALL);
        return der;
    }
    ScriptError Verify(const Bytes& script_sig, std::uint32_t flags = SCRIPT_VERIFY_P2SH) {
        tx.inputs[0].script_sig = script_sig;
        return VerifyInput(tx, 0, spent, flags);
    }
};

Bytes Pub(int key) {
    return *PublicFromPrivate(Secret(key), true);
}

TEST(Interpreter, Legacy_CodeSeparatorAndConstScriptCode) {
    const Bytes after = AssembleScript("0x21 0x" + Hex(Pub(1)) + " CHECKSIG");
    Bytes script{OP_1, OP_DROP, OP_CODESEPARATOR};
    script.insert(script.end(), after.begin(), after.end());
    LegacySpend s(script);
    // Signed over the script after the separator; the whole script (the
    // separator itself left out, as always) is not what it commits to.
    EXPECT_EQ(s.Verify(PushOf(s.Sign(1, after))), ScriptError::OK);
    EXPECT_EQ(s.Verify(PushOf(s.Sign(1, script))), ScriptError::EVAL_FALSE);
    EXPECT_EQ(s.Verify(PushOf(s.Sign(1, after)), SCRIPT_VERIFY_CONST_SCRIPTCODE),
              ScriptError::OP_CODESEPARATOR);
    // A separator in a branch not taken does not move the script code.
    const Bytes skipped =
        AssembleScript("0 IF CODESEPARATOR ENDIF 0x21 0x" + Hex(Pub(1)) + " CHECKSIG");
    LegacySpend t(skipped);
    EXPECT_EQ(t.Verify(PushOf(t.Sign(1, skipped))), ScriptError::OK);
}

TEST(Interpreter, Legacy_SignatureDeletedFromTheScriptCode) {
    // The output script pushes a copy of the signature and drops it: the
    // script code signed is the script without that push.
    const Bytes tail = AssembleScript("DROP 0x21 0x" + Hex(Pub(1)) + " CHECKSIG");
    LegacySpend probe(tail);
    const Bytes sig = probe.Sign(1, tail);
    Bytes script = PushOf(sig);
    script.insert(script.end(), tail.begin(), tail.end());
    LegacySpend s(script);
    EXPECT_EQ(s.Verify(PushOf(sig)), ScriptError::OK);
    EXPECT_EQ(s.Verify(PushOf(sig), SCRIPT_VERIFY_CONST_SCRIPTCODE),
              ScriptError::SIG_FINDANDDELETE);
}

TEST(Interpreter, Legacy_MultisigOrderDummyAndNullFail) {
    const Bytes script = AssembleScript("2 0x21 0x" + Hex(Pub(1)) + " 0x21 0x" + Hex(Pub(2)) +
                                        " 0x21 0x" + Hex(Pub(3)) + " 3 CHECKMULTISIG");
    LegacySpend s(script);
    const auto sigs = [&](int a, int b, Bytes dummy = {}) {
        Bytes out = PushOf(dummy);
        for (int k : {a, b}) {
            const Bytes p = PushOf(s.Sign(k, script));
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    EXPECT_EQ(s.Verify(sigs(1, 2)), ScriptError::OK);
    EXPECT_EQ(s.Verify(sigs(2, 3)), ScriptError::OK);
    EXPECT_EQ(s.Verify(sigs(1, 3)), ScriptError::OK);
    // Keys are matched in order: signatures out of order fail.
    EXPECT_EQ(s.Verify(sigs(2, 1)), ScriptError::EVAL_FALSE);
    EXPECT_EQ(s.Verify(sigs(2, 1), SCRIPT_VERIFY_NULLFAIL), ScriptError::NULLFAIL);
    EXPECT_EQ(s.Verify(sigs(1, 2, {1})), ScriptError::OK);
    EXPECT_EQ(s.Verify(sigs(1, 2, {1}), SCRIPT_VERIFY_NULLDUMMY), ScriptError::SIG_NULLDUMMY);
}

// The largest stacks and scripts the limits allow run to their end within a
// fixed amount of memory: a 520-byte item copied by a legacy script up to its
// operation limit, and 1,000 such items copied over and over by a tapscript
// of two megabytes (no operation limit there: its size bounds its run).
TEST(Interpreter, Limits_LargestStacksAndScripts_StayWithinMemory) {
    if (!test::kCanCapMemory) GTEST_SKIP() << "no address-space cap under the sanitizers";
    const Bytes item(kMaxElementSize, 0x01);
    Witness full(kMaxStackSize - 2, item);
    // Legacy: one item copied up to the operation limit.
    const Bytes legacy_sig = PushOf(item);
    Bytes legacy_spk(kMaxOpsPerScript - 1, OP_DUP);
    legacy_spk.push_back(OP_DEPTH);
    LegacySpend legacy(legacy_spk);
    // Tapscript: 998 items from the witness (the counting below takes two
    // places more) and a million copies.
    Bytes tapscript;
    for (int i = 0; i < 1'000'000; ++i) tapscript.insert(tapscript.end(), {OP_DUP, OP_DROP});
    tapscript.insert(tapscript.end(), {OP_DEPTH, OP_0, OP_NUMNOTEQUAL, OP_TOALTSTACK});
    tapscript.insert(tapscript.end(), full.size(), OP_DROP);
    tapscript.push_back(OP_FROMALTSTACK);
    TapSpend tap(tapscript);
    EXPECT_EQ(test::RunWithMemoryCap(64 << 20,
                                     [&] {
                                         return legacy.Verify(legacy_sig) == ScriptError::OK &&
                                                tap.Verify(full) == ScriptError::OK;
                                     }),
              test::CappedRun::Passed);
}

}  // namespace
