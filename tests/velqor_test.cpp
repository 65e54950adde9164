#include "velqor/velqor.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "tests/support/openssl_ecdsa.h"
#include "tests/support/openssl_sha256.h"
#include "tests/support/text_formats.h"
#include "velqor/btc/addr.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/funcs.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/key.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/secp256k1.h"

namespace velqor {
namespace {

namespace openssl_ecdsa = velqor::test::openssl_ecdsa;
using velqor::test::OpenSslSha256;
using velqor::test::openssl_ec::MulG;

using velqor::test::AsBytes;

// The signed-message digest built byte by byte and hashed by the oracle.
Bytes OracleMessageDigest(std::string_view message) {
    const std::string_view magic = "Bitcoin Signed Message:\n";
    std::string length(1, static_cast<char>(message.size()));
    if (message.size() >= 253) {
        length = {'\xfd', static_cast<char>(message.size() & 0xff),
                  static_cast<char>(message.size() >> 8)};
    }
    const std::string text = "\x18" + std::string(magic) + length + std::string(message);
    const auto data = AsBytes(text);
    return OpenSslSha256(OpenSslSha256(data));
}

Bytes TestKey() {
    return OpenSslSha256(AsBytes("velqor api test key"));
}

std::string Wif(const Bytes& key, bool compressed, std::uint8_t ver = 128) {
    return btc::NewPrivateAddr(key, ver, compressed).String();
}

std::string AddressOf(const Bytes& key, bool compressed, std::uint8_t ver = 0) {
    return btc::NewPrivateAddr(key, static_cast<std::uint8_t>(ver + 128), compressed)
        .BtcAddr.String();
}

Bytes Decode(const std::string& sig) {
    Result<Bytes> raw = platform::Base64Decode(sig);
    if (!raw) ADD_FAILURE() << raw.error().message();
    return raw ? *raw : Bytes{};
}

// Signs until the header byte is `header` (each recovery id comes up about
// half the time).
std::string SignWithHeader(std::string_view message, const std::string& wif, std::uint8_t header) {
    for (int i = 0; i < 200; ++i) {
        Result<std::string> sig = SignMessage(message, wif);
        if (!sig) {
            ADD_FAILURE() << sig.error().message();
            return {};
        }
        if (Decode(*sig)[0] == header) return *sig;
    }
    ADD_FAILURE() << "no signature with header " << int{header};
    return {};
}

// SignMessage as it was before signing reported the recovery id: recover the
// key with ids 0 and 1 and keep the first that hashes to the signer's address.
Result<std::string> SignByTrialRecovery(std::string_view message, const std::string& wif) {
    Result<btc::PrivateAddr> signer = btc::DecodePrivateAddr(wif);
    if (!signer) return signer.error();
    const bool compressed = signer->BtcAddr.IsCompressed();
    std::array<std::uint8_t, 32> hash{};
    btc::HashFromMessage(AsBytes(message), hash);
    Result<secp256k1::Signature> rs = btc::EcdsaSign(signer->Key, hash);
    if (!rs) return rs.error();
    btc::Signature sig;
    sig.Signature = *rs;
    for (int recid = 0; recid <= 1; ++recid) {
        std::optional<btc::PublicKey> key = sig.RecoverPublicKey(hash, recid);
        if (!key) continue;
        const btc::BtcAddr addr =
            btc::NewAddrFromPubkey(key->XY.Bytes(compressed), signer->BtcAddr.Version);
        if (addr.Hash160 == signer->BtcAddr.Hash160) {
            const auto header = static_cast<std::uint8_t>((compressed ? 31 : 27) + recid);
            return btc::EncodeMessageSignature(header, sig.Signature);
        }
    }
    return Error("Something went wrong. The message has not been signed.");
}

// A random source that gives the same bytes again after each Restart.
class ReplayedRandom {
public:
    ReplayedRandom() {
        platform::RandomSource = [this](std::span<std::uint8_t> buf) -> Result<void> {
            for (std::uint8_t& b : buf) b = static_cast<std::uint8_t>(rng_());
            return {};
        };
    }
    void Restart(std::uint64_t seed) { rng_.seed(seed); }

private:
    std::mt19937_64 rng_;
};

// Puts back every replaceable piece and setting that a test changes.
class ApiTest : public ::testing::Test {
protected:
    void TearDown() override {
        Testnet = false;
        Uncompressed = false;
        platform::RandomSource = nullptr;
        btc::EC_Verify = nullptr;
        UsagePrinter = nullptr;
        ClearOptions();
    }
};

TEST_F(ApiTest, VersionFunctions_FollowTestnetSetting) {
    EXPECT_EQ(ver_pubkey(), 0);
    EXPECT_EQ(ver_secret(), 128);
    Testnet = true;
    EXPECT_EQ(ver_pubkey(), 111);
    EXPECT_EQ(ver_secret(), 239);
}

struct SettingsCase {
    bool testnet;
    bool uncompressed;
    std::size_t wif_size;
    const char* wif_first;   // allowed first characters
    const char* addr_first;  // allowed first characters
};
constexpr SettingsCase kSettings[] = {
    {false, false, 52, "KL", "1"},
    {true, false, 52, "c", "mn"},
    {false, true, 51, "5", "1"},
    {true, true, 51, "9", "mn"},
};

TEST_F(ApiTest, GenerateKeyPair_EverySetting_GivesItsPrefixesLengthsAndMatchingKeys) {
    for (const SettingsCase& c : kSettings) {
        SCOPED_TRACE(::testing::Message()
                     << "testnet " << c.testnet << " uncompressed " << c.uncompressed);
        Testnet = c.testnet;
        Uncompressed = c.uncompressed;
        Result<BtcKey> key = GenerateKeyPair();
        ASSERT_TRUE(key) << key.error().message();

        EXPECT_EQ(key->Private.size(), c.wif_size);
        EXPECT_NE(std::string_view(c.wif_first).find(key->Private[0]), std::string_view::npos);
        EXPECT_NE(std::string_view(c.addr_first).find(key->Address[0]), std::string_view::npos);
        ASSERT_EQ(key->Priv.size(), 32u);
        const bool compressed = !c.uncompressed;
        EXPECT_EQ(key->Pub, MulG(key->Priv, compressed));
        EXPECT_TRUE(test::formats::IsPublicKeyHex(key->Public, compressed)) << key->Public;
        EXPECT_TRUE(test::formats::AllIn(key->Private, test::formats::kBase58));
        EXPECT_TRUE(test::formats::AllIn(key->Address, test::formats::kBase58));

        Result<btc::PrivateAddr> back = btc::DecodePrivateAddr(key->Private);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->Version, c.testnet ? 239 : 128);
        EXPECT_EQ(back->Key, key->Priv);
        EXPECT_EQ(back->BtcAddr.Pubkey, key->Pub);
        Result<btc::BtcAddr> addr = btc::NewAddrFromString(key->Address);
        ASSERT_TRUE(addr) << addr.error().message();
        EXPECT_EQ(addr->Version, c.testnet ? 111 : 0);
        EXPECT_EQ(addr->Hash160, back->BtcAddr.Hash160);
    }
}

TEST_F(ApiTest, GenerateKeyPairFor_EveryNetworkAndForm_IgnoresAndKeepsTheSettings) {
    for (const SettingsCase& c : kSettings) {
        SCOPED_TRACE(::testing::Message()
                     << "testnet " << c.testnet << " uncompressed " << c.uncompressed);
        // The settings say the opposite of what is asked for.
        Testnet = !c.testnet;
        Uncompressed = !c.uncompressed;
        Result<BtcKey> key =
            GenerateKeyPair(c.testnet ? Network::Test : Network::Main, !c.uncompressed);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(key->Private.size(), c.wif_size);
        EXPECT_NE(std::string_view(c.wif_first).find(key->Private[0]), std::string_view::npos);
        EXPECT_NE(std::string_view(c.addr_first).find(key->Address[0]), std::string_view::npos);
        EXPECT_EQ(key->Pub, MulG(key->Priv, !c.uncompressed));
        EXPECT_EQ(Testnet, !c.testnet);
        EXPECT_EQ(Uncompressed, !c.uncompressed);
    }
}

TEST_F(ApiTest, GenerateKeyPair_TwoCalls_GiveDifferentKeys) {
    Result<BtcKey> a = GenerateKeyPair();
    Result<BtcKey> b = GenerateKeyPair();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Priv, b->Priv);
    EXPECT_NE(a->Address, b->Address);
}

