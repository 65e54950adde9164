/*
 * Signs messages for script addresses and checks the results by verifying them again. Multisig,
 * one-leaf Taproot and time-lock scripts are built from the same three keys, turned into an
 * address, signed with the keys at hand and passed to VerifyMessage. The multisig and Taproot
 * tests also verify a changed message, which has to fail as Invalid. Refusals are compared by
 * their full text, so a change of wording in the library shows up here. The time-lock cases sign
 * the same script without and with the needed options, so that the options alone make the
 * difference.
 */
#include "velqor/btc/script_sign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/script_asm.h"
#include "velqor/platform/hex.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/velqor.h"

namespace {

using namespace velqor;
using velqor::test::AsBytes;

// Tests pick these by index and rely on their order: the Taproot script is locked to key 0 with
// key 1 as internal key, and the time-lock script puts key 1 in its IF branch and key 0 in its
// ELSE branch.
const std::vector<std::string> kKeys = {
    "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k",
    "KySmn2yeCukjHXnSu3M6vX7tNok4weu1FKbNEuVvm2b3ZidKhB4L",
    "L2yn1ozY4azVxNzF2TLzGhmWQXnR2hoCZG5hCppQ4oxLtnq2CpM7",
};

// Keys come out in the order of kKeys and in compressed form, 33 bytes each, which the 34-byte
// steps of the layout checks depend on. The results are dereferenced unchecked, so each entry of
// kKeys has to decode.
std::vector<Bytes> PublicKeys() {
    std::vector<Bytes> out;
    for (const std::string& k : kKeys) {
        const auto key = btc::DecodeWifKey(k);
        out.push_back(*btc::PublicFromPrivate(key->Key, true));
    }
    return out;
}

TEST(ScriptSign, MultisigScript_SortedOrAsGiven) {
    const std::vector<Bytes> keys = PublicKeys();
    const auto given = MultisigScript(2, keys, false);
    const auto sorted = MultisigScript(2, keys, true);
    ASSERT_TRUE(given);
    ASSERT_TRUE(sorted);
    // 105 bytes: one for OP_2, three times a length byte plus a 33-byte key, one for OP_3 and one
    // for OP_CHECKMULTISIG.
    EXPECT_EQ(given->size(), 3 + 3 * 34u);
    EXPECT_EQ(given->front(), 0x52);
    EXPECT_EQ((*given)[given->size() - 2], 0x53);
    EXPECT_EQ(given->back(), 0xae);
    // The same keys, in the order of their bytes, whatever order they came in.
    std::vector<std::string> in_script;
    for (std::size_t i = 0; i < 3; ++i) {
        // Skips OP_2 and the first length byte, so the keys start at 2, 36 and 70. Hex text of
        // equal length sorts the same way as the bytes it stands for.
        in_script.push_back(platform::HexEncode(std::span(*sorted).subspan(2 + 34 * i, 33)));
    }
    EXPECT_TRUE(std::is_sorted(in_script.begin(), in_script.end()));
    // The same three keys rotated: sorting hides the change, while the unsorted script keeps the
    // caller's order and so has another address.
    EXPECT_EQ(*sorted, *MultisigScript(2, {keys[2], keys[0], keys[1]}, true));
    EXPECT_NE(*given, *MultisigScript(2, {keys[2], keys[0], keys[1]}, false));

    const auto too_many = MultisigScript(4, keys, true);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(),
              "Unsupported multisig script: 4 of 3 keys (1 <= k <= n <= 16)");
    // The threshold is in range here, so the refusal comes from the key, which is two bytes long.
    const auto bad = MultisigScript(1, {Bytes{0x02, 1}}, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Malformed);
}

// A 2-of-3 in every wrapping and format it has, with two or three keys at
// hand: the signature verifies for its address and no other message.
TEST(ScriptSign, TwoOfThree_EveryWrapping_Verifies) {
    const Bytes script = *MultisigScript(2, PublicKeys(), true);
    struct Case {
        ScriptWrapping wrapping;
        SignatureFormat format;
        AddressType type;
    };
    // P2SH and P2SH_P2WSH both verify as type P2SH, because the address holds only a script hash.
    // The simple format is paired with native P2WSH alone; the refusal test below covers it with
    // P2SH.
    const Case cases[] = {
        {ScriptWrapping::P2WSH, SignatureFormat::Bip322Simple, AddressType::P2WSH},
        {ScriptWrapping::P2WSH, SignatureFormat::Bip322Full, AddressType::P2WSH},
        {ScriptWrapping::P2SH, SignatureFormat::Bip322Full, AddressType::P2SH},
        {ScriptWrapping::P2SH_P2WSH, SignatureFormat::Bip322Full, AddressType::P2SH},
    };
    for (const Case& c : cases) {
        const std::string address = *AddressOfScript(script, c.wrapping, Network::Test);
        // With three keys at hand there is one more than the script asks for. CHECKMULTISIG takes
        // exactly two signatures here, so the signer has to stop at the threshold.
        for (const std::size_t at_hand : {2u, 3u}) {
            const std::vector<std::string> keys(kKeys.begin(), kKeys.begin() + at_hand);
            const auto sig = SignMessageAsScript("pay", keys, script, c.wrapping, c.format);
            ASSERT_TRUE(sig) << address << ": " << sig.error().message();
            const auto check = VerifyMessage("pay", *sig, address);
            ASSERT_TRUE(check) << address << ": " << check.error().message();
            EXPECT_EQ(check->type, c.type);
            EXPECT_EQ(check->format, c.format);
            const auto other = VerifyMessage("pay!", *sig, address);
            ASSERT_FALSE(other);
            EXPECT_EQ(other.error().kind(), ErrorKind::Invalid);
        }
    }
}

