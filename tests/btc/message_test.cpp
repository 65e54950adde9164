/*
 * Checks message signatures built on BIP-322's pair of virtual transactions: to_spend commits to
 * the message and the address script, and to_sign spends its output. The helpers build and sign
 * to_sign, encode it as text, and pass it through Check, which decodes and verifies it as a caller
 * would. Around this path stand checks of the error kinds and texts, of the recognition of
 * signature forms, and of the refusal to run costly legacy scripts. A differential run compares
 * the direct verification paths with the script interpreter on altered spends.
 */
#include "velqor/btc/message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "tests/support/direct_vs_interpreter.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/sighash.h"
#include "velqor/platform/sha256.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::AsBytes;

constexpr std::string_view kKey = "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k";
constexpr std::uint8_t OP_CHECKSIG = 0xac;
constexpr std::uint8_t OP_CHECKMULTISIG = 0xae;

// Each outcome's kind: BIP-322's invalid and inconclusive, and the rest.
TEST(MessageCore, MessageError_EachOutcome_HasItsKindAndAText) {
    using enum MessageOutcome;
    struct Case {
        MessageOutcome outcome;
        ErrorKind kind;
    };
    const Case cases[] = {
        {ClassicNoKey, ErrorKind::Invalid},
        {ClassicOtherKey, ErrorKind::Invalid},
        {Invalid, ErrorKind::Invalid},
        {NotTheAddress, ErrorKind::Invalid},
        {HighS, ErrorKind::Invalid},
        {NotSighashAll, ErrorKind::Invalid},
        {SimpleNotNative, ErrorKind::Invalid},
        {Outputs, ErrorKind::Invalid},
        {NotForMessage, ErrorKind::Invalid},
        {ScriptSigNotPushes, ErrorKind::Invalid},
        {PsbtMessage, ErrorKind::Invalid},
        {PsbtNoFunds, ErrorKind::Invalid},
        {ScriptFails, ErrorKind::Invalid},
        {UpgradableVersion, ErrorKind::Inconclusive},
        {ScriptUpgradable, ErrorKind::Inconclusive},
        {MoreInputs, ErrorKind::Inconclusive},
        {NotDer, ErrorKind::Malformed},
        {EmptyWitness, ErrorKind::Malformed},
        {CompactTaproot, ErrorKind::Unsupported},
        {SignSimpleNotNative, ErrorKind::Unsupported},
        {SignProofOfFunds, ErrorKind::Unsupported},
    };
    // The detail "7" is a filler that each outcome accepts; the two exact texts after the loop
    // show that the detail ends the message.
    for (const auto& c : cases) {
        const Error e = MessageError(c.outcome, "7");
        EXPECT_EQ(e.kind(), c.kind) << e.message();
        EXPECT_FALSE(e.message().empty());
    }
    EXPECT_EQ(MessageError(ClassicOtherKey, "1abc").message(), "BAD signature for 1abc");
    EXPECT_EQ(MessageError(NotSighashAll, "3").message(),
              "Invalid signature: hash type other than SIGHASH_ALL 3");
}

std::string AddressTypeNameForTest(ScriptType t) {
    return std::to_string(static_cast<int>(t));
}

// Members are initialized in the order of their declaration, and pub is computed from key, so key
// has to come first. The decoded key is used without a check, so kKey must be a valid WIF key.
struct Signer {
    Result<WifKey> key = DecodeWifKey(kKey);
    Bytes pub = *PublicFromPrivate(key->Key, true);
};

// Builds a direct push, where the length byte is itself the opcode, so data must be 1 to 75 bytes
// long. A compressed key of 33 bytes becomes 0x21 and the key; a length of 76 would read as
// OP_PUSHDATA1 instead.
Bytes Push(std::span<const std::uint8_t> data) {
    Bytes out{static_cast<std::uint8_t>(data.size())};
    out.resize(1 + data.size());
    std::copy(data.begin(), data.end(), out.begin() + 1);
    return out;
}

Hash256 Sha256(std::span<const std::uint8_t> b) {
    return platform::Sha256::Digest(b);
}