TEST_F(ApiTest, GenerateKeyPair_ScriptedSource_KeyIsDoubleShaOfSeedAndSeedIsScrubbed) {
    struct Read {
        std::size_t size;
        Bytes before;  // the buffer as handed to the source
    };
    std::vector<Read> reads;
    const Bytes seed = [] {
        Bytes s(32);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(0xC0 + i);
        return s;
    }();
    platform::RandomSource = [&](std::span<std::uint8_t> buf) -> Result<void> {
        reads.push_back({buf.size(), Bytes(buf.begin(), buf.end())});
        if (reads.size() == 2) std::copy(seed.begin(), seed.end(), buf.begin());
        // The refill fails: that is ignored.
        if (reads.size() == 3) return Error("refill failed");
        return {};
    };
    Result<BtcKey> key = GenerateKeyPair();
    ASSERT_TRUE(key) << key.error().message();

    EXPECT_EQ(key->Priv, OpenSslSha256(OpenSslSha256(seed)));
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].size, 256u);
    EXPECT_EQ(reads[1].size, 32u);
    EXPECT_EQ(reads[2].size, 32u);
    // Before the refill the seed buffer already holds the key, not the seed.
    EXPECT_EQ(reads[2].before, key->Priv);
}

TEST_F(ApiTest, GenerateKeyPair_FailingProbeOrSeedRead_GivesSourceErrorUnchanged) {
    for (std::size_t failing : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(failing);
        std::size_t calls = 0;
        platform::RandomSource = [&](std::span<std::uint8_t>) -> Result<void> {
            if (++calls == failing) return Error("entropy pool unavailable");
            return {};
        };
        Result<BtcKey> key = GenerateKeyPair();
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message(), "entropy pool unavailable");
        EXPECT_EQ(calls, failing);
    }
}