TEST(ScriptSign, Refusals_HaveTheirTexts) {
    const Bytes script = *MultisigScript(2, PublicKeys(), true);
    struct Case {
        std::vector<std::string> keys;
        ScriptWrapping wrapping;
        SignatureFormat format;
        std::string error;
    };
    // The first row has one good key for a threshold of two. The format rows pass all three keys,
    // so that a lack of keys cannot be what is reported. The last row takes its text from
    // SignMessage, which ties both signing functions to the same message for an unreadable key.
    const Case cases[] = {
        {{kKeys[0]},
         ScriptWrapping::P2WSH,
         SignatureFormat::Bip322Full,
         "Not enough keys for the script: 1 of the 2 the script needs"},
        {kKeys, ScriptWrapping::P2SH, SignatureFormat::Bip322Simple,
         "Unsupported signature format: the simple format is for native SegWit addresses "
         "(P2WPKH, P2WSH, P2TR); sign this address in full"},
        {kKeys, ScriptWrapping::P2WSH, SignatureFormat::Compact,
         "Unsupported signature format: a script address has no compact signature"},
        {kKeys, ScriptWrapping::P2WSH, SignatureFormat::Bip322ProofOfFunds,
         "Unsupported signature format: BIP-322 proof of funds (pof)"},
        {{"bad"},
         ScriptWrapping::P2WSH,
         SignatureFormat::Bip322Full,
         SignMessage("m", "bad").error().message()},
    };
    for (const Case& c : cases) {
        const auto sig = SignMessageAsScript("m", c.keys, script, c.wrapping, c.format);
        ASSERT_FALSE(sig) << c.error;
        EXPECT_EQ(sig.error().message(), c.error);
    }
    // A script beyond the consensus size is refused before any key signs.
    Bytes huge = script;
    // Pads in front up to 10,001 bytes, one over the limit of 10,000. With the 105-byte multisig
    // that is 9,896 fillers. They do nothing when run, so the size is the only thing wrong with
    // the script.
    huge.insert(huge.begin(), 10'001 - script.size(), 0x61);  // OP_NOP
    const auto too_large =
        SignMessageAsScript("m", kKeys, huge, ScriptWrapping::P2WSH, SignatureFormat::Bip322Full);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message(),
              "The keys at hand do not satisfy the script: SCRIPT_SIZE (Script is too big)");
}

