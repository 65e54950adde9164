#include "velqor/btc/bip322_script.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/script_asm.h"
#include "velqor/btc/bip322.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/key.h"
#include "velqor/btc/script.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/sha256.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::AssembleScript;

// A P2WSH spend of the witness script by the stack, in a to_sign with the
// given fields.
struct WitnessScriptSpend {
    Transaction to_spend;
    Transaction to_sign;

    WitnessScriptSpend(const Bytes& script, Witness stack, const ToSignFields& fields = {}) {
        const Hash256 h = platform::Sha256::Digest(script);
        to_spend = ToSpend(test::AsBytes("m"), P2wshScript(h));
        stack.push_back(script);
        to_sign = ToSign(to_spend, {}, std::move(stack), fields);
    }
    Bip322InputCheck Check() const { return CheckBip322Input(to_sign, 0, to_spend.outputs); }
};

Bytes SignatureOf(const WitnessScriptSpend& s, const Bytes& script, std::uint8_t hash_type) {
    const auto key = DecodeWifKey("L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k");
    const auto h = SegwitV0Sighash(s.to_sign, 0, script, 0, hash_type);
    Signature sig;
    sig.Signature = *EcdsaSignDeterministic(key->Key, *h);
    sig.HashType = hash_type;
    return sig.Bytes();
}

// Each rule by the verdict its failure gives: the required ones invalid, the
// upgradable ones inconclusive only where the spend passes without them.
TEST(Bip322Script, Rules_GiveTheirVerdicts) {
    using enum ScriptVerdict;
    struct Case {
        std::string script;
        Witness stack;
        ToSignFields fields;
        ScriptVerdict verdict;
        ScriptError error;
    };
    const Case cases[] = {
        {"1", {}, {}, Valid, ScriptError::OK},
        {"NOP10 1", {}, {}, Inconclusive, ScriptError::DISCOURAGE_UPGRADABLE_NOPS},
        // Refused by a required rule as well: invalid.
        {"NOP10 0", {}, {}, Invalid, ScriptError::EVAL_FALSE},
        {"CODESEPARATOR 1", {}, {}, Invalid, ScriptError::OP_CODESEPARATOR},
        {"IF 1 ELSE 1 ENDIF", {{2}}, {}, Invalid, ScriptError::MINIMALIF},
        {"1 1", {}, {}, Invalid, ScriptError::CLEANSTACK},
        // Time locks against to_sign's lock time and its input's sequence.
        {"500 CHECKLOCKTIMEVERIFY DROP 1", {}, {0, 500, 0}, Valid, ScriptError::OK},
        {"500 CHECKLOCKTIMEVERIFY DROP 1",
         {},
         {0, 499, 0},
         Invalid,
         ScriptError::UNSATISFIED_LOCKTIME},
        {"16 CHECKSEQUENCEVERIFY DROP 1", {}, {2, 0, 16}, Valid, ScriptError::OK},
        {"16 CHECKSEQUENCEVERIFY DROP 1",
         {},
         {2, 0, 15},
         Invalid,
         ScriptError::UNSATISFIED_LOCKTIME},
        {"16 CHECKSEQUENCEVERIFY DROP 1",
         {},
         {0, 0, 16},
         Invalid,
         ScriptError::UNSATISFIED_LOCKTIME},
    };
    for (const Case& c : cases) {
        const Bip322InputCheck got =
            WitnessScriptSpend(AssembleScript(c.script), c.stack, c.fields).Check();
        EXPECT_EQ(got.verdict, c.verdict) << c.script;
        EXPECT_EQ(got.error, c.error) << c.script << ": " << DescribeScriptError(got.error).name;
    }
}

// A valid signature of another hash type than SIGHASH_ALL is refused.
TEST(Bip322Script, SignatureHashTypeOtherThanAll_IsInvalid) {
    const auto key = DecodeWifKey("L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k");
    const Bytes pub = *PublicFromPrivate(key->Key, true);
    Bytes script = PushOf(pub);
    script.push_back(0xac);  // OP_CHECKSIG
    for (const std::uint8_t t : {SIGHASH_ALL, SIGHASH_NONE, std::uint8_t(SIGHASH_ALL | 0x80)}) {
        WitnessScriptSpend s(script, {{}});
        s.to_sign.inputs[0].witness[0] = SignatureOf(s, script, t);
        const Bip322InputCheck got = s.Check();
        EXPECT_EQ(got.verdict, t == SIGHASH_ALL ? ScriptVerdict::Valid : ScriptVerdict::Invalid);
        EXPECT_EQ(got.error, t == SIGHASH_ALL ? ScriptError::OK : ScriptError::SIG_HASHTYPE);
    }
}

// A witness program of a version reserved for upgrades (a proof of funds may
// spend one) is inconclusive.
TEST(Bip322Script, UpgradableWitnessVersion_IsInconclusive) {
    Bytes program{0x52, 32};
    program.resize(34, 7);
    Transaction to_spend = ToSpend(test::AsBytes("m"), program);
    const Transaction to_sign = ToSign(to_spend, {}, {{1}});
    const Bip322InputCheck got = CheckBip322Input(to_sign, 0, to_spend.outputs);
    EXPECT_EQ(got.verdict, ScriptVerdict::Inconclusive);
    EXPECT_EQ(got.error, ScriptError::DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM);
    EXPECT_EQ(CheckBip322Input(to_sign, 1, to_spend.outputs).verdict, ScriptVerdict::Invalid);
}

}  // namespace