TEST_F(ApiTest, Dump_ByteLists_PrintZeroAnd255InDecimalWithSingleSpaces) {
    const BtcKey key{"KwPrivate", {0, 255, 7, 0}, "00ff", {255, 0}, "1Address"};
    const std::string expected = "KwPrivate\n[0 255 7 0]\n00ff\n[255 0]\n1Address\n";
    std::ostringstream out;
    key.Dump(out);
    EXPECT_EQ(out.str(), expected);

    ::testing::internal::CaptureStdout();
    key.Dump();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST_F(ApiTest, Dump_GeneratedKey_PrintsFiveLinesOf32AndPubValues) {
    Result<BtcKey> key = GenerateKeyPair();
    ASSERT_TRUE(key);
    std::ostringstream out;
    key->Dump(out);
    std::istringstream in(out.str());
    std::string line[6];
    for (std::string& l : line) std::getline(in, l);
    EXPECT_TRUE(in.eof() && line[5].empty()) << out.str();
    EXPECT_EQ(line[0], key->Private);
    EXPECT_TRUE(test::formats::IsByteList(line[1], 32)) << line[1];
    EXPECT_EQ(line[2], key->Public);
    EXPECT_TRUE(test::formats::IsByteList(line[3], 33)) << line[3];
    EXPECT_EQ(line[4], key->Address);
}

TEST_F(ApiTest, SignMessage_EverySetting_RoundTripsWithHeaderAndOracle) {
    const std::string messages[] = {"", "This is an example of a signed message.",
                                    std::string(300, 'x'), "line\r\nwith CR\r\n"};
    for (const SettingsCase& c : kSettings) {
        Testnet = c.testnet;
        Uncompressed = c.uncompressed;
        Result<BtcKey> key = GenerateKeyPair();
        ASSERT_TRUE(key);
        for (const std::string& msg : messages) {
            SCOPED_TRACE(::testing::Message() << key->Private << " / " << msg.size());
            Result<std::string> sig = SignMessage(msg, key->Private);
            ASSERT_TRUE(sig) << sig.error().message();
            ASSERT_EQ(sig->size(), 88u);
            EXPECT_EQ(sig->back(), '=');
            const Bytes raw = Decode(*sig);
            ASSERT_EQ(raw.size(), 65u);
            if (c.uncompressed) {
                EXPECT_TRUE(raw[0] == 27 || raw[0] == 28) << int{raw[0]};
            } else {
                EXPECT_TRUE(raw[0] == 31 || raw[0] == 32) << int{raw[0]};
            }
            const Bytes r(raw.begin() + 1, raw.begin() + 33);
            const Bytes s(raw.begin() + 33, raw.end());
            EXPECT_TRUE(openssl_ecdsa::Verify(key->Pub, OracleMessageDigest(msg), r, s));

            Result<bool> ok = VerifySignature(msg, *sig, key->Address);
            EXPECT_TRUE(ok) << ok.error().message();
            if (ok) {
                EXPECT_TRUE(*ok);
            }
        }
    }
}

TEST_F(ApiTest, SignMessage_ThousandsOfKeys_GiveTheTextsOfTheTrialRecoveryRoute) {
    const mpz_class n = secp256k1::TheCurve().Order.Int;
    // Keys at and beyond the order's edges (the text may hold a key above n),
    // then random ones.
    std::vector<Bytes> keys = {test::Be32(1), test::Be32(n - 1), test::Be32(n + 1),
                               Bytes(32, 0xff)};
    std::mt19937_64 rng(20240611);
    while (keys.size() < 2000) {
        Bytes k(32);
        for (std::uint8_t& b : k) b = static_cast<std::uint8_t>(rng());
        keys.push_back(k);
    }
    ReplayedRandom random;
    std::array<int, 256> headers{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool compressed = i % 2 == 0;
        const std::uint8_t version = i % 3 == 0 ? 239 : 128;
        const std::string wif = Wif(keys[i], compressed, version);
        const std::string msg = "message " + std::to_string(i);
        random.Restart(i);
        const Result<std::string> ours = SignMessage(msg, wif);
        random.Restart(i);
        const Result<std::string> reference = SignByTrialRecovery(msg, wif);
        ASSERT_EQ(ours.has_value(), reference.has_value()) << wif;
        if (!ours) {
            EXPECT_EQ(ours.error().message(), reference.error().message()) << wif;
            continue;
        }
        ASSERT_EQ(*ours, *reference) << wif;
        ++headers[Decode(*ours)[0]];
    }
    for (int h : {27, 28, 31, 32}) EXPECT_GT(headers[static_cast<std::size_t>(h)], 0) << h;
}

TEST_F(ApiTest, SignMessage_RecoveryIdTwoOrThree_IdsZeroAndOneRecoverOtherKeys) {
    // No key is known whose nonce point has an x of n or more, so take the key
    // that ids 2 and 3 recover from a made-up R (x = R + n), S and digest: the
    // signer of that signature. Ids 0 and 1 give other keys, so the trial over
    // them never found the signer and refused, as SignMessage refuses these ids.
    const mpz_class n = secp256k1::TheCurve().Order.Int;
    const mpz_class p = secp256k1::TheCurve().p.Int;
    const Bytes digest = OpenSslSha256(AsBytes("ids 2 and 3"));
    int signers = 0;
    for (const mpz_class& r : {mpz_class(1), mpz_class(0x123), mpz_class(p - n - 1)}) {
        btc::Signature sig;
        sig.Signature.R = test::Num(r);
        sig.Signature.S = test::Num(n / 3);
        for (int high : {2, 3}) {
            std::optional<btc::PublicKey> signer = sig.RecoverPublicKey(digest, high);
            if (!signer) continue;
            ++signers;
            for (int low : {0, 1}) {
                std::optional<btc::PublicKey> other = sig.RecoverPublicKey(digest, low);
                if (!other) continue;
                for (bool compressed : {true, false}) {
                    const btc::BtcAddr a = btc::NewAddrFromPubkey(signer->XY.Bytes(compressed), 0);
                    const btc::BtcAddr b = btc::NewAddrFromPubkey(other->XY.Bytes(compressed), 0);
                    EXPECT_NE(a.Hash160, b.Hash160) << r << " ids " << high << ", " << low;
                }
            }
        }
    }
    EXPECT_GT(signers, 0);
}

TEST_F(ApiTest, SignMessage_SameMessageTwice_GivesDifferentTextsThatBothVerify) {
    const std::string wif = Wif(TestKey(), true);
    const std::string addr = AddressOf(TestKey(), true);
    Result<std::string> a = SignMessage("twice", wif);
    Result<std::string> b = SignMessage("twice", wif);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(VerifySignature("twice", *a, addr));
    EXPECT_TRUE(VerifySignature("twice", *b, addr));
}

TEST_F(ApiTest, SignMessage_TestnetKeyText_VerifiesAgainstEitherNetworksAddress) {
    // The WIF version is not looked at, and only key hashes are compared.
    const std::string wif = Wif(TestKey(), true, 239);
    Result<std::string> sig = SignMessage("net", wif);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_TRUE(VerifySignature("net", *sig, AddressOf(TestKey(), true, 111)));
    EXPECT_TRUE(VerifySignature("net", *sig, AddressOf(TestKey(), true, 0)));
}

TEST_F(ApiTest, SignMessage_BadKeyText_GivesParserErrorAndNoSignature) {
    std::string bad_sum = Wif(TestKey(), true);
    bad_sum.back() = bad_sum.back() == 'z' ? 'y' : 'z';
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "Decodeb58 failed"},
        {"1", "Decoded data too short"},
        {bad_sum, "Checksum error"},
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73Nd2Mcv1", "Private key out of range"},
    };
    for (const Case& c : cases) {
        Result<std::string> sig = SignMessage("msg", c.text);
        ASSERT_FALSE(sig) << c.text;
        EXPECT_EQ(sig.error().message(), c.error);
    }
}

