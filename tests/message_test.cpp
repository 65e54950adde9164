#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "velqor/btc/addr.h"
#include "velqor/btc/bip322.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/key.h"
#include "velqor/btc/script.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/velqor.h"

namespace {

using namespace velqor;
using velqor::test::AsBytes;
using velqor::test::FromHex;
using velqor::test::Json;

// Compressed keys on both networks (the second is BIP-49's example), and the
// uncompressed key of secret 1.
constexpr std::string_view kMainKey = "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k";
constexpr std::string_view kTestKey = "cULrpoZGXiuC19Uhvykx7NugygA3k86b3hmdCeyvHYQZSxojGyXJ";
constexpr std::string_view kOtherKey = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";
constexpr std::string_view kUncompressedKey = "5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf";

constexpr AddressType kTypes[] = {AddressType::P2PKH, AddressType::P2SH_P2WPKH, AddressType::P2WPKH,
                                  AddressType::P2TR};
constexpr SignatureFormat kFormats[] = {SignatureFormat::Compact, SignatureFormat::Bip322Simple,
                                        SignatureFormat::Bip322Full,
                                        SignatureFormat::Bip322ProofOfFunds};

// The pairs SignMessageAs signs: no compact Taproot signature, simple for
// native SegWit (and, unprefixed, the pre-2.0 P2SH-P2WPKH form), no proofs of
// funds yet.
bool Supported(AddressType t, SignatureFormat f, bool prefixed) {
    switch (f) {
        case SignatureFormat::Compact:
            return t != AddressType::P2TR;
        case SignatureFormat::Bip322Simple:
            return t == AddressType::P2WPKH || t == AddressType::P2TR ||
                   (t == AddressType::P2SH_P2WPKH && !prefixed);
        case SignatureFormat::Bip322Full:
            return true;
        case SignatureFormat::Bip322ProofOfFunds:
            return false;
    }
    return false;
}

std::string Address(std::string_view wif, AddressType t) {
    const auto a = AddressOf(wif, t);
    EXPECT_TRUE(a) << a.error().message();
    return a ? *a : std::string();
}

std::string ErrorOf(const Result<MessageCheck>& r) {
    return r ? std::string("(verified)") : r.error().message();
}

// Base64 of the hex bytes.
std::string B64(std::string_view hex) {
    return platform::Base64Encode(FromHex(hex));
}

class MessageTest : public ::testing::Test {
protected:
    void TearDown() override { platform::RandomSource = nullptr; }
};

TEST_F(MessageTest, AddressOf_EachType_GivesTheKeysAddress) {
    const Json v = Json::Load("bip322.json");
    const std::string wif = v["private_key_wif"].Str();
    EXPECT_EQ(Address(wif, AddressType::P2PKH), "14vV3aCHBeStb5bkenkNHbe2YAFinYdXgc");
    EXPECT_EQ(Address(wif, AddressType::P2SH_P2WPKH), "37qyp7jQAzqb2rCBpMvVtLDuuzKAUCVnJb");
    EXPECT_EQ(Address(wif, AddressType::P2WPKH), "bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l");
    EXPECT_EQ(Address(wif, AddressType::P2TR),
              "bc1ppv609nr0vr25u07u95waq5lucwfm6tde4nydujnu8npg4q75mr5sxq8lt3");
    EXPECT_EQ(Address(kTestKey, AddressType::P2SH_P2WPKH), "2Mww8dCYPUpKHofjgcXcBCEGmniw9CoaiD2");
    EXPECT_EQ(Address(kTestKey, AddressType::P2WPKH), "tb1q8zt37uunpakpg8vh0tz06jnj0jz5jddn5mlts3");
    EXPECT_TRUE(Address(kTestKey, AddressType::P2TR).starts_with("tb1p"));
    EXPECT_EQ(Address(kUncompressedKey, AddressType::P2PKH), "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm");
}

TEST_F(MessageTest, AddressOf_UncompressedKeyForSegwitOrTaproot_IsAnError) {
    for (AddressType t : {AddressType::P2SH_P2WPKH, AddressType::P2WPKH, AddressType::P2TR}) {
        const auto a = AddressOf(kUncompressedKey, t);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(), "SegWit and Taproot addresses need a compressed key");
        const auto s = SignMessageAs("m", kUncompressedKey, t, SignatureFormat::Bip322Simple);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "SegWit and Taproot addresses need a compressed key");
    }
    const auto bad = AddressOf("not a key", AddressType::P2WPKH);
    ASSERT_FALSE(bad);
}

TEST_F(MessageTest, SignThenVerify_EveryTypeFormatPrefixAndNetwork_RoundTrips) {
    for (std::string_view wif : {kMainKey, kTestKey}) {
        for (AddressType t : kTypes) {
            for (SignatureFormat f : kFormats) {
                for (const bool prefixed : {true, false}) {
                    const std::string message = "velqor message";
                    const std::string where = std::string(AddressTypeName(t)) + " " +
                                              std::string(SignatureFormatName(f)) +
                                              (prefixed ? " prefixed" : " unprefixed");
                    const SignOptions options{.prefixed = prefixed};
                    const auto sig = SignMessageAs(message, wif, t, f, options);
                    if (!Supported(t, f, prefixed)) {
                        ASSERT_FALSE(sig) << where;
                        EXPECT_EQ(sig.error().kind(), ErrorKind::Unsupported) << where;
                        continue;
                    }
                    ASSERT_TRUE(sig) << where << ": " << sig.error().message();
                    if (f != SignatureFormat::Compact) {
                        const std::string_view prefix =
                            f == SignatureFormat::Bip322Simple ? "smp" : "ful";
                        EXPECT_EQ(sig->starts_with(prefix), prefixed) << where << ": " << *sig;
                    }
                    const std::string address = Address(wif, t);
                    const auto check = VerifyMessage(message, *sig, address);
                    ASSERT_TRUE(check)
                        << where << " " << address << ": " << check.error().message();
                    EXPECT_EQ(check->type, t) << where;
                    EXPECT_EQ(check->format, f) << where;
                    EXPECT_EQ(check->lock_time, 0u);
                    EXPECT_EQ(check->sequence, 0u);
                    // Another message, another key's address of the same type.
                    const auto changed = VerifyMessage(message + "!", *sig, address);
                    ASSERT_FALSE(changed) << where;
                    EXPECT_EQ(changed.error().kind(), ErrorKind::Invalid) << where;
                    EXPECT_FALSE(VerifyMessage(message, *sig, Address(kOtherKey, t))) << where;
                }
            }
        }
    }
}