// A one-leaf Taproot script path: <key> CHECKSIG under another internal key
// signs simple and full, each verifying for its address only; a key outside
// the script, a malformed internal key, the compact form and an unmet lock
// time are refused with their texts.
TEST(ScriptSign, Tapscript_SignsAndRefuses) {
    const auto key0 = btc::DecodeWifKey(kKeys[0]);
    const auto key1 = btc::DecodeWifKey(kKeys[1]);
    const auto x0 = secp256k1::XOnlyPublicKey(key0->Key);
    const auto x1 = secp256k1::XOnlyPublicKey(key1->Key);
    // PushOf puts the length byte before the 32-byte key, so the script is 34 bytes with its
    // CHECKSIG. Tapscript keys are x-only; the 33-byte form used in the multisig tests would not
    // do.
    Bytes script = btc::PushOf(*x0);
    script.push_back(0xac);  // OP_CHECKSIG
    const Bytes internal(x1->begin(), x1->end());
    const std::string address = *AddressOfTapscript(internal, script, Network::Main);
    EXPECT_TRUE(address.starts_with("bc1p")) << address;
    for (const SignatureFormat format :
         {SignatureFormat::Bip322Simple, SignatureFormat::Bip322Full}) {
        // All three keys are passed, the internal key's among them, yet the signature has to come
        // from key 0, the one the script names.
        const auto sig = SignMessageAsTapscript("pay", kKeys, internal, script, format);
        ASSERT_TRUE(sig) << sig.error().message();
        const auto check = VerifyMessage("pay", *sig, address);
        ASSERT_TRUE(check) << check.error().message();
        EXPECT_EQ(check->type, AddressType::P2TR);
        EXPECT_EQ(check->format, format);
        const auto other = VerifyMessage("pay!", *sig, address);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind(), ErrorKind::Invalid);
    }

    // CHECKLOCKTIMEVERIFY leaves its operand on the stack, so DROP has to clear the 500 before the
    // key and CHECKSIG run.
    Bytes locked = test::AssembleScript("500 CHECKLOCKTIMEVERIFY DROP");
    locked.insert(locked.end(), script.begin(), script.end());
    struct Case {
        std::vector<std::string> keys;
        Bytes internal_key;
        Bytes script;
        SignatureFormat format;
        std::string error;
    };
    // The first row holds the secret of the internal key but not the script's key, and is still
    // refused: the signer does not turn to the key path. In the second the internal key is 31
    // bytes, one short. The last has the keys it needs and fails only because no lock time is
    // given.
    const Case cases[] = {
        {{kKeys[1], kKeys[2]},
         internal,
         script,
         SignatureFormat::Bip322Full,
         "Not enough keys for the script: none of the script's keys"},
        {kKeys, Bytes(31, 2), script, SignatureFormat::Bip322Full,
         "Internal key is not an x-only public key"},
        {kKeys, internal, script, SignatureFormat::Compact,
         "Unsupported signature format: a script address has no compact signature"},
        {kKeys, internal, locked, SignatureFormat::Bip322Full,
         "The keys at hand do not satisfy the script: UNSATISFIED_LOCKTIME (Locktime "
         "requirement not satisfied)"},
    };
    for (const Case& c : cases) {
        const auto sig = SignMessageAsTapscript("m", c.keys, c.internal_key, c.script, c.format);
        ASSERT_FALSE(sig) << c.error;
        EXPECT_EQ(sig.error().message(), c.error);
    }
    // A 32-byte internal key that is no point's x (p itself) is refused too.
    const auto off_curve =
        SignMessageAsTapscript("m", kKeys, Bytes(32, 0xff), script, SignatureFormat::Bip322Full);
    // The length is right this time, so the refusal rests on the value: 32 bytes of 0xff make a
    // number above the field prime.
    ASSERT_FALSE(off_curve);
    EXPECT_EQ(off_curve.error().kind(), ErrorKind::Malformed);
    EXPECT_EQ(off_curve.error().message(), "Internal key is not an x-only public key");
    SignOptions options;
    // Equal to the script's operand, which is enough. Both numbers are below 500,000,000 and so
    // count as block heights; a height and a time would not compare.
    options.lock_time = 500;
    EXPECT_TRUE(
        SignMessageAsTapscript("m", kKeys, internal, locked, SignatureFormat::Bip322Full, options));
}

// A time-lock script: signed in its IF's other branch, it needs the sequence
// it names (with version 2); without it no stack satisfies it.
TEST(ScriptSign, TimeLockScript_NeedsItsSequence) {
    const std::vector<Bytes> pubs = PublicKeys();
    // The finished script reads IF key 1 ELSE 144 CHECKSEQUENCEVERIFY DROP key 0 ENDIF CHECKSIG.
    // Each branch leaves one key on the stack, and the CHECKSIG after ENDIF serves both.
    Bytes script{0x63};  // OP_IF
    const Bytes first = btc::PushOf(pubs[1]);
    script.insert(script.end(), first.begin(), first.end());
    const Bytes lock = test::AssembleScript("ELSE 144 CHECKSEQUENCEVERIFY DROP");
    script.insert(script.end(), lock.begin(), lock.end());
    const Bytes second = btc::PushOf(pubs[0]);
    script.insert(script.end(), second.begin(), second.end());
    script.push_back(0x68);  // OP_ENDIF
    script.push_back(0xac);  // OP_CHECKSIG
    const std::string address = *AddressOfScript(script, ScriptWrapping::P2WSH, Network::Main);
    // Key 0 stands only in the ELSE branch, so the signer has to choose that branch and cannot get
    // round the lock through the other.
    const std::vector<std::string> keys{kKeys[0]};
    const auto refused =
        SignMessageAsScript("m", keys, script, ScriptWrapping::P2WSH, SignatureFormat::Bip322Full);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "The keys at hand do not satisfy the script: UNSATISFIED_LOCKTIME (Locktime "
              "requirement not satisfied)");
    SignOptions options;
    // CHECKSEQUENCEVERIFY fails for transactions below version 2, whatever their sequence, so both
    // options are needed. A sequence of 144 just meets the 144 blocks the script demands.
    options.version = 2;
    options.sequence = 144;
    const auto sig = SignMessageAsScript("m", keys, script, ScriptWrapping::P2WSH,
                                         SignatureFormat::Bip322Full, options);
    ASSERT_TRUE(sig) << sig.error().message();
    const auto check = VerifyMessage("m", *sig, address);
    ASSERT_TRUE(check) << check.error().message();
    // The verifier hands back the sequence it found in the signature, and Describe reports it as
    // the age at which the signature is valid.
    EXPECT_EQ(check->sequence, 144u);
    EXPECT_EQ(Describe(*check), "P2WSH, BIP-322 full, valid at time 0 and age 144");
}

}  // namespace