// A full signature of message for the witness script, spent by a P2WSH or,
// nested, by a P2SH-P2WSH address: its one signature by the signer's key.
struct ScriptSpend {
    Address address;
    std::string signature;
};

ScriptSpend SignWitnessScript(const Signer& s, std::string_view message, const Bytes& script,
                              bool nested) {
    const Hash256 h = Sha256(script);
    const Bytes program = P2wshScript(h);
    Address a;
    if (nested) {
        // The nested address hashes the witness program, not the witness script. The verifier gets
        // from the P2SH hash to the program in the scriptSig, and from there to the script in the
        // witness.
        const Hash160Bytes sh = KeyHash(program);
        a = {ScriptType::P2SH, Network::Main, Bytes(sh.begin(), sh.end())};
    } else {
        a = {ScriptType::P2WSH, Network::Main, Bytes(h.begin(), h.end())};
    }
    const Transaction to_spend = ToSpend(AsBytes(message), a.ScriptPubKey());
    // A nested spend reveals its 34-byte program through a scriptSig of exactly one push, while a
    // native witness spend must leave the scriptSig empty.
    Transaction to_sign = ToSign(to_spend, nested ? Push(program) : Bytes{}, {});
    // The segwit v0 digest commits to the spent amount, which is 0 for to_spend's output, and to
    // the witness script rather than to the program that holds its hash.
    const auto sighash = SegwitV0Sighash(to_sign, 0, script, 0, SIGHASH_ALL);
    Signature sig;
    sig.Signature = *EcdsaSignDeterministic(s.key->Key, *sighash);
    sig.HashType = SIGHASH_ALL;
    // The witness can be filled in after signing because the digest does not cover it. The script
    // has to be the last item: it is taken off and hashed against the program, and the items
    // before it become the stack.
    to_sign.inputs[0].witness = {sig.Bytes(), script};
    return {a, EncodeFull(to_sign, true)};
}

// The address type is handed to the decoder as well, and a decoding error is returned unchanged,
// so callers see failures of both stages in one result.
Result<MessageVerdict> Check(std::string_view message, const ScriptSpend& spend) {
    const auto decoded = DecodeSignature(spend.signature, spend.address.type);
    if (!decoded) return decoded.error();
    return VerifyDecoded(AsBytes(message), *decoded, spend.address, "");
}

TEST(MessageCore, WitnessScriptOfASingleKey_VerifiesNativeAndNested) {
    const Signer s;
    Bytes script = Push(s.pub);
    script.push_back(OP_CHECKSIG);
    for (const bool nested : {false, true}) {
        const ScriptSpend spend = SignWitnessScript(s, "script", script, nested);
        const auto ok = Check("script", spend);
        ASSERT_TRUE(ok) << ok.error().message();
        EXPECT_EQ(ok->type, nested ? ScriptType::P2SH : ScriptType::P2WSH);
        EXPECT_EQ(ok->form, SignatureForm::Full);
        // Another message gives a to_spend with another txid, so the input signed for "script" no
        // longer spends it.
        const auto other = Check("other", spend);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind(), ErrorKind::Invalid);
    }
}