TEST_F(MessageTest, SignMessageAs_FullWithVersionLockTimeAndSequence_IsValidAtTimeAndAge) {
    for (AddressType t : kTypes) {
        for (const std::uint32_t version : {0u, 2u}) {
            const SignOptions options{.version = version, .lock_time = 840000, .sequence = 144};
            const auto sig =
                SignMessageAs("later", kMainKey, t, SignatureFormat::Bip322Full, options);
            ASSERT_TRUE(sig) << sig.error().message();
            const auto check = VerifyMessage("later", *sig, Address(kMainKey, t));
            ASSERT_TRUE(check) << check.error().message();
            EXPECT_EQ(check->lock_time, 840000u);
            EXPECT_EQ(check->sequence, 144u);
            EXPECT_EQ(Describe(*check), std::string(AddressTypeName(t)) +
                                            ", BIP-322 full, valid at time 840000 and age 144");
        }
    }
    // Other versions are reserved for upgrades; the fields belong to the full format.
    struct Case {
        SignatureFormat format;
        SignOptions options;
        std::string_view error;
    };
    const Case cases[] = {
        {SignatureFormat::Bip322Full,
         {.version = 1},
         "Unsupported BIP-322 transaction version 1: 0 or 2"},
        {SignatureFormat::Bip322Simple,
         {.lock_time = 1},
         "Unsupported signature format: version, lock time and sequence are set in the full "
         "format only"},
        {SignatureFormat::Compact,
         {.sequence = 1},
         "Unsupported signature format: version, lock time and sequence are set in the full "
         "format only"},
    };
    for (const auto& c : cases) {
        const auto sig = SignMessageAs("m", kMainKey, AddressType::P2WPKH, c.format, c.options);
        ASSERT_FALSE(sig);
        EXPECT_EQ(sig.error().message(), c.error);
        EXPECT_EQ(sig.error().kind(), ErrorKind::Unsupported);
    }
}

TEST_F(MessageTest, SignMessageAs_UncompressedKeyP2pkhFull_IsTheLegacySpendOfItsKey) {
    const auto sig =
        SignMessageAs("old key", kUncompressedKey, AddressType::P2PKH, SignatureFormat::Bip322Full);
    ASSERT_TRUE(sig) << sig.error().message();
    const std::string address = Address(kUncompressedKey, AddressType::P2PKH);
    const auto check = VerifyMessage("old key", *sig, address);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(check->format, SignatureFormat::Bip322Full);
    // The compressed key's address is another key hash.
    const auto other = VerifyMessage("old key", *sig, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "BIP-322 transaction is not for this message and address");
}

TEST_F(MessageTest, VerifyMessage_FullWithAnUpgradableVersion_IsInconclusive) {
    // A validly signed to_sign of version 1: the signature holds, the version
    // is reserved for upgrades.
    const std::string address = Address(kMainKey, AddressType::P2WPKH);
    const auto key = btc::DecodePrivateAddr(kMainKey);
    const auto addr = btc::ParseAddress(address);
    const btc::Transaction to_spend = btc::ToSpend(AsBytes("m"), addr->ScriptPubKey());
    btc::Transaction to_sign = btc::ToSign(to_spend, {}, {}, {1, 0, 0});
    const Bytes& pub = key->BtcAddr.Pubkey;
    const auto sighash =
        btc::SegwitV0Sighash(to_sign, 0, btc::P2pkhScript(btc::KeyHash(pub)), 0, btc::SIGHASH_ALL);
    btc::Signature sig;
    sig.Signature = *btc::EcdsaSign(key->Key, *sighash);
    sig.HashType = btc::SIGHASH_ALL;
    to_sign.inputs[0].witness = {sig.Bytes(), pub};
    const auto check = VerifyMessage("m", btc::EncodeFull(to_sign, true), address);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message(),
              "Unsupported BIP-322 transaction: version 1 (0 or 2 are known)");
    EXPECT_EQ(check.error().kind(), ErrorKind::Inconclusive);
}

TEST_F(MessageTest, SignMessageAs_CompactP2pkh_IsSignMessage) {
    const auto fixed = [](std::span<std::uint8_t> b) -> Result<void> {
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return {};
    };
    platform::RandomSource = fixed;
    const auto a = SignMessageAs("hello", kMainKey, AddressType::P2PKH, SignatureFormat::Compact);
    const auto b = SignMessage("hello", kMainKey);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    platform::RandomSource = nullptr;
    // The SegWit headers carry one deterministic signature (RFC 6979): the
    // same twice, whatever the random source, and the same R and S for both.
    const auto nested =
        SignMessageAs("hello", kMainKey, AddressType::P2SH_P2WPKH, SignatureFormat::Compact);
    const auto native =
        SignMessageAs("hello", kMainKey, AddressType::P2WPKH, SignatureFormat::Compact);
    ASSERT_TRUE(nested && native);
    EXPECT_EQ(*native,
              *SignMessageAs("hello", kMainKey, AddressType::P2WPKH, SignatureFormat::Compact));
    const Bytes p2sh = *platform::Base64Decode(*nested);
    const Bytes p2wpkh = *platform::Base64Decode(*native);
    EXPECT_GE(p2sh[0], 35);
    EXPECT_LE(p2sh[0], 36);
    EXPECT_EQ(p2wpkh[0], p2sh[0] + 4);
    EXPECT_TRUE(std::equal(p2sh.begin() + 1, p2sh.end(), p2wpkh.begin() + 1));
}