TEST_F(ApiTest, VerifySignature_IndependentSigner_VerifiesWithExactlyOneParityHeader) {
    const Bytes key = TestKey();
    const std::string addr = AddressOf(key, true);
    const std::string msg = "signed elsewhere";
    const auto [r, s] = openssl_ecdsa::Sign(key, OracleMessageDigest(msg));
    secp256k1::Signature rs;
    rs.R.SetBytes(r);
    rs.S.SetBytes(s);
    int accepted = 0;
    for (std::uint8_t header : {std::uint8_t{31}, std::uint8_t{32}}) {
        Result<bool> ok = VerifySignature(msg, btc::EncodeMessageSignature(header, rs), addr);
        if (ok) {
            ++accepted;
        } else {
            EXPECT_EQ(ok.error().message(), "BAD signature for " + addr);
        }
    }
    EXPECT_EQ(accepted, 1);
}

TEST_F(ApiTest, VerifySignature_PublishedSignedMessage_Verifies) {
    // A widely published signed-message example, made by another implementation
    // with a deterministic nonce: the compressed key of
    // L4rK1yDtCWekvXuE6oXD9jCYfFNV2cWRpVuPLBcCU2z8TrisoyY1.
    const std::string msg = "This is an example of a signed message.";
    const std::string addr = "1F3sAm6ZtwLAUnj7d38pGFxtP3RVEvtsbV";
    const std::string sig =
        "H9L5yLFjti0QTHhPyFrZCT1V/MMnBtXKmoiKDZ78NDBjERki6ZTQZdSMCtkgoNmp17By9ItJr8o7ChX0XxY91nk=";
    Result<bool> ok = VerifySignature(msg, sig, addr);
    ASSERT_TRUE(ok) << ok.error().message();

    Result<std::string> ours =
        SignMessage(msg, "L4rK1yDtCWekvXuE6oXD9jCYfFNV2cWRpVuPLBcCU2z8TrisoyY1");
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_TRUE(VerifySignature(msg, *ours, addr));
}

