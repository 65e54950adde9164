/*
 * Checks the codec for private-key texts, and the step from private to public key, against answers
 * computed by separate test helpers. A payload is built as version byte, 32-byte key and optional
 * trailing byte; a double SHA-256 checksum and base58 then turn it into text. The tests decode
 * such texts, compare fields or exact error messages, and in many cases print the key back to see
 * the same text again. Expected public keys come from MulG, so the code under test does not vouch
 * for itself. The tests share no mutable state, just one constant table of texts for key 1.
 */
#include "velqor/btc/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/openssl_ec.h"
#include "tests/support/openssl_sha256.h"
#include "velqor/btc/addr.h"
#include "velqor/btc/hash.h"

namespace velqor::btc {
namespace {

using velqor::test::OpenSslSha256;
using velqor::test::openssl_ec::MulG;
using velqor::test::openssl_ec::Order;

// Writes v big-endian into the tail of a 32-byte key: KeyOf(0x1234) ends in 0x12, 0x34 after 30
// zero bytes. The loop stops once v is used up, so 0 gives an all-zero key, and a 64-bit v reaches
// down to index 24 at the lowest.
Bytes KeyOf(std::uint64_t v) {
    Bytes k(32, 0);
    for (int i = 31; v != 0; --i, v >>= 8) k[static_cast<std::size_t>(i)] = v & 0xff;
    return k;
}

// Version, key and, when given, the byte after the key.
Bytes Payload(std::uint8_t version, const Bytes& key, std::optional<std::uint8_t> marker) {
    // For a 32-byte key this is 33 bytes without the marker and 34 with it. The four checksum
    // bytes make that 37 or 38, the two decoded lengths that the decoder accepts.
    Bytes p(1 + key.size() + (marker ? 1 : 0));
    p[0] = version;
    std::copy(key.begin(), key.end(), p.begin() + 1);
    if (marker) p.back() = *marker;
    return p;
}

// A Base58Check text of payload, for payloads that no record prints.
std::string CheckEncode(Bytes payload) {
    // The second hash runs over the first digest, and both are taken before the payload grows, so
    // the checksum covers the payload alone. The parameter is a copy, which leaves the caller's
    // bytes unchanged.
    const auto once = OpenSslSha256(payload);
    const auto twice = OpenSslSha256(once);
    payload.insert(payload.end(), twice.begin(), twice.begin() + 4);
    return Encodeb58(payload);
}

// Private key 1 on both networks, both forms.
struct KnownWif {
    // The text to decode, which String() must also reproduce exactly.
    const char* text;
    // First byte of the decoded payload, 0x80 or 0xef in this table.
    std::uint8_t version;
    bool compressed;
    // Version of the address derived from the key, 128 less than the version above: 239 - 128 =
    // 111.
    std::uint8_t addr_version;
};
// The order of the rows matters: later tests take row 0 as the compressed and row 1 as the
// uncompressed text of the same key and version.
constexpr KnownWif kKeyOne[] = {
    {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn", 128, true, 0},
    {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf", 128, false, 0},
    {"cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA", 239, true, 111},
    {"91avARGdfge8E4tZfYLoxeJ5sGBdNJQH4kvjJoQFacbgwmaKkrx", 239, false, 111},
};

TEST(Wallet_DecodePrivateAddr, KeyOneTexts_GiveVersionKeyFormAndPrintBack) {
    for (const KnownWif& c : kKeyOne) {
        SCOPED_TRACE(c.text);
        Result<PrivateAddr> pa = DecodePrivateAddr(c.text);
        ASSERT_TRUE(pa) << pa.error().message();
        EXPECT_EQ(pa->Version, c.version);
        EXPECT_EQ(pa->Key, KeyOf(1));
        EXPECT_EQ(pa->BtcAddr.IsCompressed(), c.compressed);
        // The form decides the length of the public key as well as the flag, so the bytes are
        // compared with the helper's result for the same form.
        EXPECT_EQ(pa->BtcAddr.Pubkey, MulG(KeyOf(1), c.compressed));
        EXPECT_EQ(pa->BtcAddr.Version, c.addr_version);
        EXPECT_EQ(pa->String(), c.text);
    }
}

TEST(Wallet_DecodePrivateAddr, KeyOneOnMainNetwork_HasTheKnownAddresses) {
    // One private key has two addresses, because the address hashes the public key's bytes and
    // these differ between the compressed and the uncompressed form.
    Result<PrivateAddr> compressed = DecodePrivateAddr(kKeyOne[0].text);
    Result<PrivateAddr> uncompressed = DecodePrivateAddr(kKeyOne[1].text);
    ASSERT_TRUE(compressed);
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(compressed->BtcAddr.String(), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    EXPECT_EQ(uncompressed->BtcAddr.String(), "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm");
}

// The decoder checks in a fixed order: alphabet, length, checksum, then key range. Several texts
// below break two rules at once, and the message must name the earlier one.
TEST(Wallet_DecodePrivateAddr, BadTexts_GiveTheirErrorsInOrder) {
    const Bytes zero_payload = Payload(0x80, KeyOf(0), std::nullopt);
    // Too short and too long are reported before the checksum is looked at.
    const std::string short_text = Encodeb58(Bytes(36, 0x80));
    // 36 and 39 bytes lie just outside the accepted lengths 37 and 38.
    const std::string long_text = Encodeb58(Bytes(39, 0x80));
    // Off by one in the last digit: right length, wrong checksum.
    std::string bad_sum = kKeyOne[0].text;
    bad_sum.back() = 'o';
    // A zero key behind a broken checksum fails on the checksum first.
    std::string zero_bad_sum = CheckEncode(zero_payload);
    // Picks a replacement that surely differs from the present last character: a 'z' becomes 'y',
    // anything else becomes 'z'.
    zero_bad_sum.back() = zero_bad_sum.back() == 'z' ? 'y' : 'z';

    struct Case {
        std::string text;
        const char* error;
    };
    // CheckEncode adds four bytes, so its 32 and 35 byte inputs decode to 36 and 39. Their
    // checksums are right, which shows that the length alone refuses them. The last four rows have
    // good checksums too and fail on the key, which is 0 or the group order.
    const Case cases[] = {
        {"", "Decodeb58 failed"},
        {"0OIl", "Decodeb58 failed"},
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoW+", "Decodeb58 failed"},
        {"1", "Decoded data too short"},
        {short_text, "Decoded data too short"},
        {CheckEncode(Bytes(32, 0x80)), "Decoded data too short"},
        {long_text, "Decoded data too long"},
        {CheckEncode(Bytes(35, 0x80)), "Decoded data too long"},
        {bad_sum, "Checksum error"},
        {zero_bad_sum, "Checksum error"},
        {CheckEncode(zero_payload), "Private key out of range"},
        {CheckEncode(Payload(0x80, KeyOf(0), 0x01)), "Private key out of range"},
        {CheckEncode(Payload(0xef, Order(), std::nullopt)), "Private key out of range"},
        {CheckEncode(Payload(0x80, Order(), 0x01)), "Private key out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<PrivateAddr> pa = DecodePrivateAddr(c.text);
        ASSERT_FALSE(pa);
        EXPECT_EQ(pa.error().message(), c.error);
        // The lower-level decoder must refuse the same texts with the same messages, the range
        // error included.
        Result<WifKey> key = DecodeWifKey(c.text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message(), c.error);
    }
}

TEST(Wallet_DecodeWifKey, ValidTexts_GiveTheFieldsThatDecodePrivateAddrBuildsOn) {
    // n + 1. The last byte of the secp256k1 order is 0x41, so adding one there needs no carry.
    Bytes above_order = Order();
    above_order.back() += 1;
    struct Case {
        std::string text;
        std::uint8_t version;
        Bytes key;
        bool compressed;
    };
    std::vector<Case> cases;
    for (const KnownWif& c : kKeyOne) cases.push_back({c.text, c.version, KeyOf(1), c.compressed});
    // Three payloads outside the table: a trailing byte other than 0x01, which counts as
    // uncompressed; a key above the order, which is returned unreduced; and a version that belongs
    // to neither network of the table, which is accepted as it stands.
    cases.push_back({CheckEncode(Payload(0x80, KeyOf(1), 0x02)), 0x80, KeyOf(1), false});
    cases.push_back({CheckEncode(Payload(0x80, above_order, 0x01)), 0x80, above_order, true});
    cases.push_back({CheckEncode(Payload(0x07, KeyOf(77), std::nullopt)), 0x07, KeyOf(77), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<WifKey> key = DecodeWifKey(c.text);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(key->Version, c.version);
        EXPECT_EQ(key->Key, c.key);
        EXPECT_EQ(key->Compressed, c.compressed);
        Result<PrivateAddr> pa = DecodePrivateAddr(c.text);
        ASSERT_TRUE(pa) << pa.error().message();
        // Both decoders must agree on every field they have in common.
        EXPECT_EQ(pa->Key, key->Key);
        EXPECT_EQ(pa->Version, key->Version);
        EXPECT_EQ(pa->BtcAddr.IsCompressed(), key->Compressed);
    }
}

TEST(Wallet_PrivateAddr, PayloadsWithLeadingZeros_TextsOfTheGeneralCodecBothWays) {
    // The wallet-import codec has a fixed-width path of its own; its texts and
    // bytes are those of Encodeb58 and Decodeb58, also where leading zero
    // bytes become "1"s.
    struct Case {
        std::uint8_t version;
        // How many bytes at the front of the key are zero; the rest are 0xA5.
        std::size_t zero_key_bytes;
        bool compressed;
    };
    // Zeros in the key lengthen the run of leading "1"s just when the version is zero too. {0x00,
    // 2} starts with three zero bytes and so with "111", while the three zeros behind 0xef add
    // none.
    const Case cases[] = {{0x80, 0, true},  {0x80, 0, false}, {0xef, 3, true}, {0x00, 0, true},
                          {0x00, 1, false}, {0x00, 2, true},  {0x00, 31, true}};
    for (const Case& c : cases) {
        Bytes key(32, 0xA5);
        std::fill_n(key.begin(), c.zero_key_bytes, 0);
        // Packs both numbers into one for the failure message: version 0xef with 3 zero bytes
        // shows as 23903.
        SCOPED_TRACE(static_cast<int>(c.version) * 100 + static_cast<int>(c.zero_key_bytes));
        const PrivateAddr pa = NewPrivateAddr(key, c.version, c.compressed);
        // The expected text takes the general route through Encodeb58, so it checks the
        // fixed-width path from outside.
        const std::string text = CheckEncode(
            Payload(c.version, key, c.compressed ? std::optional<std::uint8_t>(1) : std::nullopt));
        EXPECT_EQ(pa.String(), text);
        Result<PrivateAddr> back = DecodePrivateAddr(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->Version, c.version);
        EXPECT_EQ(back->Key, key);
        EXPECT_EQ(back->BtcAddr.IsCompressed(), c.compressed);
    }
}

TEST(Wallet_DecodePrivateAddr, RunsOfOnes_DecodedLengthsGiveTheirErrors) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Each leading "1" stands for one zero byte, so a run of ones decodes to as many bytes as it
    // has characters. Lengths 37 and 38 therefore get as far as the checksum. The last row shows
    // that a bad character is reported even when it stands behind 101 good ones.
    const Case cases[] = {
        {std::string(36, '1'), "Decoded data too short"},
        {std::string(37, '1'), "Checksum error"},        // 37 zero bytes
        {std::string(36, '1') + "2", "Checksum error"},  // 36 zero bytes, then 0x01
        {std::string(38, '1'), "Checksum error"},
        {std::string(39, '1'), "Decoded data too long"},
        {std::string(100, '1'), "Decoded data too long"},
        {std::string(101, '1'), "Decoded data too long"},
        {std::string(100, 'z'), "Decoded data too long"},
        {std::string(101, 'z'), "Decoded data too long"},
        {std::string(101, 'z') + "0", "Decodeb58 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<PrivateAddr> pa = DecodePrivateAddr(c.text);
        ASSERT_FALSE(pa);
        EXPECT_EQ(pa.error().message(), c.error);
    }
}

TEST(Wallet_DecodePrivateAddr, TextsOverAHundredCharacters_GiveTheGeneralDecodersErrors) {
    // Refused by their length after the alphabet check, without the general
    // decoder: the errors must still be the ones its decoded length gives.
    const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::uint32_t state = 19;
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32. The low bits of
    // such a generator repeat quickly, which is why the digit choice below shifts them out first.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (std::size_t length = 101; length <= 140; ++length) {
        for (int kind = 0; kind < 4; ++kind) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                // Mostly "1" (the shortest decodings), mostly "2", any digit, and
                // any digit with one character outside the alphabet.
                const char any = alphabet[(next() >> 8) % 58];
                text += kind == 0 ? (i + 1 < length ? '1' : any) : kind == 1 && i > 0 ? '2' : any;
            }
            // The string holds seven characters, none of them base58 digits, and the remainder by
            // 7 stays within them.
            if (kind == 3) text[next() % length] = "0OIl+/ "[next() % 7];
            SCOPED_TRACE(text);
            const Bytes general = Decodeb58(text);
            // An empty result is how Decodeb58 reports failure. No text here is empty, so an empty
            // result cannot be mistaken for a decoded value.
            const char* expected = general.empty() ? "Decodeb58 failed" : "Decoded data too long";
            if (!general.empty()) {
                // Makes sure that "too long" is the right expectation. With no leading "1", 101
                // digits stand for at least 58^100, which takes 74 bytes; leading ones add a byte
                // each.
                EXPECT_GT(general.size(), 38u);
            }
            Result<PrivateAddr> pa = DecodePrivateAddr(text);
            ASSERT_FALSE(pa);
            EXPECT_EQ(pa.error().message(), expected);
        }
    }
}

TEST(Wallet_DecodePrivateAddr, KeyAboveOrder_IsAcceptedWithPublicKeyOfKeyMinusOrder) {
    // n + 1 has the public key of 1: only keys that are 0 modulo n are refused.
    Bytes key = Order();
    key.back() += 1;
    Result<PrivateAddr> pa = DecodePrivateAddr(CheckEncode(Payload(0x80, key, 0x01)));
    ASSERT_TRUE(pa) << pa.error().message();
    // The key is kept as n + 1, although its public key is that of 1.
    EXPECT_EQ(pa->Key, key);
    EXPECT_EQ(pa->BtcAddr.Pubkey, MulG(KeyOf(1), true));
}

// A 34-byte payload is accepted with any trailing byte, but only 0x01 of those tried in this file
// means compressed. Printing drops the other markers, so such a text does not survive a round
// trip.
TEST(Wallet_DecodePrivateAddr, MarkerOtherThanOne_GivesUncompressedKeyPrintedShort) {
    for (std::uint8_t marker : {std::uint8_t{0x00}, std::uint8_t{0x02}, std::uint8_t{0xff}}) {
        SCOPED_TRACE(static_cast<int>(marker));
        const std::string text = CheckEncode(Payload(0x80, KeyOf(1), marker));
        Result<PrivateAddr> pa = DecodePrivateAddr(text);
        ASSERT_TRUE(pa) << pa.error().message();
        // An uncompressed point is a prefix byte and two coordinates of 32 bytes each.
        EXPECT_EQ(pa->BtcAddr.Pubkey.size(), 65u);
        EXPECT_FALSE(pa->BtcAddr.IsCompressed());
        EXPECT_NE(pa->String(), text);
        EXPECT_EQ(pa->String(), kKeyOne[1].text);
    }
}

TEST(Wallet_NewPrivateAddr, AnyVersion_SetsAddressVersionMinus128AndRoundTrips) {
    struct Case {
        std::uint8_t ver;
        std::uint8_t addr_ver;
    };
    // The subtraction wraps within a byte: 0 - 128 gives 128 and 127 - 128 gives 255.
    const Case cases[] = {{128, 0}, {239, 111}, {0, 128}, {127, 255}, {255, 127}};
    // A key with leading zero bytes must keep all 32 of them.
    const Bytes keys[] = {KeyOf(0x1234), OpenSslSha256(Bytes{'v', 'q'})};
    for (const Case& c : cases) {
        for (const Bytes& key : keys) {
            for (bool compr : {true, false}) {
                PrivateAddr pa = NewPrivateAddr(key, c.ver, compr);
                EXPECT_EQ(pa.Version, c.ver);
                EXPECT_EQ(pa.BtcAddr.Version, c.addr_ver);
                EXPECT_EQ(pa.BtcAddr.Pubkey, MulG(key, compr));
                Result<PrivateAddr> back = DecodePrivateAddr(pa.String());
                ASSERT_TRUE(back) << back.error().message();
                EXPECT_EQ(back->Version, c.ver);
                EXPECT_EQ(back->Key, key);
                EXPECT_EQ(back->BtcAddr.IsCompressed(), compr);
                EXPECT_EQ(back->BtcAddr.Hash160, pa.BtcAddr.Hash160);
            }
        }
    }
}

TEST(Wallet_PublicFromPrivate, Keys_MatchOracleInBothForms) {
    // The largest key below the order; its last byte goes from 0x41 to 0x40 without a borrow.
    Bytes max = Order();
    max.back() -= 1;  // n - 1
    const Bytes keys[] = {KeyOf(1), KeyOf(2), KeyOf(0xdeadbeef), max};
    for (const Bytes& key : keys) {
        for (bool compressed : {true, false}) {
            std::optional<Bytes> pub = PublicFromPrivate(key, compressed);
            ASSERT_TRUE(pub.has_value());
            EXPECT_EQ(*pub, MulG(key, compressed));
        }
    }
}

TEST(Wallet_PublicFromPrivate, ZeroAndOrder_GiveNone) {
    // Both are 0 modulo n and lead to the point at infinity, which has no public-key encoding in
    // either form.
    for (const Bytes& key : {KeyOf(0), Order()}) {
        EXPECT_FALSE(PublicFromPrivate(key, true).has_value());
        EXPECT_FALSE(PublicFromPrivate(key, false).has_value());
    }
}

TEST(Wallet_NewPrivateAddrDeathTest, KeyWithoutPublicKey_StopsWithFatalMessage) {
    // In this style the death test starts the test binary anew instead of going on in a forked
    // copy, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // NewPrivateAddr returns a plain value and has no way to report an error, so a key without a
    // public key ends the process.
    EXPECT_DEATH(NewPrivateAddr(KeyOf(0), 128, true), "PublicFromPrivate error");
}

}  // namespace
}  // namespace velqor::btc