TEST_F(MessageTest, VerifyMessage_Bip322Vectors_SimpleAndFull) {
    const Json v = Json::Load("bip322.json");
    for (const Json& c : v["simple_signatures"].Items()) {
        const std::string& address = c["address"].Str();
        const std::string& message = c["message"].Str();
        const auto check = VerifyMessage(message, c["signature"].Str(), address);
        ASSERT_TRUE(check) << address << ": " << check.error().message();
        EXPECT_EQ(check->format, SignatureFormat::Bip322Simple);
        EXPECT_EQ(check->type,
                  address.starts_with("bc1p") ? AddressType::P2TR : AddressType::P2WPKH);
        // The same witness inside its to_sign is the full form.
        const auto witness = btc::DecodeSimple(c["signature"].Str());
        const auto parsed = btc::ParseAddress(address);
        const auto to_spend = btc::ToSpend(AsBytes(message), parsed->ScriptPubKey());
        const std::string full = btc::EncodeFull(btc::ToSign(to_spend, {}, *witness));
        const auto full_check = VerifyMessage(message, full, address);
        ASSERT_TRUE(full_check) << full_check.error().message();
        EXPECT_EQ(full_check->format, SignatureFormat::Bip322Full);
        EXPECT_EQ(ErrorOf(VerifyMessage(message + "x", c["signature"].Str(), address)),
                  "Invalid signature");
    }
}

// The compact form of wallets without a script type: header 31-34 on a
// SegWit address, checked against that address of the recovered key.
TEST_F(MessageTest, VerifyMessage_CompressedHeaderOnSegwitAddress_IsAccepted) {
    const auto sig = SignMessage("electrum", kMainKey);
    ASSERT_TRUE(sig);
    for (AddressType t : {AddressType::P2SH_P2WPKH, AddressType::P2WPKH}) {
        const auto check = VerifyMessage("electrum", *sig, Address(kMainKey, t));
        ASSERT_TRUE(check) << check.error().message();
        EXPECT_EQ(check->type, t);
        EXPECT_EQ(check->format, SignatureFormat::Compact);
        EXPECT_EQ(ErrorOf(VerifyMessage("electrum", *sig, Address(kOtherKey, t))),
                  "Signature does not match the address");
    }
}

// A "3..." address over the bare key hash: VerifySignature answers true, as
// specified; VerifyMessage reads it as P2SH and refuses it.
TEST_F(MessageTest, VerifyMessage_ScriptHashAddressOfAKeyHash_IsNotTheKey) {
    const auto sig = SignMessage("m", kMainKey);
    const auto p2pkh = btc::ParseAddress(Address(kMainKey, AddressType::P2PKH));
    ASSERT_TRUE(sig && p2pkh);
    btc::BtcAddr fake;
    fake.Version = btc::kP2shVersionMain;
    std::copy(p2pkh->program.begin(), p2pkh->program.end(), fake.Hash160.begin());
    const std::string address = fake.String();
    ASSERT_TRUE(address.starts_with("3"));
    EXPECT_TRUE(VerifySignature("m", *sig, address));
    EXPECT_EQ(ErrorOf(VerifyMessage("m", *sig, address)), "Signature does not match the address");
}

TEST_F(MessageTest, VerifyMessage_P2pkhCompact_GivesVerifySignaturesAnswers) {
    const auto sig = SignMessage("m", kMainKey);
    ASSERT_TRUE(sig);
    const std::string address = Address(kMainKey, AddressType::P2PKH);
    const std::string other = Address(kOtherKey, AddressType::P2PKH);
    const auto check = VerifyMessage("m", *sig, address);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->type, AddressType::P2PKH);
    for (const auto& [msg, s, a] : {std::tuple{"m2", *sig, address},
                                    {"m", *sig, other},
                                    {"m", std::string("AAAA"), address},
                                    {"m", std::string("#"), address}}) {
        const auto expected = VerifySignature(msg, s, a);
        ASSERT_FALSE(expected);
        EXPECT_EQ(ErrorOf(VerifyMessage(msg, s, a)), expected.error().message());
    }
}

constexpr std::string_view kSimpleNotNative =
    "Invalid signature: the simple format is for native SegWit addresses (P2WPKH, P2WSH, P2TR); "
    "this address is signed in full";