TEST_F(ApiTest, VerifySignature_EachOutcome_GivesItsResultAndText) {
    const Bytes key = TestKey();
    const std::string wif = Wif(key, true);
    const std::string addr = AddressOf(key, true);
    const std::string msg = "line one\nline two\n";
    const std::string sig = SignWithHeader(msg, wif, 31);
    ASSERT_FALSE(sig.empty());
    const Bytes raw = Decode(sig);
    const btc::MessageSignature parsed = btc::ParseMessageSignature(sig);
    ASSERT_TRUE(parsed.ok());
    const secp256k1::Signature& rs = parsed.sig->Signature;

    auto header = [&](std::uint8_t h) { return btc::EncodeMessageSignature(h, rs); };
    auto zeroed = [&](bool r) {
        secp256k1::Signature z = rs;
        (r ? z.R : z.S).Int = 0;
        return btc::EncodeMessageSignature(31, z);
    };
    const std::string bad_for = "BAD signature for " + addr;
    const std::string bech32 = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

    struct Case {
        const char* name;
        std::string message;
        std::string signature;
        std::string address;
        bool hook_refuses;
        const char* error;  // nullptr: true
    };
    const std::string bad_for_bech32 = "BAD signature for " + bech32;
    const Case cases[] = {
        {"valid", msg, sig, addr, false, nullptr},
        {"address of another network", msg, sig, AddressOf(key, true, 111), false, nullptr},
        {"message changed", "line one\nline twO\n", sig, addr, false, bad_for.c_str()},
        {"31 to 27", msg, header(27), addr, false, bad_for.c_str()},
        {"31 to 32", msg, header(32), addr, false, bad_for.c_str()},
        {"31 to 33", msg, header(33), addr, false, "BAD, BAD, BAD signature"},
        {"31 to 34", msg, header(34), addr, false, "BAD, BAD, BAD signature"},
        {"CR/LF message", "line one\r\nline two\r\n", sig, addr, false,
         "You have CR chars in the message. Try to verify with -u switch."},
        {"all-zero R", msg, zeroed(true), addr, false, "BAD, BAD, BAD signature"},
        {"all-zero S", msg, zeroed(false), addr, false, "BAD, BAD, BAD signature"},
        {"header 35", msg, header(35), addr, false, "nv out of range"},
        {"header 26", msg, header(26), addr, false, "nv out of range"},
        {"64 bytes", msg, platform::Base64Encode(Bytes(raw.begin(), raw.end() - 1)), addr, false,
         "The decoded signature is not 65 bytes long"},
        {"not Base64", msg, "*" + sig.substr(1), addr, false,
         "illegal base64 data at input byte 0"},
        {"engine refuses", msg, sig, addr, true, "BAD signature"},
        {"Bech32 address", msg, sig, bech32, false, bad_for_bech32.c_str()},
        {"address checksum", msg, sig,
         addr.substr(0, addr.size() - 1) + (addr.back() == 'z' ? 'y' : 'z'), false,
         "Address Checksum error"},
        {"bad Bech32 address", msg, sig, "bc1qinvalid", false,
         "Cannot decode bech32 address 'bc1qinvalid'"},
        {"empty address", msg, sig, "", false, "Cannot decode b58 string ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        btc::EC_Verify = nullptr;
        if (c.hook_refuses) btc::EC_Verify = [](auto, auto, auto) { return false; };
        Result<bool> ok = VerifySignature(c.message, c.signature, c.address);
        if (c.error == nullptr) {
            ASSERT_TRUE(ok) << ok.error().message();
            EXPECT_TRUE(*ok);
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error().message(), c.error);
        }
    }
}

