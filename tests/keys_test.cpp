#include "velqor/keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace velqor {
namespace {

std::array<std::uint8_t, 32> KeyOf(std::uint8_t last) {
    std::array<std::uint8_t, 32> key{};
    key[31] = last;
    return key;
}

using test::FromHex;

// The published keys of the private key 1 in each form.
TEST(Keys, KeyFromBytes_KeyOne_ThePublishedWifKeysAndAddresses) {
    const struct {
        Network network;
        bool compressed;
        std::string wif;
        std::string address;
    } cases[] = {
        {Network::Main, true, "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn",
         "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"},
        {Network::Main, false, "5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf",
         "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm"},
        {Network::Test, true, "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA",
         "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"},
    };
    for (const auto& c : cases) {
        const Result<BtcKey> key = KeyFromBytes(KeyOf(1), c.network, c.compressed);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(key->Private, c.wif);
        EXPECT_EQ(key->Address, c.address);
        const std::array<std::uint8_t, 32> one = KeyOf(1);
        EXPECT_EQ(key->Priv, Bytes(one.begin(), one.end()));
        EXPECT_EQ(key->Pub.size(), c.compressed ? 33u : 65u);
        const Result<std::string> wif = EncodeWif(KeyOf(1), c.network, c.compressed);
        ASSERT_TRUE(wif);
        EXPECT_EQ(*wif, c.wif);

        // And back: the bytes, the network and the form.
        const Result<WifKey> decoded = DecodeWif(c.wif);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->key.b, KeyOf(1));
        EXPECT_EQ(decoded->network, c.network);
        EXPECT_EQ(decoded->compressed, c.compressed);
        EXPECT_TRUE(LooksLikeWif(c.wif));
    }
}

TEST(Keys, KeyFromBytes_OutOfRangeOrWrongSize_Refused) {
    // The group order n, and n + 1: keys are taken below n only, not reduced.
    const Bytes n = FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    Bytes n_plus_1 = n;
    n_plus_1.back() += 1;
    Bytes n_minus_1 = n;
    n_minus_1.back() -= 1;
    for (const Bytes& key : {Bytes(32, 0), n, n_plus_1, Bytes(32, 0xff)}) {
        const Result<BtcKey> k = KeyFromBytes(key, Network::Main);
        ASSERT_FALSE(k) << platform::HexEncode(key);
        EXPECT_EQ(k.error().message(), "Private key out of range");
        EXPECT_EQ(k.error().kind(), ErrorKind::Malformed);
        EXPECT_FALSE(EncodeWif(key, Network::Test));
    }
    EXPECT_TRUE(KeyFromBytes(n_minus_1, Network::Main));
    for (const Bytes& key : {Bytes{}, Bytes(31, 1), Bytes(33, 1)}) {
        const Result<std::string> wif = EncodeWif(key, Network::Main);
        ASSERT_FALSE(wif);
        EXPECT_EQ(wif.error().message(), "A private key is 32 bytes");
    }
}

TEST(Keys, DecodeWif_NotAWif_SignMessagesTexts) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "Decodeb58 failed"},
        {"not-a-key", "Decodeb58 failed"},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", "Decoded data too short"},
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWm", "Checksum error"},
    };
    for (const auto& c : cases) {
        const Result<WifKey> k = DecodeWif(c.text);
        ASSERT_FALSE(k) << c.text;
        EXPECT_EQ(k.error().message(), c.error);
        EXPECT_FALSE(LooksLikeWif(c.text));
    }
}

TEST(Keys, XOnlyAndTaprootOutputKey_PublishedKeyPathVector) {
    // BIP-341's wallet vector of a key without a script tree: the internal
    // key and the output key its P2TR address holds.
    const Bytes internal =
        FromHex("02d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d");
    const Result<XOnlyKey> x = XOnlyPublicKeyOf(internal);
    ASSERT_TRUE(x);
    EXPECT_EQ(platform::HexEncode(*x),
              "d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d");
    const Result<XOnlyKey> output = TaprootOutputKeyOf(internal);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(platform::HexEncode(*output),
              "53a1f6e454df1aa2776a2814a721372d6258050de330b3c6d10ee8f4e0dda343");
    // The odd-y twin of the same x has the same x-only key and output key.
    Bytes odd = internal;
    odd[0] = 3;
    EXPECT_EQ(*TaprootOutputKeyOf(odd), *output);
}

TEST(Keys, XOnlyAndTaprootOutputKey_OfAGeneratedKey_AgreeWithItsAddress) {
    const Result<BtcKey> key = KeyFromBytes(KeyOf(7), Network::Main);
    ASSERT_TRUE(key);
    const Result<std::string> address = AddressOf(key->Private, AddressType::P2TR);
    ASSERT_TRUE(address);
    const Result<XOnlyKey> output = TaprootOutputKeyOf(key->Pub);
    ASSERT_TRUE(output);
    // The uncompressed form of the key gives the same keys.
    const Result<BtcKey> uncompressed = KeyFromBytes(KeyOf(7), Network::Main, false);
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(*TaprootOutputKeyOf(uncompressed->Pub), *output);
    EXPECT_EQ(*XOnlyPublicKeyOf(uncompressed->Pub), *XOnlyPublicKeyOf(key->Pub));
    EXPECT_EQ(address->size(), 62u);
}

TEST(Keys, XOnlyPublicKeyOf_NotAPublicKey_Refused) {
    Bytes off_curve(33, 0);
    off_curve[0] = 2;
    off_curve[32] = 5;  // x = 5: x^3 + 7 has no square root
    for (const Bytes& bad : {Bytes{}, Bytes(32, 1), off_curve, Bytes(65, 4)}) {
        EXPECT_FALSE(XOnlyPublicKeyOf(bad)) << platform::HexEncode(bad);
        EXPECT_FALSE(TaprootOutputKeyOf(bad)) << platform::HexEncode(bad);
    }
}

}  // namespace
}  // namespace velqor