TEST_F(MessageTest, Refusals_EachCause_HasItsText) {
    const std::string msg = "m";
    const std::string wpkh = Address(kMainKey, AddressType::P2WPKH);
    const std::string nested = Address(kMainKey, AddressType::P2SH_P2WPKH);
    const std::string taproot = Address(kMainKey, AddressType::P2TR);
    const std::string p2pkh = Address(kMainKey, AddressType::P2PKH);
    const auto native_compact =
        *SignMessageAs(msg, kMainKey, AddressType::P2WPKH, SignatureFormat::Compact);
    const auto nested_compact =
        *SignMessageAs(msg, kMainKey, AddressType::P2SH_P2WPKH, SignatureFormat::Compact);
    // The pre-2.0 unprefixed forms, whose bytes the cases below take apart.
    const SignOptions plain{.prefixed = false};
    const auto simple =
        *SignMessageAs(msg, kMainKey, AddressType::P2WPKH, SignatureFormat::Bip322Simple, plain);
    const auto full =
        *SignMessageAs(msg, kMainKey, AddressType::P2WPKH, SignatureFormat::Bip322Full, plain);
    const auto nested_full =
        *SignMessageAs(msg, kMainKey, AddressType::P2SH_P2WPKH, SignatureFormat::Bip322Full, plain);
    const auto tr_simple =
        *SignMessageAs(msg, kMainKey, AddressType::P2TR, SignatureFormat::Bip322Simple, plain);
    const Bytes witness = *platform::Base64Decode(simple);
    const Bytes tr_witness = *platform::Base64Decode(tr_simple);

    // A compact signature with another header byte.
    const auto with_header = [](std::string sig, std::uint8_t header) {
        Bytes raw = *platform::Base64Decode(sig);
        raw[0] = header;
        return platform::Base64Encode(raw);
    };
    // The full form with one field changed.
    const auto full_with = [&](void (*change)(btc::Transaction&)) {
        btc::Transaction tx = *btc::DecodeFull(full);
        change(tx);
        return btc::EncodeFull(tx);
    };
    const std::string der_item =
        velqor::platform::HexEncode(Bytes(witness.begin() + 1, witness.begin() + 2 + witness[1]));
    const std::string key_item =
        velqor::platform::HexEncode(Bytes(witness.begin() + 2 + witness[1], witness.end()));
    // The Taproot witness item, length byte included.
    const std::string schnorr =
        velqor::platform::HexEncode(Bytes(tr_witness.begin() + 1, tr_witness.end()));
    const std::string zero65 = "41" + std::string(128, '1') + "00";

    struct Case {
        std::string sig;
        std::string address;
        std::string_view error;
    };
    const Case cases[] = {
        {with_header(native_compact, 43), wpkh, "nv out of range"},
        {with_header(native_compact, 26), wpkh, "nv out of range"},
        {native_compact, nested, "Signature header does not match the address type"},
        {nested_compact, wpkh, "Signature header does not match the address type"},
        // A key-hash address gets the classic check, to which 35-42 are out of range.
        {native_compact, p2pkh, "nv out of range"},
        {with_header(native_compact, 27), wpkh, "Signature header does not match the address type"},
        {native_compact, taproot,
         "Unsupported signature format: a Taproot address has no compact signature"},
        {simple, p2pkh, kSimpleNotNative},
        {"smp" + simple, nested, kSimpleNotNative},
        {full, p2pkh, "BIP-322 transaction is not for this message and address"},
        {"pof" + full, wpkh, "Malformed PSBT: no PSBT magic"},
        {"smp" + full, wpkh, "Malformed witness: bytes after the last item"},
        {"ful" + simple, wpkh, "Malformed transaction: cut short"},
        {B64("27" + std::string(128, '0')), wpkh, "Signature recovers no public key"},
        {simple, Address(kOtherKey, AddressType::P2WPKH), "Signature does not match the address"},
        // The same key's signature for its other address.
        {simple, nested, "Invalid signature"},
        {nested_full, wpkh, "BIP-322 transaction is not for this message and address"},
        {B64("00"), wpkh, "Malformed witness: empty stack"},
        // Spends the direct path does not know go to the interpreter.
        {B64("01" + key_item), wpkh,
         "Invalid signature: the script fails: WITNESS_PROGRAM_MISMATCH (Witness program hash "
         "mismatch)"},
        {B64("03" + der_item + key_item + "00"), wpkh,
         "Invalid signature: the script fails: WITNESS_PROGRAM_MISMATCH (Witness program hash "
         "mismatch)"},
        {B64("02" + der_item + "4104" + std::string(128, '1')), wpkh,
         "Invalid signature: the script fails: EQUALVERIFY (Script failed an OP_EQUALVERIFY "
         "operation)"},
        {B64("02" + std::string("0531020100") + "01" + key_item), wpkh,
         "Malformed witness: the signature is not DER with a hash type"},
        {B64("02" + der_item.substr(0, der_item.size() - 2) + "04" + key_item), wpkh,
         "Malformed witness: undefined signature hash type 4"},
        {B64("02" + der_item.substr(0, der_item.size() - 2) + "02" + key_item), wpkh,
         "Invalid signature"},
        // A signature that does not commit to the annex.
        {B64("02" + schnorr + "0250aa"), taproot,
         "Invalid signature: the script fails: SCHNORR_SIG (Invalid Schnorr signature)"},
        {B64("02" + schnorr + "0101"), taproot,
         "Invalid signature: the script fails: TAPROOT_WRONG_CONTROL_SIZE (Invalid Taproot "
         "control block size)"},
        {B64("013f" + std::string(126, '1')), taproot,
         "Malformed witness: a Taproot signature is 64 or 65 bytes"},
        {B64("01" + zero65), taproot,
         "Malformed witness: a 65-byte Taproot signature with hash type 0"},
        {B64("01" + zero65.substr(0, 130) + "04"), taproot,
         "Invalid Taproot signature hash type 4"},
        {B64("01" + schnorr.substr(0, 4) + "00" + schnorr.substr(6)), taproot, "Invalid signature"},
        // Version, lock time and sequence are signed.
        {full_with([](btc::Transaction& t) { t.version = 2; }), wpkh, "Invalid signature"},
        {full_with([](btc::Transaction& t) { t.lock_time = 500000; }), wpkh, "Invalid signature"},
        {full_with([](btc::Transaction& t) { t.inputs[0].sequence = 1; }), wpkh,
         "Invalid signature"},
        {full_with([](btc::Transaction& t) { t.outputs[0].value = 1; }), wpkh,
         "Invalid BIP-322 transaction: outputs other than one empty OP_RETURN"},
        {full_with([](btc::Transaction& t) { t.inputs.push_back(t.inputs[0]); }), wpkh,
         "Unsupported BIP-322 transaction: inputs other than the message's (proof of funds)"},
        {full_with([](btc::Transaction& t) { t.inputs[0].script_sig = {0x51}; }), wpkh,
         "Signature does not match the address"},
        {B64("0102aa"), wpkh, "Malformed witness: cut short"},
        {B64("0201"), wpkh, "Malformed witness: count beyond the data"},
        {B64("0000000000"), wpkh, "Malformed transaction: cut short"},
        {"AkcwR!", wpkh, "illegal base64 data at input byte 5"},
        // A witness whose last item is not the address's witness script.
        {simple, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
         "Signature does not match the address"},
        {native_compact, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
         "Unsupported signature format: a P2WSH address has no compact signature"},
        {simple, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", "Invalid bech32 checksum"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(VerifyMessage(msg, c.sig, c.address)), c.error) << c.sig;
    }
}

// A simple signature of kMainKey for its address of the type (P2WPKH or
// P2TR), made with the given hash type; for P2TR a 65-byte signature.
std::string SignSimpleWithHashType(std::string_view msg, AddressType type, std::uint8_t hash_type) {
    const auto key = btc::DecodePrivateAddr(kMainKey);
    const auto addr = btc::ParseAddress(Address(kMainKey, type));
    const btc::Transaction to_spend = btc::ToSpend(AsBytes(msg), addr->ScriptPubKey());
    const btc::Transaction to_sign = btc::ToSign(to_spend, {}, {});
    if (type == AddressType::P2TR) {
        std::array<std::uint8_t, 32> tweaked{};
        EXPECT_TRUE(btc::TaprootTweakSecretKey(key->Key, tweaked));
        const auto sighash = btc::TaprootKeySighash(to_sign, 0, to_spend.outputs, hash_type);
        const auto sig = btc::SchnorrSignFreshAux(*sighash, tweaked);
        Bytes item(sig->begin(), sig->end());
        item.push_back(hash_type);
        return btc::EncodeSimple({item});
    }
    const Bytes& pub = key->BtcAddr.Pubkey;
    const auto sighash =
        btc::SegwitV0Sighash(to_sign, 0, btc::P2pkhScript(btc::KeyHash(pub)), 0, hash_type);
    btc::Signature sig;
    sig.Signature = *btc::EcdsaSign(key->Key, *sighash);
    sig.HashType = hash_type;
    return btc::EncodeSimple({sig.Bytes(), pub});
}

TEST_F(MessageTest, VerifyMessage_Bip322HashTypeOtherThanAll_IsRefused) {
    // The message signature commits to the whole to_sign only with SIGHASH_ALL.
    const std::string msg = "hash types";
    for (const AddressType type : {AddressType::P2WPKH, AddressType::P2TR}) {
        const std::string address = Address(kMainKey, type);
        const auto all = VerifyMessage(msg, SignSimpleWithHashType(msg, type, 0x01), address);
        EXPECT_TRUE(all) << ErrorOf(all);
        for (const std::uint8_t hash_type : {0x02, 0x03, 0x81, 0x82, 0x83}) {
            EXPECT_EQ(
                ErrorOf(VerifyMessage(msg, SignSimpleWithHashType(msg, type, hash_type), address)),
                "Invalid signature: hash type other than SIGHASH_ALL " + std::to_string(hash_type))
                << AddressTypeName(type) << " " << int{hash_type};
        }
    }
}

TEST_F(MessageTest, VerifyMessage_Bip322EcdsaEncodings_AreStrict) {
    // A valid P2WPKH signature re-encoded: the same (R, S) in a DER form with
    // a superfluous zero before R, and its twin (R, n - S).
    const std::string msg = "encodings";
    const std::string address = Address(kMainKey, AddressType::P2WPKH);
    const btc::Witness witness =
        *btc::DecodeSimple(SignSimpleWithHashType(msg, AddressType::P2WPKH, 0x01));
    secp256k1::Signature rs;
    ASSERT_GT(rs.ParseBytes(witness[0]), 0);
    const Bytes r = rs.R.Bytes();
    const Bytes s = rs.S.Bytes();
    Bytes padded{0x30, static_cast<std::uint8_t>(r.size() + s.size() + 6),
                 0x02, static_cast<std::uint8_t>(r.size() + 2),
                 0x00, 0x00};
    padded.insert(padded.end(), r.begin(), r.end());
    padded.push_back(0x02);
    padded.push_back(static_cast<std::uint8_t>(s.size()));
    padded.insert(padded.end(), s.begin(), s.end());
    padded.push_back(0x01);
    secp256k1::Signature twin = rs;
    twin.S.Int = secp256k1::TheCurve().Order.Int - rs.S.Int;
    Bytes high = twin.Bytes();
    high.push_back(0x01);

    struct Case {
        Bytes sig;
        std::string_view error;
    };
    const Case cases[] = {
        {witness[0], "(verified)"},
        {padded, "Malformed witness: the signature is not DER with a hash type"},
        {high, "Invalid signature: S above half the group order"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(VerifyMessage(msg, btc::EncodeSimple({c.sig, witness[1]}), address)),
                  c.error)
            << platform::HexEncode(c.sig);
    }
}

TEST_F(MessageTest, SignMessageAs_UnsupportedPairs_HaveTheirTexts) {
    const auto compact_tr =
        SignMessageAs("m", kMainKey, AddressType::P2TR, SignatureFormat::Compact);
    ASSERT_FALSE(compact_tr);
    EXPECT_EQ(compact_tr.error().message(),
              "Unsupported signature format: a Taproot address has no compact signature");
    const auto bad = SignMessageAs("m", "bad", AddressType::P2WPKH, SignatureFormat::Compact);
    const auto expected = SignMessage("m", "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), expected.error().message());
}

// The official BIP-322 2.0.0 vector files (basic and generated).
struct OfficialSignature {
    std::string file;
    std::string section;
    std::string message;
    std::string address;
    std::string type;  // the file's name of the address's script
    std::string signature;
    std::vector<std::string> keys;
    std::uint32_t version = 0, lock_time = 0, sequence = 0;
    std::vector<std::uint64_t> fund_amounts;  // a proof of funds: its added inputs' values
    std::string witness_script, sig_script;   // hex, for the script types
};

std::vector<OfficialSignature> OfficialSignatures(bool with_proofs_of_funds) {
    std::vector<OfficialSignature> out;
    for (const std::string file : {"basic-test-vectors.json", "generated-test-vectors.json"}) {
        const Json v = Json::Load("bip322-v2/" + file);
        for (const std::string section : {"simple", "full", "proof_of_funds"}) {
            if (!v.Has(section) || (section == "proof_of_funds" && !with_proofs_of_funds)) continue;
            for (const Json& c : v[section].Items()) {
                for (const Json& s : c["bip322_signatures"].Items()) {
                    OfficialSignature o;
                    o.file = file;
                    o.section = section;
                    o.message = c["message"].Str();
                    o.address = c["address"].Str();
                    o.type = c["type"].Str();
                    o.signature = s.Str();
                    o.witness_script = c["witness_script"].Str();
                    if (c.Has("sig_script")) o.sig_script = c["sig_script"].Str();
                    for (const Json& k : c["private_keys"].Items()) o.keys.push_back(k.Str());
                    if (c.Has("additional_inputs")) {
                        for (const Json& group : c["additional_inputs"].Items()) {
                            for (const Json& in : group.Items()) {
                                o.fund_amounts.push_back(in["value"].UInt());
                            }
                        }
                    }
                    if (c.Has("tx_version")) {
                        o.version = static_cast<std::uint32_t>(c["tx_version"].UInt());
                        o.lock_time = static_cast<std::uint32_t>(c["lock_time"].UInt());
                        o.sequence = static_cast<std::uint32_t>(c["sequence"].UInt());
                    }
                    out.push_back(std::move(o));
                }
            }
        }
    }
    return out;
}

// The types of the files and the type a check reports for each.
std::optional<AddressType> SingleKeyType(std::string_view name) {
    if (name == "p2pkh") return AddressType::P2PKH;
    if (name == "p2sh-p2wpkh") return AddressType::P2SH_P2WPKH;
    if (name == "p2wpkh") return AddressType::P2WPKH;
    if (name == "p2tr") return AddressType::P2TR;
    return std::nullopt;
}

AddressType ReportedType(std::string_view name) {
    if (const auto t = SingleKeyType(name)) return *t;
    if (name.starts_with("p2sh")) return AddressType::P2SH;
    if (name.starts_with("p2wsh")) return AddressType::P2WSH;
    return AddressType::P2TR;  // p2tr-time-lock: the script path
}

// Every case of both files as the file says: each valid signature verifies
// with its time and age (and, read without its prefix, the same); each proof
// of funds lists the inputs it adds; each error case fails, invalid or
// undecodable, never inconclusive; each message hash and transaction id.
TEST(MessageVectors, EveryCaseOfBothFiles_BehavesAsTheFileSays) {
    int valid = 0, funds = 0, errors = 0, hashes = 0;
    for (const OfficialSignature& o : OfficialSignatures(true)) {
        const auto check = VerifyMessage(o.message, o.signature, o.address);
        const std::string where = o.file + " " + o.section + " " + o.type + ": " + o.signature;
        ASSERT_TRUE(check) << where << ": " << check.error().message();
        EXPECT_EQ(check->type, ReportedType(o.type)) << where;
        const SignatureFormat format = o.section == "simple" ? SignatureFormat::Bip322Simple
                                       : o.section == "full" ? SignatureFormat::Bip322Full
                                                             : SignatureFormat::Bip322ProofOfFunds;
        EXPECT_EQ(check->format, format) << where;
        EXPECT_EQ(check->lock_time, o.lock_time) << where;
        EXPECT_EQ(check->sequence, o.sequence) << where;
        ++valid;
        if (format == SignatureFormat::Bip322ProofOfFunds) {
            std::vector<std::uint64_t> amounts;
            for (const ProvenOutput& f : check->funds) {
                EXPECT_EQ(f.txid.size(), 64u);
                amounts.push_back(f.amount);
            }
            EXPECT_EQ(amounts, o.fund_amounts) << where;
            EXPECT_NE(Describe(*check).find("(unchecked against the chain)"), std::string::npos);
            ++funds;
            continue;
        }
        EXPECT_TRUE(check->funds.empty()) << where;
        if (o.signature.starts_with("smp") || o.signature.starts_with("ful")) {
            const auto plain = VerifyMessage(o.message, o.signature.substr(3), o.address);
            ASSERT_TRUE(plain) << where << ": " << plain.error().message();
            EXPECT_EQ(plain->lock_time, o.lock_time) << where;
        }
    }
    for (const std::string file : {"basic-test-vectors.json", "generated-test-vectors.json"}) {
        const Json v = Json::Load("bip322-v2/" + file);
        for (const Json& c : v["error"].Items()) {
            const auto check =
                VerifyMessage(c["message"].Str(), c["signature"].Str(), c["address"].Str());
            const std::string& why = c["description"].Str();
            ASSERT_FALSE(check) << why;
            EXPECT_NE(check.error().kind(), ErrorKind::Inconclusive)
                << why << ": " << check.error().message();
            // The scripts' cases are run and refused.
            if (why.find("multisig") != std::string::npos ||
                why.find("time-lock") != std::string::npos) {
                EXPECT_EQ(check.error().kind(), ErrorKind::Invalid)
                    << why << ": " << check.error().message();
            }
            ++errors;
        }
        if (!v.Has("tx_hashes")) continue;
        for (const Json& c : v["tx_hashes"].Items()) {
            EXPECT_EQ(platform::HexEncode(Bip322MessageHash(c["message"].Str())),
                      c["message_hash"].Str());
            ++hashes;
        }
    }
    EXPECT_EQ(valid, 23);
    EXPECT_EQ(funds, 3);
    EXPECT_EQ(errors, 36);
    EXPECT_EQ(hashes, 3);
}

TEST(MessageVectors, SignMessageAs_ReproducesTheDeterministicEcdsaSignatures) {
    int reproduced = 0, tried = 0;
    for (const OfficialSignature& o : OfficialSignatures(false)) {
        const std::optional<AddressType> type = SingleKeyType(o.type);
        if (!type || *type == AddressType::P2TR || o.keys.size() != 1) continue;
        ++tried;
        SignOptions options;
        options.version = o.version;
        options.lock_time = o.lock_time;
        options.sequence = o.sequence;
        const SignatureFormat format =
            o.section == "simple" ? SignatureFormat::Bip322Simple : SignatureFormat::Bip322Full;
        const auto sig = SignMessageAs(o.message, o.keys[0], *type, format, options);
        ASSERT_TRUE(sig) << sig.error().message();
        // The basic file's 71-byte DER signatures ("smpAkcw...") were ground to
        // a low R by their signer; RFC 6979 alone gives the 72-byte ones.
        EXPECT_EQ(*sig == o.signature, !o.signature.starts_with("smpAkcw")) << o.signature;
        if (*sig == o.signature) ++reproduced;
    }
    EXPECT_EQ(tried, 8);
    EXPECT_EQ(reproduced, 6);
}

// Proofs of funds refused: for another message or address, cut short, and
// too large to be read (refused before its Base64 is decoded).
TEST(MessageVectors, ProofsOfFunds_Refusals) {
    std::vector<OfficialSignature> proofs;
    for (const OfficialSignature& o : OfficialSignatures(true)) {
        if (o.section == "proof_of_funds") proofs.push_back(o);
    }
    ASSERT_EQ(proofs.size(), 3u);
    const OfficialSignature& p = proofs[0];
    for (const auto& [message, address] :
         {std::pair{p.message + "!", p.address}, std::pair{p.message, proofs[2].address}}) {
        const auto got = VerifyMessage(message, p.signature, address);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), ErrorKind::Invalid) << got.error().message();
    }
    const auto cut = VerifyMessage(p.message, p.signature.substr(0, 200), p.address);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), ErrorKind::Malformed);
    const auto large = VerifyMessage(p.message, "pof" + std::string(1'400'000, '!'), p.address);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message(), "Malformed PSBT: larger than 1000000 bytes");
}

