// Freed memory holds no secret: generating a key and signing with it (the
// classic signature, Schnorr, the Taproot tweak and BIP-322), and reading a
// wallet-import text, every block handed back to the allocator (free, and the
// old block of a realloc) is searched for the key, the nonce and the nonce's
// inverse, the tweaked key (big-endian and in GMP's limb order, any 16 bytes
// of them) and for the wallet-import text.
//
// A program of its own: it replaces free and realloc for the whole process,
// which sanitizer builds cannot share.

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "velqor/btc/addr.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/velqor.h"

extern "C" void __libc_free(void* p);
extern "C" void* __libc_realloc(void* p, std::size_t n);

namespace {

// What the search looks for; filled before scanning starts, never allocated
// during it.
constexpr std::size_t kMaxNeedles = 24;
constexpr std::size_t kWindow = 16;

struct Needle {
    const char* name = nullptr;
    std::array<std::uint8_t, 64> bytes{};
    std::size_t size = 0;
};

struct Finding {
    const char* name = nullptr;
    std::size_t block = 0;
};

Needle g_needles[kMaxNeedles];
std::size_t g_needle_count = 0;
Finding g_findings[64];
std::size_t g_finding_count = 0;
std::size_t g_blocks_scanned = 0;
bool g_scanning = false;

void AddNeedle(const char* name, std::span<const std::uint8_t> b) {
    Needle& n = g_needles[g_needle_count++];
    n.name = name;
    n.size = b.size();
    std::copy(b.begin(), b.end(), n.bytes.begin());
}

bool Contains(const std::uint8_t* block, std::size_t size, const std::uint8_t* what,
              std::size_t len) {
    return size >= len && memmem(block, size, what, len) != nullptr;
}

// Any kWindow consecutive bytes of a needle (all of it when it is shorter).
void Scan(void* p) {
    if (p == nullptr || !g_scanning) return;
    const auto* block = static_cast<const std::uint8_t*>(p);
    const std::size_t size = malloc_usable_size(p);
    ++g_blocks_scanned;
    for (std::size_t i = 0; i < g_needle_count; ++i) {
        const Needle& n = g_needles[i];
        const std::size_t len = std::min(n.size, kWindow);
        for (std::size_t at = 0; at + len <= n.size; ++at) {
            if (Contains(block, size, n.bytes.data() + at, len)) {
                if (g_finding_count < std::size(g_findings)) {
                    g_findings[g_finding_count++] = {n.name, size};
                }
                break;
            }
        }
    }
}

// A random source of fixed bytes, so that the test knows the key and the nonce.
constexpr std::uint8_t kRandomByte = 0x5A;
velqor::Result<void> FixedRandom(std::span<std::uint8_t> buf) {
    std::fill(buf.begin(), buf.end(), kRandomByte);
    return {};
}

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> b) {
    std::array<std::uint8_t, 32> out{};
    SHA256(b.data(), b.size(), out.data());
    return out;
}

std::array<std::uint8_t, 32> Reversed(std::array<std::uint8_t, 32> b) {
    std::reverse(b.begin(), b.end());
    return b;
}

std::array<std::uint8_t, 32> Be32(const mpz_class& v) {
    std::array<std::uint8_t, 32> b{};
    std::size_t n = 0;
    std::array<std::uint8_t, 32> tmp{};
    mpz_export(tmp.data(), &n, 1, 1, 1, 0, v.get_mpz_t());
    std::copy(tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(n), b.end() - n);
    return b;
}