TEST_F(ApiTest, VerifySignature_DefaultEngine_AnswersAsTheFullVerificationHook) {
    // With the engine's verification as a replaced hook, VerifySignature runs
    // the second double multiplication that the default skips.
    const auto full = [](std::span<const std::uint8_t> k, std::span<const std::uint8_t> s,
                         std::span<const std::uint8_t> m) { return secp256k1::Verify(k, s, m); };
    const mpz_class n = secp256k1::TheCurve().Order.Int;
    const mpz_class p = secp256k1::TheCurve().p.Int;
    const mpz_class half = secp256k1::TheCurve().HalfOrder.Int;
    const Bytes key = TestKey();
    const std::string msg = "edge signatures";

    std::vector<std::string> texts;
    for (bool compressed : {true, false}) {
        Result<std::string> good = SignMessage(msg, Wif(key, compressed));
        ASSERT_TRUE(good);
        texts.push_back(*good);
    }
    const std::vector<mpz_class> rs = {1,        2,     0x123, p - n - 1, half,
                                       half + 1, n - 1, 0,     n,         test::Pow2(256) - 1};
    for (std::size_t i = 0; i < 2; ++i) {
        const btc::MessageSignature m = btc::ParseMessageSignature(texts[i]);
        ASSERT_TRUE(m.ok());
        for (int nv = 27; nv <= 34; ++nv) {
            texts.push_back(
                btc::EncodeMessageSignature(static_cast<std::uint8_t>(nv), m.sig->Signature));
        }
    }
    for (const mpz_class& r : rs) {
        for (const mpz_class& s : std::vector<mpz_class>{1, half, n - 1, 0, n}) {
            secp256k1::Signature sig;
            sig.R = test::Num(r);
            sig.S = test::Num(s);
            for (int nv = 27; nv <= 34; ++nv) {
                texts.push_back(btc::EncodeMessageSignature(static_cast<std::uint8_t>(nv), sig));
            }
        }
    }

    std::map<std::string, int> outcomes;
    for (const std::string& address : {AddressOf(key, true), AddressOf(key, false)}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text + " " + address);
            btc::EC_Verify = nullptr;
            std::uint64_t before = btc::ecdsaVerifyCnt.load();
            const Result<bool> ours = VerifySignature(msg, text, address);
            const std::uint64_t ours_calls = btc::ecdsaVerifyCnt.load() - before;
            btc::EC_Verify = full;
            before = btc::ecdsaVerifyCnt.load();
            const Result<bool> reference = VerifySignature(msg, text, address);
            const std::uint64_t reference_calls = btc::ecdsaVerifyCnt.load() - before;

            ASSERT_EQ(ours.has_value(), reference.has_value());
            if (!ours) {
                EXPECT_EQ(ours.error().message(), reference.error().message());
            }
            EXPECT_EQ(ours_calls, reference_calls);
            ++outcomes[ours ? "true" : ours.error().message().substr(0, 18)];
        }
    }
    EXPECT_GT(outcomes["true"], 0);
    EXPECT_GT(outcomes["BAD signature for "], 0);
    EXPECT_GT(outcomes["BAD, BAD, BAD sign"], 0);
}