// The official files' multisig and time-lock scripts, signed again from
// their keys: each address comes back from its script, and each signature
// byte for byte (their ECDSA nonces are RFC 6979's). The Taproot script path
// is signed below.
TEST(MessageVectors, SignMessageAsScript_ReproducesTheScriptSignatures) {
    int reproduced = 0;
    for (const OfficialSignature& o : OfficialSignatures(false)) {
        if (SingleKeyType(o.type) || o.type.starts_with("p2tr")) continue;
        const ScriptWrapping wrapping = o.type.starts_with("p2sh-p2wsh")
                                            ? ScriptWrapping::P2SH_P2WSH
                                        : o.type.starts_with("p2sh") ? ScriptWrapping::P2SH
                                                                     : ScriptWrapping::P2WSH;
        const Bytes script =
            test::FromHex(wrapping == ScriptWrapping::P2SH ? o.sig_script : o.witness_script);
        const auto address = AddressOfScript(script, wrapping, Network::Main);
        ASSERT_TRUE(address) << address.error().message();
        EXPECT_EQ(*address, o.address) << o.type;
        SignOptions options;
        options.version = o.version;
        options.lock_time = o.lock_time;
        options.sequence = o.sequence;
        const SignatureFormat format =
            o.section == "simple" ? SignatureFormat::Bip322Simple : SignatureFormat::Bip322Full;
        const auto sig = SignMessageAsScript(o.message, o.keys, script, wrapping, format, options);
        ASSERT_TRUE(sig) << o.type << ": " << sig.error().message();
        EXPECT_EQ(*sig, o.signature) << o.file << " " << o.section << " " << o.type;
        if (*sig == o.signature) ++reproduced;
        EXPECT_TRUE(VerifyMessage(o.message, *sig, o.address)) << o.type;
    }
    EXPECT_EQ(reproduced, 8);
}