// Scripts other than a single key's run on the interpreter: a 1-of-1
// multisig as witness script (native and nested) and as legacy redeem script.
TEST(MessageCore, OtherScripts_RunOnTheInterpreter) {
    const Signer s;
    // 1-of-1 multisig: OP_1 <key> OP_1 OP_CHECKMULTISIG.
    Bytes multisig{0x51};
    // The finished script is 37 bytes: OP_1, a push of 34 bytes in all, OP_1 and the check. That
    // is short enough for Push to wrap it as a redeem script further down.
    const Bytes key_push = Push(s.pub);
    multisig.insert(multisig.end(), key_push.begin(), key_push.end());
    multisig.push_back(0x51);
    multisig.push_back(OP_CHECKMULTISIG);
    for (const bool nested : {false, true}) {
        ScriptSpend spend = SignWitnessScript(s, "m", multisig, nested);
        // Without CHECKMULTISIG's extra item the script cannot run.
        const auto short_stack = Check("m", spend);
        ASSERT_FALSE(short_stack);
        EXPECT_EQ(short_stack.error().message(),
                  "Invalid signature: the script fails: INVALID_STACK_OPERATION (Operation not "
                  "valid with the current stack size)");
        // DecodeFull takes the text without its three-character form prefix, and EncodeFull puts
        // the prefix back after the change.
        auto tx = DecodeFull(spend.signature.substr(3));
        // CHECKMULTISIG takes one item more than its counts, keys and signatures, and that item
        // must be empty. It goes to the front, the bottom of the stack, below the signature. The
        // signature stays good since the digest leaves out the witness.
        tx->inputs[0].witness.insert(tx->inputs[0].witness.begin(), Bytes{});
        spend.signature = EncodeFull(*tx, true);
        const auto ok = Check("m", spend);
        ASSERT_TRUE(ok) << ok.error().message();
        EXPECT_EQ(ok->type, nested ? ScriptType::P2SH : ScriptType::P2WSH);
        const auto other = Check("other", spend);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind(), ErrorKind::Invalid);
    }
    // A legacy redeem script: the scriptSig pushes it after its arguments.
    const Hash160Bytes sh = KeyHash(multisig);
    const Address p2sh{ScriptType::P2SH, Network::Main, Bytes(sh.begin(), sh.end())};
    const Transaction to_spend = ToSpend(AsBytes("m"), p2sh.ScriptPubKey());
    Transaction to_sign = ToSign(to_spend, {}, {});
    // The legacy digest puts the redeem script in the place of the input's scriptSig, so it can be
    // taken while the scriptSig is still empty. The transaction is then built again with the real
    // one.
    const auto sighash = LegacySighash(to_sign, 0, multisig, SIGHASH_ALL);
    Signature sig;
    sig.Signature = *EcdsaSignDeterministic(s.key->Key, *sighash);
    sig.HashType = SIGHASH_ALL;
    const Bytes redeem = Push(multisig);
    // OP_0 pushes the empty extra item of CHECKMULTISIG, so it comes before the signature and the
    // redeem script.
    Bytes script_sig{0x00};
    const Bytes sig_push = Push(sig.Bytes());
    script_sig.insert(script_sig.end(), sig_push.begin(), sig_push.end());
    script_sig.insert(script_sig.end(), redeem.begin(), redeem.end());
    const auto ok = Check("m", {p2sh, EncodeFull(ToSign(to_spend, script_sig, {}), true)});
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->type, ScriptType::P2SH);
    // Without the signature the script runs and ends false.
    Bytes unsigned_sig{0x00, 0x00};
    unsigned_sig.insert(unsigned_sig.end(), redeem.begin(), redeem.end());
    const auto got = Check("m", {p2sh, EncodeFull(ToSign(to_spend, unsigned_sig, {}), true)});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "Invalid signature: the script fails: EVAL_FALSE (Script evaluated without error "
              "but finished with a false/empty top stack element)");
    // A scriptSig with anything but minimal pushes.
    Bytes padded{0x4c, 0x01, 0x07};  // OP_PUSHDATA1 of one byte
    padded.insert(padded.end(), redeem.begin(), redeem.end());
    const auto not_minimal = Check("m", {p2sh, EncodeFull(ToSign(to_spend, padded, {}), true)});
    ASSERT_FALSE(not_minimal);
    EXPECT_EQ(not_minimal.error().message(),
              "Invalid signature: the scriptSig is not minimal data pushes");
}