TEST(FreedMemory, GenerateKeyPairAndSignMessage_NoCopyOfKeyNonceInverseOrWifText) {
    velqor::platform::RandomSource = FixedRandom;
    const std::string message = "a message to sign";

    // The key is the double SHA-256 of the 32-byte seed; the nonce the SHA-256
    // of key, digest and the first random block.
    const std::array<std::uint8_t, 32> seed = [] {
        std::array<std::uint8_t, 32> s{};
        s.fill(kRandomByte);
        return s;
    }();
    const auto key = Sha256(Sha256(seed));
    std::array<std::uint8_t, 32> digest{};
    velqor::btc::HashFromMessage(
        {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, digest);
    std::array<std::uint8_t, 96> chain{};
    std::copy(key.begin(), key.end(), chain.begin());
    std::copy(digest.begin(), digest.end(), chain.begin() + 32);
    std::fill(chain.begin() + 64, chain.end(), kRandomByte);
    const auto nonce = Sha256(chain);
    mpz_class k, kinv;
    mpz_import(k.get_mpz_t(), nonce.size(), 1, 1, 1, 0, nonce.data());
    ASSERT_LT(k, velqor::secp256k1::TheCurve().Order.Int);
    mpz_invert(kinv.get_mpz_t(), k.get_mpz_t(),
               velqor::secp256k1::TheCurve().Order.Int.get_mpz_t());
    const auto inverse = Be32(kinv);

    AddNeedle("key", key);
    AddNeedle("key in limb order", Reversed(key));
    AddNeedle("nonce", nonce);
    AddNeedle("nonce in limb order", Reversed(nonce));
    AddNeedle("nonce inverse", inverse);
    AddNeedle("nonce inverse in limb order", Reversed(inverse));

    std::string wif;
    {
        g_scanning = true;
        velqor::Result<velqor::BtcKey> pair = velqor::GenerateKeyPair();
        g_scanning = false;
        ASSERT_TRUE(pair) << pair.error().message();
        ASSERT_TRUE(std::equal(key.begin(), key.end(), pair->Priv.begin()));
        wif = pair->Private;
        AddNeedle("wallet-import text",
                  {reinterpret_cast<const std::uint8_t*>(wif.data()), wif.size()});
        g_scanning = true;
        velqor::Result<std::string> sig = velqor::SignMessage(message, wif);
        g_scanning = false;
        ASSERT_TRUE(sig) << sig.error().message();
        g_scanning = true;
    }  // the key record is released here, under the search too
    g_scanning = false;
    velqor::platform::RandomSource = nullptr;

    EXPECT_GT(g_blocks_scanned, 10u);
    for (std::size_t i = 0; i < g_finding_count; ++i) {
        ADD_FAILURE() << g_findings[i].name << " in a freed block of " << g_findings[i].block
                      << " bytes";
    }
    velqor::WipeString(wif);
}

// BIP-340's tagged hash of data.
std::array<std::uint8_t, 32> Tagged(const std::string& tag, std::span<const std::uint8_t> data) {
    const auto t = Sha256({reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
    std::vector<std::uint8_t> all(t.begin(), t.end());
    all.insert(all.end(), t.begin(), t.end());
    all.insert(all.end(), data.begin(), data.end());
    return Sha256(all);
}

void AddBothOrders(const char* name, const char* limb_name, const std::array<std::uint8_t, 32>& b) {
    AddNeedle(name, b);
    AddNeedle(limb_name, Reversed(b));
}

void ExpectNoFindings() {
    EXPECT_GT(g_blocks_scanned, 10u);
    for (std::size_t i = 0; i < g_finding_count; ++i) {
        ADD_FAILURE() << g_findings[i].name << " in a freed block of " << g_findings[i].block
                      << " bytes";
    }
}

void StartSearch() {
    g_needle_count = 0;
    g_finding_count = 0;
    g_blocks_scanned = 0;
}

TEST(FreedMemory, SchnorrTweakAndBip322Signing_NoCopyOfKeyNonceOrTweakedKey) {
    StartSearch();
    velqor::platform::RandomSource = FixedRandom;
    namespace ec = velqor::secp256k1;
    std::array<std::uint8_t, 32> key{}, aux{}, msg{};
    for (std::size_t i = 0; i < 32; ++i) {
        key[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
        aux[i] = static_cast<std::uint8_t>(0x77 ^ i);
        msg[i] = static_cast<std::uint8_t>(i);
    }
    // BIP-340's nonce of (key, aux, msg): d is the key of the even-y point,
    // t = d xor hash_aux(aux), k' = hash_nonce(t, P, msg) mod n, and the nonce
    // k' or n - k'.
    std::array<std::uint8_t, 33> point{};
    ASSERT_TRUE(ec::BaseMultiply(key, point));
    const mpz_class& n = ec::TheCurve().Order.Int;
    mpz_class d;
    mpz_import(d.get_mpz_t(), key.size(), 1, 1, 1, 0, key.data());
    if (point[0] == 0x03) d = n - d;
    const auto d_bytes = Be32(d);
    const auto aux_hash = Tagged("BIP0340/aux", aux);
    std::array<std::uint8_t, 32> t{};
    for (std::size_t i = 0; i < 32; ++i) t[i] = d_bytes[i] ^ aux_hash[i];
    std::vector<std::uint8_t> nonce_input(t.begin(), t.end());
    nonce_input.insert(nonce_input.end(), point.begin() + 1, point.end());
    nonce_input.insert(nonce_input.end(), msg.begin(), msg.end());
    const auto rand = Tagged("BIP0340/nonce", nonce_input);
    mpz_class k;
    mpz_import(k.get_mpz_t(), rand.size(), 1, 1, 1, 0, rand.data());
    k %= n;
    std::array<std::uint8_t, 32> tweaked{};
    ASSERT_TRUE(velqor::btc::TaprootTweakSecretKey(key, tweaked));
    mpz_class tw;
    mpz_import(tw.get_mpz_t(), tweaked.size(), 1, 1, 1, 0, tweaked.data());
    const std::string wif = velqor::btc::NewPrivateAddr(key, 0x80, true).String();

    AddBothOrders("key", "key in limb order", key);
    AddBothOrders("even-y key", "even-y key in limb order", d_bytes);
    AddBothOrders("Schnorr nonce", "Schnorr nonce in limb order", Be32(k));
    AddBothOrders("negated Schnorr nonce", "negated Schnorr nonce in limb order", Be32(n - k));
    AddBothOrders("Schnorr t", "Schnorr t in limb order", t);
    AddBothOrders("tweaked key", "tweaked key in limb order", tweaked);
    AddBothOrders("negated tweaked key", "negated tweaked key in limb order", Be32(n - tw));
    AddNeedle("wallet-import text",
              {reinterpret_cast<const std::uint8_t*>(wif.data()), wif.size()});

    g_scanning = true;
    {
        velqor::Result<ec::SchnorrSignature> sig = ec::SchnorrSign(msg, key, aux);
        EXPECT_TRUE(sig);
        std::array<std::uint8_t, 32> out{};
        EXPECT_TRUE(velqor::btc::TaprootTweakSecretKey(key, out));
        velqor::Wipe(out);
        using velqor::AddressType;
        using velqor::SignatureFormat;
        const std::pair<AddressType, SignatureFormat> rows[] = {
            {AddressType::P2WPKH, SignatureFormat::Bip322Simple},
            {AddressType::P2WPKH, SignatureFormat::Bip322Full},
            {AddressType::P2SH_P2WPKH, SignatureFormat::Bip322Full},
            {AddressType::P2PKH, SignatureFormat::Bip322Full},
            {AddressType::P2TR, SignatureFormat::Bip322Simple},
            {AddressType::P2TR, SignatureFormat::Bip322Full},
        };
        for (const auto& [type, format] : rows) {
            velqor::Result<std::string> s = velqor::SignMessageAs("a message", wif, type, format);
            EXPECT_TRUE(s) << s.error().message();
        }
    }
    g_scanning = false;
    velqor::platform::RandomSource = nullptr;
    ExpectNoFindings();
}

TEST(FreedMemory, WifTextOverAHundredCharacters_LeavesNoCopyOfTheKeyItCarries) {
    // A text too long to be a key whose decoding holds one: the key must not
    // be left behind by the refusal.
    StartSearch();
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xA1 + 3 * i);
    std::vector<std::uint8_t> payload(50, 0x80);
    payload.insert(payload.end(), key.begin(), key.end());
    const std::string text = velqor::btc::Encodeb58(payload);
    ASSERT_GT(text.size(), 100u);
    AddBothOrders("key", "key in limb order", key);
    g_scanning = true;
    {
        velqor::Result<velqor::btc::PrivateAddr> pa = velqor::btc::DecodePrivateAddr(text);
        EXPECT_FALSE(pa);
    }
    g_scanning = false;
    EXPECT_EQ(g_finding_count, 0u) << g_findings[0].name;
}

TEST(FreedMemory, TheSearch_FindsAKeyLeftInAFreedBlock) {
    // The check of the check: a buffer freed with the key in it is reported.
    g_needle_count = 0;
    g_finding_count = 0;
    std::array<std::uint8_t, 32> key{};
    key.fill(0xC3);
    AddNeedle("planted key", key);
    auto* block = static_cast<std::uint8_t*>(std::malloc(100));
    ASSERT_NE(block, nullptr);
    std::copy(key.begin(), key.begin() + 20, block + 40);
    // The block escapes, so that the compiler keeps the copy and the free.
    asm volatile("" : : "r"(block) : "memory");
    g_scanning = true;
    std::free(block);
    g_scanning = false;
    ASSERT_EQ(g_finding_count, 1u);
    EXPECT_STREQ(g_findings[0].name, "planted key");
}

}  // namespace

extern "C" void free(void* p) {
    Scan(p);
    __libc_free(p);
}

extern "C" void* realloc(void* p, std::size_t n) {
    // The old block is searched as if it were freed: a move leaves it behind.
    Scan(p);
    return __libc_realloc(p, n);
}