// The official Taproot time lock (IF <key> ELSE 2016 CSV DROP <key> ENDIF
// CHECKSIG in one leaf), signed again from its key, internal key and script:
// the address comes back, the signature verifies with its time and age, and
// is the file's byte for byte but for the Schnorr signature itself; a key
// outside the script signs nothing.
TEST(MessageVectors, SignMessageAsTapscript_SignsTheTaprootTimeLock) {
    int tried = 0;
    for (const OfficialSignature& o : OfficialSignatures(false)) {
        if (o.type != "p2tr-time-lock") continue;
        ++tried;
        const auto published = btc::DecodeFull(btc::SplitPrefix(o.signature).base64);
        ASSERT_TRUE(published);
        const btc::Witness& witness = published->inputs[0].witness;
        ASSERT_EQ(witness.size(), 4u);  // signature, the ELSE branch, script, control block
        const Bytes internal_key(witness[3].begin() + 1, witness[3].end());
        const Bytes script = test::FromHex(o.witness_script);
        const auto address = AddressOfTapscript(internal_key, script, Network::Main);
        ASSERT_TRUE(address) << address.error().message();
        EXPECT_EQ(*address, o.address);

        SignOptions options;
        options.version = o.version;
        options.lock_time = o.lock_time;
        options.sequence = o.sequence;
        const auto sig = SignMessageAsTapscript(o.message, o.keys, internal_key, script,
                                                SignatureFormat::Bip322Full, options);
        ASSERT_TRUE(sig) << sig.error().message();
        const auto check = VerifyMessage(o.message, *sig, o.address);
        ASSERT_TRUE(check) << check.error().message();
        EXPECT_EQ(check->lock_time, 2016u);
        EXPECT_EQ(check->sequence, 2016u);

        auto ours = btc::DecodeFull(btc::SplitPrefix(*sig).base64);
        ASSERT_TRUE(ours);
        const btc::Transaction to_spend =
            btc::ToSpend(AsBytes(o.message), btc::ParseAddress(o.address)->ScriptPubKey());
        btc::TaprootSpend spend;
        spend.leaf_hash = btc::TapLeafHash(btc::kTapscriptLeafVersion, script);
        const auto sighash =
            btc::TaprootSighash(*ours, 0, to_spend.outputs, btc::SIGHASH_DEFAULT, spend);
        ASSERT_TRUE(sighash);
        // The file's Schnorr signature took random auxiliary data (all-zero
        // data gives another), so it cannot reproduce; everything around it
        // does, and it is a signature of the same hash under the script's key.
        const auto key = btc::DecodeWifKey(o.keys[0]);
        const auto pub = secp256k1::XOnlyPublicKey(key->Key);
        ASSERT_TRUE(pub);
        EXPECT_TRUE(secp256k1::SchnorrVerify(*pub, *sighash, witness[0]));
        const std::array<std::uint8_t, 32> zero_aux{};
        const auto zero_sig = secp256k1::SchnorrSign(*sighash, key->Key, zero_aux);
        ASSERT_TRUE(zero_sig);
        EXPECT_NE(witness[0], Bytes(zero_sig->begin(), zero_sig->end()));
        btc::TxIn& in = ours->inputs[0];
        EXPECT_NE(in.witness[0], witness[0]);
        in.witness[0] = witness[0];
        EXPECT_EQ(btc::EncodeFull(*ours, true), o.signature);

        const std::vector<std::string> outsider{
            "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k"};
        const auto refused = SignMessageAsTapscript(o.message, outsider, internal_key, script,
                                                    SignatureFormat::Bip322Full, options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "Not enough keys for the script: none of the "
                  "script's keys");
    }
    EXPECT_EQ(tried, 1);
}

}  // namespace

