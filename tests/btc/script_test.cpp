/*
 * Ties public keys, addresses and output scripts together and checks that each route between them
 * agrees. One table of known keys is read forwards, from key to address, and backwards, from
 * address to type, network and script, where the script must equal the one built straight from the
 * key. Fixed layouts and the published BIP-350 addresses check the scripts against outside values.
 * The error tables pin the text for bad keys and bad addresses, including which check speaks first
 * when an input could fail several.
 */
#include "velqor/btc/script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "velqor/platform/hex.h"

namespace {

using velqor::Bytes;
using velqor::btc::Address;
using velqor::btc::AddressOf;
using velqor::btc::NestedRedeemScript;
using velqor::btc::Network;
using velqor::btc::ParseAddress;
using velqor::btc::ScriptOf;
using velqor::btc::ScriptType;
using velqor::platform::HexEncode;
using velqor::test::FromHex;
using velqor::test::Json;

// The generator's compressed and uncompressed keys (secret 1), the BIP-49
// example key, and the x coordinate of the generator as a Taproot output key.
const std::string_view kKeyOne =
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// 65 bytes: the prefix 04, the same x as kKeyOne, then y. It is the same point in a longer form,
// but its hash differs, so its P2PKH address does too.
const std::string_view kKeyOneFull =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e11"
    "08"
    "a8fd17b448a68554199c47d08ffb10d4b8";
const std::string_view kBip49Key =
    "03a1af804ac108a8a51782198c2d034b28bf90c8803f5a53f76276fa69a4eae77f";
// kKeyOne without its prefix byte. It is used as the finished output key, with no tweak applied,
// so it appears unchanged in the script after 5120.
const std::string_view kXOnlyOne =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// One row serves both directions: type, network and key lead to the address, and the address has
// to lead back to the type, network and script.
struct KeyAddress {
    ScriptType type;
    Network network;
    std::string_view key;
    std::string_view address;
};

// The rows change one thing at a time where they can: the same key on both networks, in both
// encodings and under several types, so a wrong version byte or prefix shows up in its own row.
const KeyAddress kAddresses[] = {
    {ScriptType::P2PKH, Network::Main, kKeyOne, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"},
    {ScriptType::P2PKH, Network::Main, kKeyOneFull, "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm"},
    {ScriptType::P2PKH, Network::Test, kKeyOne, "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"},
    {ScriptType::P2SH_P2WPKH, Network::Main, kKeyOne, "3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLN"},
    {ScriptType::P2SH_P2WPKH, Network::Test, kBip49Key, "2Mww8dCYPUpKHofjgcXcBCEGmniw9CoaiD2"},
    {ScriptType::P2WPKH, Network::Main, kKeyOne, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
    {ScriptType::P2WPKH, Network::Test, kKeyOne, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"},
    {ScriptType::P2TR, Network::Main, kXOnlyOne,
     "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"},
};

TEST(Script, AddressOf_KnownKeys_GiveTheirAddresses) {
    for (const auto& c : kAddresses) {
        const auto got = AddressOf(c.type, c.network, FromHex(c.key));
        ASSERT_TRUE(got) << c.address << ": " << got.error().message();
        EXPECT_EQ(*got, c.address);
    }
}

TEST(Script, ParseAddress_KnownAddresses_GiveTypeNetworkAndTheKeysScript) {
    for (const auto& c : kAddresses) {
        const auto got = ParseAddress(c.address);
        ASSERT_TRUE(got) << c.address << ": " << got.error().message();
        // A script hash reads as such: whether it nests a key hash shows only in a signature.
        EXPECT_EQ(got->type, c.type == ScriptType::P2SH_P2WPKH ? ScriptType::P2SH : c.type)
            << c.address;
        EXPECT_EQ(got->network, c.network) << c.address;
        // Built with the row's own type, so for a nested row this hashes the redeem script again.
        // The parsed address knows only P2SH, yet both must give the same output script.
        const auto script = ScriptOf(c.type, FromHex(c.key));
        ASSERT_TRUE(script);
        EXPECT_EQ(HexEncode(got->ScriptPubKey()), HexEncode(*script)) << c.address;
    }
}

TEST(Script, ScriptOf_EachType_HasTheStandardLayout) {
    const Bytes key = FromHex(kBip49Key);
    // BIP-49's example: key hash 38971f73930f6c141d977ac4fd4a727c854935b3.
    const std::string h = "38971f73930f6c141d977ac4fd4a727c854935b3";
    // The bytes around the hash are opcodes: DUP, HASH160 and a 20-byte push before it,
    // EQUALVERIFY and CHECKSIG after it. In the witness form 00 is the version and 14 the push of
    // 20 bytes.
    EXPECT_EQ(HexEncode(*ScriptOf(ScriptType::P2PKH, key)), "76a914" + h + "88ac");
    EXPECT_EQ(HexEncode(*ScriptOf(ScriptType::P2WPKH, key)), "0014" + h);
    EXPECT_EQ(HexEncode(*NestedRedeemScript(key)), "0014" + h);
    // The hash here is not the key's: it is taken over the 22-byte redeem script checked just
    // above, between HASH160 with a 20-byte push and EQUAL.
    EXPECT_EQ(HexEncode(*ScriptOf(ScriptType::P2SH_P2WPKH, key)),
              "a914336caa13e08b96080a32b5d818d59b4ab3b3674287");
    EXPECT_EQ(HexEncode(*ScriptOf(ScriptType::P2TR, FromHex(kXOnlyOne))),
              "5120" + std::string(kXOnlyOne));
}

TEST(Script, KeyErrors_HaveTheirTexts) {
    struct Case {
        ScriptType type;
        std::string_view key;
        std::string_view error;
    };
    // Swaps the prefix 02 for 05 and keeps the length at 33 bytes, so only a check of the prefix
    // can refuse it.
    const std::string not_a_prefix = "05" + std::string(kKeyOne.substr(2));
    // A full key is well formed, so SegWit types name the real cause, the missing compression,
    // while the 05 prefix gets the general text. Taproot judges by length: 33 and 65 bytes both
    // get its own message. For P2PKH a bare 32-byte x is no public key at all.
    const Case cases[] = {
        {ScriptType::P2WPKH, kKeyOneFull, "SegWit addresses need the compressed public key"},
        {ScriptType::P2SH_P2WPKH, kKeyOneFull, "SegWit addresses need the compressed public key"},
        {ScriptType::P2TR, kKeyOne, "Taproot needs the 32-byte x-only output key"},
        {ScriptType::P2TR, kKeyOneFull, "Taproot needs the 32-byte x-only output key"},
        {ScriptType::P2PKH, kXOnlyOne, "Invalid public key"},
        {ScriptType::P2WPKH, not_a_prefix, "Invalid public key"},
        {ScriptType::P2PKH, "", "Invalid public key"},
    };
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key);
        const auto address = AddressOf(c.type, Network::Main, key);
        ASSERT_FALSE(address) << c.key;
        EXPECT_EQ(address.error().message(), c.error);
        // AddressOf and ScriptOf have to refuse with the same text, so a caller sees one message
        // whichever it uses.
        const auto script = ScriptOf(c.type, key);
        ASSERT_FALSE(script) << c.key;
        EXPECT_EQ(script.error().message(), c.error);
    }
    const auto nested = NestedRedeemScript(FromHex(kKeyOneFull));
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message(), "SegWit addresses need the compressed public key");
}

TEST(Script, ParseAddress_Bip350Addresses_KnownTypesGiveTheVectorScript) {
    const Json vectors = Json::Load("bip350.json");
    int known = 0;
    for (const Json& v : vectors["segwit_addresses"].Items()) {
        // Rows the list marks as invalid are passed over; damaged addresses have their own table
        // further down.
        if (!v["bip_valid"].Bool()) continue;
        const std::string text = v["string"].Str();
        const std::string script = v["scriptPubKey"].Str();
        const auto got = ParseAddress(text);
        // Key and script hashes (0014..., 0020...) and 32-byte Taproot keys
        // (5120...); other witness versions wait for their rules.
        if (script.starts_with("0014") || script.starts_with("0020") ||
            script.starts_with("5120")) {
            ++known;
            ASSERT_TRUE(got) << text << ": " << got.error().message();
            EXPECT_EQ(HexEncode(got->ScriptPubKey()), script);
        } else {
            // These addresses are valid but of a kind this code has no rules for, so the result is
            // Inconclusive and not a verdict that the text is malformed.
            ASSERT_FALSE(got) << text;
            EXPECT_TRUE(got.error().message().starts_with("Unsupported ")) << text;
            EXPECT_EQ(got.error().kind(), velqor::ErrorKind::Inconclusive) << text;
        }
    }
    // Keeps the test from passing on an empty or shortened list, where the loop would check little
    // or nothing.
    EXPECT_EQ(known, 5);
}

TEST(Script, ParseAddress_CapitalSegwitText_ReadsAsSmall) {
    // The capital form of the mainnet P2WPKH address in kAddresses. Bech32 allows all capitals or
    // all small letters, so it must give the same program, the HASH160 of kKeyOne.
    const auto got = ParseAddress("BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, ScriptType::P2WPKH);
    EXPECT_EQ(HexEncode(got->program), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

TEST(Script, ParseAddress_EachFault_HasItsText) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Neighbouring rows differ in how far the reader gets. A final 0 is outside the base58
    // alphabet, so decoding fails; a final J is inside it, so only the checksum fails. A whole
    // payload is 25 bytes: version, 20-byte hash, 4-byte checksum. The last row holds the same
    // program as the Taproot row of kAddresses, but with the older bech32 checksum, which witness
    // version 0 alone may use.
    const Case cases[] = {
        // Base58 texts are read by the classic reader, with its texts.
        {"", "Cannot decode b58 string ''"},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0",
         "Cannot decode b58 string '1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0'"},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMJ", "Address Checksum error"},
        // Payloads of 24 and 26 bytes with correct checksums.
        {"12D2adLM3UKy4Z4giRbReR6gjWx1w6Dz",
         "Address too short 000102030405060708090a0b0c0d0e0f10111213dc732db5"},
        {"1QXEx2ZQ9mEdvMSaVKHznFv6iZq2LQbDz8",
         "Unrecognized address payload 000102030405060708090a0b0c0d0e0f1011121314156863ef81"},
        {"3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLM", "Address Checksum error"},
        // Version 1 over a zero hash, checksum correct.
        {"QLbz7JHiBTspS962RLKV8GndWFwjA5K66", "Unknown address version 1"},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", "Invalid bech32 checksum"},
        {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs",
         "Unsupported witness program: version 2, 16 bytes"},
        {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y",
         "Unsupported witness program: version 1, 40 bytes"},
        {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
         "Witness version 1 needs the bech32m checksum"},
    };
    for (const auto& c : cases) {
        const auto got = ParseAddress(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().message(), c.error) << c.text;
    }
}

}  // namespace