// The direct paths of the single-key types and the interpreter agree on
// every spend: valid, invalid or inconclusive. Each type's signed spend,
// then thousands of changes of it drawn from a fixed seed (the fuzz target
// message_spend draws them from its input).
TEST(MessageCore, DirectPathsAndTheInterpreter_AgreeOnEverySpend) {
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    const auto draw = [&seed] {
        // A linear congruential step modulo 2^64. The low bits of such a generator repeat after
        // short periods, so the top byte is the one used.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint8_t>(seed >> 56);
    };
    int valid = 0, judged = 0;
    for (const test::SignedSpend& s : test::SignedSpends("differential")) {
        const test::Verdicts signed_as_is = test::JudgeBoth(s, s.to_sign);
        EXPECT_EQ(signed_as_is.direct, ScriptVerdict::Valid);
        EXPECT_EQ(signed_as_is.interpreter, ScriptVerdict::Valid);
        for (int i = 0; i < 2000; ++i) {
            // Between 1 and 12 bytes of changes: a draw of 25 leaves 1 after the remainder and
            // gives 2 bytes.
            Bytes changes(1 + draw() % 12);
            for (auto& b : changes) b = draw();
            // Each round starts from the signed transaction again, so changes do not pile up and a
            // failure shows the effect of one set of bytes.
            Transaction tx = s.to_sign;
            test::Mutate(tx, changes);
            const test::Verdicts v = test::JudgeBoth(s, tx);
            if (v.skip) continue;
            ASSERT_EQ(v.direct, v.interpreter)
                << AddressTypeNameForTest(s.address.type) << ": " << EncodeFull(tx);
            ++judged;
            if (v.direct == ScriptVerdict::Valid) ++valid;
        }
    }
    // Skipped rounds do not count as judged, so this floor fails the test if skipping leaves too
    // few real comparisons.
    EXPECT_GT(judged, 9000);
    // Some changes keep a spend valid (the version, a lock time).
    EXPECT_GT(valid, 100);
}

TEST(MessageCore, DecodeSignature_PrefixNamesTheForm) {
    const Witness w{{1}, {2}};
    struct Case {
        std::string text;
        SignatureForm form;
        bool prefixed;
    };
    // The same witness goes into the simple and the full texts, so the unprefixed ones can be told
    // apart only by how their bytes decode.
    const Transaction tx = ToSign(ToSpend(AsBytes(""), Bytes{0x51}), {}, w);
    const Case cases[] = {
        {EncodeSimple(w, true), SignatureForm::Simple, true},
        {EncodeSimple(w), SignatureForm::Simple, false},
        {EncodeFull(tx, true), SignatureForm::Full, true},
        {EncodeFull(tx), SignatureForm::Full, false},
    };
    for (const auto& c : cases) {
        const auto got = DecodeSignature(c.text, ScriptType::P2WPKH);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message();
        EXPECT_EQ(got->form, c.form) << c.text;
        EXPECT_EQ(got->prefixed, c.prefixed) << c.text;
    }
}

}  // namespace

namespace {

// A full signature for a script hash whose redeem script could run 2,000
// legacy checks over a transaction of 200 kB (400 MB of hashing) is not
// run: the answer is inconclusive, before any signature is checked.
TEST(MessageCore, FullSignatureOfCostlyLegacyChecks_IsInconclusiveBeforeItRuns) {
    // With no key count before it, a multisig check counts as 20, so 100 of these opcodes make
    // 2,000 checks.
    const Bytes redeem(100, OP_CHECKMULTISIG);
    const Hash160Bytes hash = KeyHash(redeem);
    Address address;
    address.type = ScriptType::P2SH;
    address.program.assign(hash.begin(), hash.end());
    Bytes script_sig;
    // Each round adds 503 bytes: the opcode, the length 500 in little-endian order as 0xf4 0x01,
    // and the data. The 400 rounds come to 201,200 bytes.
    for (int i = 0; i < 400; ++i) {
        script_sig.push_back(OP_PUSHDATA2);
        script_sig.push_back(500 & 0xff);
        script_sig.push_back(500 >> 8);
        script_sig.insert(script_sig.end(), 500, 0x01);
    }
    script_sig.push_back(static_cast<std::uint8_t>(redeem.size()));
    script_sig.insert(script_sig.end(), redeem.begin(), redeem.end());
    const Transaction to_spend = ToSpend(AsBytes("m"), address.ScriptPubKey());
    const Transaction to_sign = ToSign(to_spend, script_sig, {});
    const auto decoded = DecodeSignature(EncodeFull(to_sign, true), ScriptType::P2SH);
    ASSERT_TRUE(decoded) << decoded.error().message();
    const auto verdict = VerifyDecoded(AsBytes("m"), *decoded, address, "");
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().kind(), ErrorKind::Inconclusive);
    EXPECT_TRUE(verdict.error().message().starts_with(
        "Inconclusive signature: its legacy signature checks could hash "))
        << verdict.error().message();
}

}  // namespace
