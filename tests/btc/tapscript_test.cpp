// Tapscript through the interpreter on spends made here: signatures under
// every rule BIP-342 adds (CHECKSIGADD, the signature budget, OP_SUCCESSx,
// minimal IF, keys of unknown types, the annex and OP_CODESEPARATOR in the
// signature hash), which the published script rows do not reach.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/script_asm.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/schnorr.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::AssembleScript;
using velqor::test::FromHex;

constexpr const char* kInternalKey =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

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
        const Bytes internal = FromHex(kInternalKey);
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

TEST(Tapscript, CheckSigAndCheckSigAdd_KOfN) {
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

TEST(Tapscript, AnnexAndCodeSeparatorAreSigned) {
    TapSpend s(AssembleScript("CODESEPARATOR 0x20" + Hex(XOnly(1)) + " CHECKSIG"));
    // The separator is opcode 0 of the script.
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0)}), ScriptError::OK);
    EXPECT_EQ(s.Verify({s.Sign(1)}), ScriptError::SCHNORR_SIG);
    const Bytes annex = {0x50, 0x01, 0x02};
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0, &annex)}, &annex), ScriptError::OK);
    EXPECT_EQ(s.Verify({s.Sign(1, SIGHASH_DEFAULT, 0)}, &annex), ScriptError::SCHNORR_SIG);
}

TEST(Tapscript, RulesOfTheScriptPath) {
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
TEST(Tapscript, SignatureBudget) {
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

TEST(Tapscript, ControlBlockAndVersions) {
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
    const Bytes internal = FromHex(kInternalKey);
    const auto q = TaprootTweakPublicKey(internal, leaf);
    other.control[0] = static_cast<std::uint8_t>(0xc2 | (q->odd_y ? 1 : 0));
    other.spent[0].script_pubkey = {OP_1, 32};
    other.spent[0].script_pubkey.insert(other.spent[0].script_pubkey.end(), q->key.begin(),
                                        q->key.end());
    EXPECT_EQ(other.Verify({}, nullptr, SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT),
              ScriptError::OK);
    EXPECT_EQ(other.Verify({}), ScriptError::DISCOURAGE_UPGRADABLE_TAPROOT_VERSION);
}

}  // namespace