TEST_F(ApiTest, VerifySignature_UnparsableAddressWithoutOptions_PrintsNothing) {
    Result<std::string> signed_m = SignMessage("m", Wif(TestKey(), true));
    ASSERT_TRUE(signed_m);
    const std::string& sig = *signed_m;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Result<bool> ok = VerifySignature("m", sig, "0OIl");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message(), "Cannot decode b58 string '0OIl'");
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
}

TEST_F(ApiTest, VerifySignature_UnparsableAddressWithOptions_WritesUsageToStandardError) {
    RegisterOption("-address", "the address to verify against");
    RegisterOption("-u", "verify with LF line endings");
    Result<std::string> signed_m = SignMessage("m", Wif(TestKey(), true));
    ASSERT_TRUE(signed_m);
    const std::string& sig = *signed_m;
    ::testing::internal::CaptureStderr();
    Result<bool> ok = VerifySignature("m", sig, "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    EXPECT_NE(err.find("-address"), std::string::npos) << err;
    EXPECT_NE(err.find("the address to verify against"), std::string::npos) << err;
    EXPECT_NE(err.find("-u"), std::string::npos) << err;

    // A parsable address prints nothing, options or not.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(VerifySignature("m", sig, AddressOf(TestKey(), true)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ApiTest, PrintUsage_ReplacedPrinter_IsCalledInsteadOfWritingAnything) {
    RegisterOption("-x", "an option");
    int calls = 0;
    UsagePrinter = [&] { ++calls; };
    ::testing::internal::CaptureStderr();
    Result<bool> ok = VerifySignature("m", "", "not an address");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 1);
}

TEST_F(ApiTest, PrintUsage_AfterClearOptions_PrintsNothing) {
    RegisterOption("-x", "an option");
    ClearOptions();
    ::testing::internal::CaptureStderr();
    PrintUsage();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velqor
