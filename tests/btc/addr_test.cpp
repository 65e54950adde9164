/*
 * Tests Base58 coding and the making, parsing and printing of Bitcoin addresses. Base58 is
 * compared with fixed pairs and with ReferenceEncode and ReferenceDecode, slow big-number versions
 * that follow the definition directly. Address tests go both ways: a public key is hashed into a
 * BtcAddr whose String() makes and keeps the text, and NewAddrFromString turns text into a version
 * with hash and checksum, into a SegWit program, or into an error. Random inputs use fixed seeds,
 * so a failing round can be repeated.
 */
#include "velqor/btc/addr.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "velqor/btc/hash.h"
#include "velqor/platform/hex.h"

namespace {

using velqor::Bytes;
using velqor::btc::AddrVerPubkey;
using velqor::btc::b58chr2int;
using velqor::btc::b58set;
using velqor::btc::BtcAddr;
using velqor::btc::Decodeb58;
using velqor::btc::Encodeb58;
using velqor::btc::NewAddrFromPubkey;
using velqor::btc::NewAddrFromString;
using velqor::btc::SegwitProg;
using velqor::platform::HexEncode;
using velqor::test::FromHex;

using namespace std::string_view_literals;

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The digit-by-digit definition: one division per output digit, one
// multiplication per input character.
std::string ReferenceEncode(const Bytes& a) {
    // The bytes form one big-endian number, and its digits come out lowest first. For 0x61 = 97 =
    // 1 * 58 + 39 the loop gives 'g', then '2', and the reversal makes "2g".
    mpz_class n;
    for (auto b : a) n = n * 256 + b;
    std::string digits;
    while (n != 0) {
        const mpz_class r = n % 58;
        n /= 58;
        digits.push_back(kAlphabet[r.get_ui()]);
    }
    // Leading zero bytes do not change the number, so each is written as a '1'. They are appended
    // before the reversal and so end up in front: 00 01 gives "21", then "12".
    for (std::size_t i = 0; i < a.size() && a[i] == 0; ++i) digits.push_back('1');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

Bytes ReferenceDecode(std::string_view s) {
    mpz_class n;
    for (char c : s) {
        const auto pos = kAlphabet.find(c);
        // An empty result stands for failure, as it does in Decodeb58.
        if (pos == std::string_view::npos) return {};
        n = n * 58 + static_cast<unsigned long>(pos);
    }
    Bytes value;
    while (n != 0) {
        const mpz_class r = n % 256;
        n /= 256;
        value.push_back(static_cast<std::uint8_t>(r.get_ui()));
    }
    std::reverse(value.begin(), value.end());
    Bytes out;
    // Each leading '1' adds nothing to the number and is given back as a zero byte. For "111" the
    // number is 0, value is empty, and the result is three zero bytes.
    for (std::size_t i = 0; i < s.size() && s[i] == '1'; ++i) out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// ---- Base58 ----

TEST(Base58, Alphabet_FiftyEightCharacters_InTheirOrder) {
    EXPECT_EQ(std::string_view(b58set), kAlphabet);
    for (int i = 0; i < 58; ++i) {
        EXPECT_EQ(b58chr2int(static_cast<std::uint8_t>(kAlphabet[static_cast<std::size_t>(i)])), i);
    }
}

TEST(Base58, Chr2Int_CharactersOutsideTheAlphabet_GiveMinusOne) {
    EXPECT_EQ(b58chr2int('1'), 0);
    EXPECT_EQ(b58chr2int('z'), 57);
    // The last two become 128 and 255 on conversion, so bytes beyond ASCII are covered too.
    for (std::uint8_t c : {'0', 'O', 'I', 'l', ' ', '+', '/', '=', '\0', '\x80', '\xff'}) {
        EXPECT_EQ(b58chr2int(c), -1) << int{c};
    }
}

TEST(Base58, EncodeDecode_EdgeCaseTable_Match) {
    struct Case {
        const char* hex;
        const char* text;
    };
    // Each row is checked in both directions. The row 3a is 58, the smallest value needing two
    // digits: 1 * 58 + 0, hence "21". Rows of zero bytes only have no digits besides their leading
    // ones.
    const Case cases[] = {
        {"000000", "111"},
        {"0001", "12"},
        {"3a", "21"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
         "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encodeb58(FromHex(c.hex)), c.text) << c.hex;
        EXPECT_EQ(HexEncode(Decodeb58(c.text)), c.hex) << c.text;
    }
}

TEST(Base58, EncodeDecode_Empty_GivesEmptyTextAndFailedResult) {
    EXPECT_EQ(Encodeb58({}), "");
    // Rejected text gives an empty vector too, so the result alone does not tell empty text from
    // bad text.
    EXPECT_TRUE(Decodeb58("").empty());
}

TEST(Base58, Decode_OneAfterTheLeadingRun_IsTheDigitZero) {
    // One leading zero byte, then "211" = 1 * 58^2 + 0 * 58 + 0 = 3364 = 0x0d24.
    EXPECT_EQ(HexEncode(Decodeb58("1211")), "000d24");
}

TEST(Base58, Decode_RejectedCharacterClasses_Fail) {
    // The sv suffix keeps the length of each literal. Without it "2g\0" would end at the zero byte
    // and be the valid text "2g".
    for (auto text : {"0"sv, "O"sv, "I"sv, "l"sv, "1z 1"sv, "2g+"sv, "abc/"sv, "abc="sv,
                      "\xc3\xa9"sv, "a\x80"sv, "\xff"sv, "2g\0"sv, "\t2g"sv, "2g\n"sv, "-2g"sv}) {
        EXPECT_TRUE(Decodeb58(text).empty()) << HexEncode(velqor::test::AsBytes(text));
    }
}

TEST(Base58, EncodeDecode_RandomBytesWithLeadingZeros_RoundTrip) {
    std::mt19937 rng(58);
    for (int round = 0; round < 500; ++round) {
        // Up to five leading zero bytes, followed by 0 to 79 random ones that may themselves begin
        // with zero.
        Bytes a(rng() % 6, 0);
        const std::size_t len = rng() % 80;
        for (std::size_t i = 0; i < len; ++i) a.push_back(static_cast<std::uint8_t>(rng()));
        if (a.empty()) continue;
        const std::string text = Encodeb58(a);
        EXPECT_EQ(text, ReferenceEncode(a));
        EXPECT_EQ(Decodeb58(text), a);
    }
}

TEST(Base58, DecodeEncode_RandomTexts_AreCanonical) {
    std::mt19937 rng(1958);
    for (int round = 0; round < 500; ++round) {
        std::string text(rng() % 5, '1');
        // At least one character, so the decoded bytes cannot be empty: even a text of ones alone
        // gives a zero byte for each.
        const std::size_t len = 1 + rng() % 100;
        for (std::size_t i = 0; i < len; ++i) text.push_back(kAlphabet[rng() % 58]);
        const Bytes dec = Decodeb58(text);
        ASSERT_FALSE(dec.empty());
        // Getting the same text back shows that no second spelling decodes to these bytes
        // unnoticed.
        EXPECT_EQ(Encodeb58(dec), text);
    }
}

TEST(Base58, EncodeDecode_LongInputs_MatchTheDigitByDigitDefinition) {
    std::mt19937 rng(3000);
    for (std::size_t len : {1000u, 2500u, 4000u}) {
        std::string text(7, '1');
        for (std::size_t i = 0; i < len; ++i) text.push_back(kAlphabet[rng() % 58]);
        const Bytes dec = Decodeb58(text);
        // Compared with the reference and not only by round trip, since matching mistakes in
        // encoder and decoder would cancel out.
        EXPECT_EQ(dec, ReferenceDecode(text)) << len;
        EXPECT_EQ(Encodeb58(dec), ReferenceEncode(dec)) << len;
        EXPECT_EQ(Encodeb58(dec), text) << len;

        // Input for the encoder that did not come from the decoder, with three zero bytes in
        // front.
        Bytes bytes(3, 0);
        for (std::size_t i = 0; i < len; ++i) bytes.push_back(static_cast<std::uint8_t>(rng()));
        EXPECT_EQ(Encodeb58(bytes), ReferenceEncode(bytes)) << len;
    }
}

TEST(Base58, EncodeDecode_TenThousandCharacters_RoundTrip) {
    std::mt19937 rng(10000);
    std::string text = "1";
    while (text.size() < 10000) text.push_back(kAlphabet[rng() % 58]);
    const Bytes dec = Decodeb58(text);
    ASSERT_FALSE(dec.empty());
    // The text starts with '1', so the first byte must be zero.
    EXPECT_EQ(dec[0], 0);
    EXPECT_EQ(Encodeb58(dec), text);
}

// ---- Addresses ----

constexpr const char* kGCompressed =
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The same X as in the compressed key, here after 04 and followed by Y. This makes 65 bytes
// instead of 33, the two lengths IsCompressed accepts.
constexpr const char* kGUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

TEST(Addr, NewAddrFromPubkey_KeysOfG_GiveTheirKnownAddresses) {
    struct Case {
        const char* pubkey;
        std::uint8_t version;
        const char* text;
        bool compressed;
    };
    const Case cases[] = {
        {kGCompressed, 0, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", true},
        {kGUncompressed, 0, "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm", false},
        {kGCompressed, 111, "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", true},
        {kGUncompressed, 111, "mtoKs9V381UAhUia3d7Vb9GNak8Qvmcsme", false},
    };
    for (const auto& c : cases) {
        // The two forms of one key are different bytes and hash differently, so each has its own
        // address under the same version.
        BtcAddr a = NewAddrFromPubkey(FromHex(c.pubkey), c.version);
        EXPECT_EQ(a.Version, c.version);
        EXPECT_EQ(a.Pubkey, FromHex(c.pubkey));
        // Checked before String() is called, because that call fills in the checksum and the text.
        EXPECT_FALSE(a.Checksum);
        EXPECT_TRUE(a.Enc58str.empty());
        EXPECT_FALSE(a.SegwitProg);
        EXPECT_EQ(a.IsCompressed(), c.compressed);
        EXPECT_EQ(a.String(), c.text);
    }
}

TEST(Addr, NewAddrFromPubkey_AnyBytes_AreHashedUnexamined) {
    const Bytes odd{0x01, 0x02, 0x03};
    BtcAddr a = NewAddrFromPubkey(odd, 0);
    std::array<std::uint8_t, 20> h{};
    velqor::btc::RimpHash(odd, h);
    EXPECT_EQ(a.Hash160, h);
    // Version 0 puts a zero byte in front, which Base58 writes as '1' whatever the hash is.
    EXPECT_EQ(a.String()[0], '1');
}

TEST(Addr, NewAddrFromString_KnownAddress_GivesVersionHashAndKeepsItsText) {
    const auto r = NewAddrFromString("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    ASSERT_TRUE(r) << r.error().message();
    // A copy, because r is const and String() may store what it makes in the object.
    BtcAddr a = *r;
    EXPECT_EQ(a.Version, 0);
    EXPECT_EQ(HexEncode(a.Hash160), "751e76e8199196d454941c45d1b3a323f1433bd6");
    ASSERT_TRUE(a.Checksum);
    // The text holds only a hash of the key, from which the key cannot be recovered.
    EXPECT_TRUE(a.Pubkey.empty());
    EXPECT_FALSE(a.SegwitProg);
    EXPECT_EQ(a.Enc58str, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    EXPECT_EQ(a.String(), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
}

TEST(Addr, NewAddrFromString_AnyVersionByte_IsAccepted) {
    for (int v : {0, 5, 111, 196, 255}) {
        BtcAddr made = NewAddrFromPubkey(FromHex(kGCompressed), static_cast<std::uint8_t>(v));
        const auto r = NewAddrFromString(made.String());
        ASSERT_TRUE(r) << v;
        EXPECT_EQ(r->Version, v);
        EXPECT_EQ(r->Hash160, made.Hash160);
        // made has a checksum by now because String() was called on it above.
        EXPECT_EQ(r->Checksum, made.Checksum);
    }
}

std::string Base58Check(Bytes payload) {
    // Taken before the payload grows, since the sum covers the payload alone. A 21-byte payload
    // becomes 25 bytes with the first four bytes of the sum.
    const auto sum = velqor::btc::Sha2Sum(payload);
    payload.insert(payload.end(), sum.begin(), sum.begin() + 4);
    return Encodeb58(payload);
}

TEST(Addr, NewAddrFromString_BadTexts_GiveTheirErrors) {
    Bytes payload = FromHex("00751e76e8199196d454941c45d1b3a323f1433bd6");
    const std::string good = Base58Check(payload);
    Bytes bad_sum = Decodeb58(good);
    // Changes the last of the four checksum bytes and leaves version and hash as they were, so
    // only the checksum comparison can fail.
    bad_sum.back() ^= 0x01;
    // 26 bytes, one more than an address has. The table also holds a 24-byte text, so both sides
    // of the 25-byte length are tested, each with its own error.
    const Bytes long_payload = FromHex("00751e76e8199196d454941c45d1b3a323f1433bd6aabbccddee");

    struct Case {
        std::string text;
        std::string error;
    };
    // The texts "bc1" and "tb1" consist of Base58 characters, yet their errors speak of bech32:
    // the small-letter prefix decides the route before any Base58 decoding.
    const Case cases[] = {
        {"", "Cannot decode b58 string ''"},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0",
         "Cannot decode b58 string '1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0'"},
        {"1BgGZ9tcN4rm9KBzDn7 KprQz87SZ26SAMH",
         "Cannot decode b58 string '1BgGZ9tcN4rm9KBzDn7 KprQz87SZ26SAMH'"},
        // Capitals are not a SegWit prefix, and the digit 0 is not Base58.
        {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4",
         "Cannot decode b58 string 'BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4'"},
        {"1", "Address too short 00"},
        {"2g", "Address too short 61"},
        {Encodeb58(FromHex("00751e76e8199196d454941c45d1b3a323f1433bd6aabbcc")),
         "Address too short 00751e76e8199196d454941c45d1b3a323f1433bd6aabbcc"},
        {Encodeb58(bad_sum), "Address Checksum error"},
        {Encodeb58(long_payload),
         "Unrecognized address payload 00751e76e8199196d454941c45d1b3a323f1433bd6aabbccddee"},
        {"bc1", "Cannot decode bech32 address 'bc1'"},
        {"tb1", "Cannot decode bech32 address 'tb1'"},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5",
         "Cannot decode bech32 address 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5'"},
        {"bc1qW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "Cannot decode bech32 address 'bc1qW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4'"},
        // A valid test-network text behind the main-network prefix's twin.
        {"tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "Cannot decode bech32 address 'tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4'"},
    };
    for (const auto& c : cases) {
        const auto r = NewAddrFromString(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST(Addr, NewAddrFromString_WalletImportKey_IsRefusedWithoutItsBytes) {
    // Published keys of every form: compressed and not, main and test network.
    for (const char* wif : {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn",
                            "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ",
                            "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA",
                            "91gGn1HgSap6CbU12F6z3pJri26xzp7Ay1VW6NHCoEayNXwRpu2"}) {
        const auto a = NewAddrFromString(wif);
        ASSERT_FALSE(a) << wif;
        // Other unrecognized payloads are printed in hex in the error. For a private key that
        // would put the secret into messages and logs, so the text must match exactly.
        EXPECT_EQ(a.error().message(), "Unrecognized address payload (a private key; not shown)");
    }
}

TEST(Addr, NewAddrFromString_SegwitText_GivesProgramAndPrintsInSmallLetters) {
    // Programs of 20 and of 32 bytes, one for each network prefix.
    for (auto text : {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"sv,
                      "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7"sv}) {
        const auto r = NewAddrFromString(text);
        ASSERT_TRUE(r) << r.error().message();
        BtcAddr a = *r;
        EXPECT_EQ(a.Version, 0);
        // The Base58 fields keep their initial values, as the data is held in SegwitProg.
        EXPECT_EQ(a.Hash160, (std::array<std::uint8_t, 20>{}));
        EXPECT_TRUE(a.Pubkey.empty());
        EXPECT_FALSE(a.Checksum);
        // Unlike a parsed Base58 address, this one does not keep the input text. String() encodes
        // it from the program and stores it then, as the last check in the loop shows.
        EXPECT_TRUE(a.Enc58str.empty());
        ASSERT_TRUE(a.SegwitProg);
        EXPECT_EQ(a.SegwitProg->HRP, text.substr(0, 2));
        EXPECT_EQ(a.SegwitProg->Version, 0);
        EXPECT_EQ(a.String(), text);
        EXPECT_EQ(a.Enc58str, text);
    }
    const auto r = NewAddrFromString("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
    EXPECT_EQ(HexEncode(r->SegwitProg->Program), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

TEST(Addr, String_SecondCall_ReturnsTheCachedText) {
    BtcAddr a = NewAddrFromPubkey(FromHex(kGCompressed), 0);
    const std::string first = a.String();
    ASSERT_TRUE(a.Checksum);
    // Copied out, so that it can be compared after the second call.
    const auto checksum = *a.Checksum;
    EXPECT_EQ(a.Enc58str, first);
    // Were the text made again, the changed hash would show in it.
    a.Hash160[0] ^= 0xff;
    EXPECT_EQ(a.String(), first);
    EXPECT_EQ(*a.Checksum, checksum);
}

TEST(Addr, String_ChecksumAlreadyPresent_IsUsedAsItIs) {
    BtcAddr a = NewAddrFromPubkey(FromHex(kGCompressed), 0);
    a.Checksum = std::array<std::uint8_t, 4>{0, 0, 0, 0};
    // Decodeb58 does not check the sum, so the text can be taken apart even with this checksum.
    // The four zero bytes at the end show that String() did not compute its own.
    const Bytes dec = Decodeb58(a.String());
    ASSERT_EQ(dec.size(), 25u);
    EXPECT_EQ(HexEncode(dec), "00751e76e8199196d454941c45d1b3a323f1433bd600000000");
}

TEST(Addr, String_SegwitProgramThatCannotBeEncoded_GivesEmptyTextAndCachesNothing) {
    BtcAddr a;
    // SegWit versions run from 0 to 16, so 17 has no encoding.
    a.SegwitProg = SegwitProg{"bc", 17, Bytes(20, 0)};
    EXPECT_EQ(a.SegwitProg->String(), "");
    EXPECT_EQ(a.String(), "");
    EXPECT_TRUE(a.Enc58str.empty());
    // Once the program can be encoded, the text is made and kept.
    a.SegwitProg->Version = 0;
    // An empty Enc58str means that no text has been made yet. Had the failed call left anything
    // there, this call would return it instead of encoding again.
    const std::string text = a.String();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(a.Enc58str, text);
    EXPECT_EQ(NewAddrFromString(text)->SegwitProg->Program, Bytes(20, 0));
}

TEST(Addr, AddrVerPubkey_Network_GivesItsVersion) {
    EXPECT_EQ(AddrVerPubkey(false), 0);
    EXPECT_EQ(AddrVerPubkey(true), 111);
    const std::string test_text =
        NewAddrFromPubkey(FromHex(kGCompressed), AddrVerPubkey(true)).String();
    // With version 111 the first letter depends on the hash, so both are accepted.
    EXPECT_TRUE(test_text[0] == 'm' || test_text[0] == 'n') << test_text;
}

TEST(AddrDeathTest, IsCompressed_PubkeyNeither33Nor65Bytes_StopsTheProgram) {
    // An address parsed from text has no public key, so the length seen by IsCompressed is 0.
    BtcAddr parsed = *NewAddrFromString("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    EXPECT_DEATH(parsed.IsCompressed(), "Cannot determine whether the key was compressed");
    // One byte short of an uncompressed key, although its first byte is 04: the length decides,
    // not the prefix.
    BtcAddr odd = NewAddrFromPubkey(Bytes(64, 4), 0);
    EXPECT_DEATH(odd.IsCompressed(), "Cannot determine whether the key was compressed");
}

}  // namespace