namespace {

TEST(MessageNames, TypesAndFormats_RoundTripInAnyCase) {
    for (AddressType t : {AddressType::P2PKH, AddressType::P2SH_P2WPKH, AddressType::P2WPKH,
                          AddressType::P2TR, AddressType::P2SH, AddressType::P2WSH}) {
        const std::string name(AddressTypeName(t));
        EXPECT_EQ(ParseAddressType(name).value(), t) << name;
        EXPECT_EQ(ParseAddressType(test::Lower(name)).value(), t) << name;
    }
    for (SignatureFormat f : kFormats) {
        const std::string name(SignatureFormatName(f));
        EXPECT_EQ(ParseSignatureFormat(name).value(), f) << name;
    }
    EXPECT_EQ(ParseSignatureFormat("BIP322-Full").value(), SignatureFormat::Bip322Full);
    const auto bad_type = ParseAddressType("segwit");
    ASSERT_FALSE(bad_type);
    EXPECT_EQ(bad_type.error().message(), "Unknown address type 'segwit'");
    EXPECT_EQ(bad_type.error().kind(), ErrorKind::Malformed);
    const auto bad_format = ParseSignatureFormat("");
    ASSERT_FALSE(bad_format);
    EXPECT_EQ(bad_format.error().message(), "Unknown signature format ''");
}

TEST(MessageNames, ParseAddress_GivesTypeNetworkAndProgram) {
    struct Case {
        std::string_view text;
        AddressType type;
        Network network;
        std::size_t program;
    };
    const Case cases[] = {
        {"14vV3aCHBeStb5bkenkNHbe2YAFinYdXgc", AddressType::P2PKH, Network::Main, 20},
        {"37qyp7jQAzqb2rCBpMvVtLDuuzKAUCVnJb", AddressType::P2SH, Network::Main, 20},
        {"2Mww8dCYPUpKHofjgcXcBCEGmniw9CoaiD2", AddressType::P2SH, Network::Test, 20},
        {"bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l", AddressType::P2WPKH, Network::Main, 20},
        {"bc1qp0ahvfh83088w49k405szqgg4f3pptr7p2g06tdxfjcd40z4lh4q95lsz9", AddressType::P2WSH,
         Network::Main, 32},
        {"tb1q8zt37uunpakpg8vh0tz06jnj0jz5jddn5mlts3", AddressType::P2WPKH, Network::Test, 20},
        {"bc1ppv609nr0vr25u07u95waq5lucwfm6tde4nydujnu8npg4q75mr5sxq8lt3", AddressType::P2TR,
         Network::Main, 32},
    };
    for (const auto& c : cases) {
        const auto a = ParseAddress(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().message();
        EXPECT_EQ(a->type, c.type) << c.text;
        EXPECT_EQ(a->network, c.network) << c.text;
        EXPECT_EQ(a->program.size(), c.program) << c.text;
    }
    const auto bad = ParseAddress("bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Inconclusive);
}

TEST(MessageNames, Bip322MessageHash_OfficialVectors) {
    const Json v = Json::Load("bip322-v2/basic-test-vectors.json");
    for (const Json& c : v["tx_hashes"].Items()) {
        EXPECT_EQ(platform::HexEncode(Bip322MessageHash(c["message"].Str())),
                  c["message_hash"].Str());
    }
}

}  // namespace
