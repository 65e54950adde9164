// The constant-time check: runs every operation on secrets with the secret
// bytes marked undefined for valgrind's memcheck. A branch or a memory index
// that depends on them is then a memcheck report ("conditional jump or move
// depends on uninitialised value", "use of uninitialised value"), and
// `valgrind --error-exitcode=1` fails. The public results (public keys, R
// and S, addresses) are marked defined again by the library where they
// become public, or here before they are looked at.
//
//   velqor-ct-check          every operation; exit 0 when memcheck stays quiet
//   velqor-ct-check --kernels NAME
//                            the same with the field kernel set NAME in place
//                            of the one the dispatch chooses
//   velqor-ct-check --plant  one deliberate branch on a secret, which memcheck
//                            must report: the check of the check
//
// Built only with -DVELQOR_CT_CHECK=ON, which also lets the library's
// Declassify reach memcheck.

#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/btc/ecdsa.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/keys.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/field_kernels.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/velqor.h"

namespace {

namespace ec = velqor::secp256k1;

void Secret(const void* p, std::size_t n) {
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}

void Public(const void* p, std::size_t n) {
    VALGRIND_MAKE_MEM_DEFINED(p, n);
}

// Fixed bytes, so that every run takes the same public paths.
std::array<std::uint8_t, 32> Bytes32(std::uint8_t seed) {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
    return b;
}

// Random bytes marked secret as they come out of the source.
velqor::Result<void> SecretRandom(std::span<std::uint8_t> buf) {
    static std::uint8_t counter = 1;
    for (std::size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<std::uint8_t>(counter * 29 + i * 7);
    }
    ++counter;
    Secret(buf.data(), buf.size());
    return {};
}

int Step(const char* name) {
    std::printf("%s\n", name);
    std::fflush(stdout);
    return 0;
}

// Keys around n and of other lengths than 32 bytes: the low 256 bits count,
// and a key of 0 modulo n is refused.
constexpr const std::array<std::uint8_t, 32>& kOrder = ec::kOrderBytes;

struct Key {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

std::vector<Key> Keys() {
    const auto b = Bytes32(1);
    std::vector<std::uint8_t> above(kOrder.begin(), kOrder.end());
    above.back() = 0x50;  // n + 15
    std::vector<std::uint8_t> all_ones(32, 0xFF);
    std::vector<std::uint8_t> longer(b.begin(), b.end());
    longer.insert(longer.begin(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    return {{"32 bytes", {b.begin(), b.end()}},
            {"20 bytes", {b.begin(), b.begin() + 20}},
            {"40 bytes", longer},
            {"above n", above},
            {"2^256 - 1", all_ones},
            {"n", {kOrder.begin(), kOrder.end()}}};
}

void CheckBaseMultiply() {
    for (const Key& k : Keys()) {
        std::printf("BaseMultiply, key of %s\n", k.name);
        for (std::size_t out_size : {33, 65}) {
            std::vector<std::uint8_t> key = k.bytes;
            Secret(key.data(), key.size());
            std::array<std::uint8_t, 65> out{};
            bool ok = ec::BaseMultiply(key, std::span(out).first(out_size));
            Public(&ok, sizeof ok);
            Public(out.data(), out.size());
        }
    }
}

void CheckEcdsaSign() {
    for (const Key& k : Keys()) {
        if (k.bytes.size() != 32) continue;
        std::printf("EcdsaSign, key of %s\n", k.name);
        for (std::uint8_t seed : {3, 9}) {
            std::vector<std::uint8_t> key = k.bytes;
            const auto hash = Bytes32(seed);
            Secret(key.data(), key.size());
            velqor::Result<ec::Signature> sig = velqor::btc::EcdsaSign(key, hash);
            if (!sig) std::printf("  %s\n", sig.error().message().c_str());
            velqor::Result<ec::Signature> det = velqor::btc::EcdsaSignDeterministic(key, hash);
            if (!det) std::printf("  deterministic: %s\n", det.error().message().c_str());
        }
    }
}

void CheckSignMessage(const std::string& wif) {
    Step("SignMessage");
    for (const char* message : {"a message", ""}) {
        std::string secret_wif = wif;
        Secret(secret_wif.data(), secret_wif.size());
        velqor::Result<std::string> sig = velqor::SignMessage(message, secret_wif);
        if (!sig) {
            std::printf("  %s\n", sig.error().message().c_str());
            continue;
        }
        Public(sig->data(), sig->size());
    }
}

std::string CheckGenerateKeyPair(bool testnet, bool uncompressed) {
    std::printf("GenerateKeyPair (%s, %s)\n", testnet ? "testnet" : "main network",
                uncompressed ? "uncompressed" : "compressed");
    velqor::Testnet = testnet;
    velqor::Uncompressed = uncompressed;
    velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    velqor::Testnet = false;
    velqor::Uncompressed = false;
    if (!key) {
        std::printf("  %s\n", key.error().message().c_str());
        return {};
    }
    Public(key->Pub.data(), key->Pub.size());
    Public(key->Public.data(), key->Public.size());
    Public(key->Address.data(), key->Address.size());
    return key->Private;
}

// A key pair and a wallet-import text from 32 secret bytes (keys.h).
void CheckKeyFromBytes() {
    for (const bool compressed : {true, false}) {
        Step(compressed ? "KeyFromBytes, EncodeWif" : "KeyFromBytes, EncodeWif (uncompressed)");
        auto key = Bytes32(5);
        Secret(key.data(), key.size());
        velqor::Result<velqor::BtcKey> pair =
            velqor::KeyFromBytes(key, velqor::Network::Main, compressed);
        if (!pair) {
            std::printf("  %s\n", pair.error().message().c_str());
            continue;
        }
        Public(pair->Pub.data(), pair->Pub.size());
        Public(pair->Public.data(), pair->Public.size());
        Public(pair->Address.data(), pair->Address.size());
        velqor::Result<std::string> wif = velqor::EncodeWif(key, velqor::Network::Test, compressed);
        if (!wif) std::printf("  %s\n", wif.error().message().c_str());
    }
}

void CheckSchnorrSign() {
    for (std::uint8_t seed : {4, 12}) {
        Step("SchnorrSign");
        auto key = Bytes32(seed);
        auto aux = Bytes32(static_cast<std::uint8_t>(seed + 1));
        const auto msg = Bytes32(static_cast<std::uint8_t>(seed + 2));
        Secret(key.data(), key.size());
        Secret(aux.data(), aux.size());
        velqor::Result<ec::SchnorrSignature> sig = ec::SchnorrSign(msg, key, aux);
        if (!sig) std::printf("  %s\n", sig.error().message().c_str());
        Step("TaprootTweakSecretKey");
        std::array<std::uint8_t, 32> tweaked{};
        velqor::Result<void> ok = velqor::btc::TaprootTweakSecretKey(key, tweaked);
        if (!ok) std::printf("  %s\n", ok.error().message().c_str());
    }
}

// Every address type with every signature format for the same key, and its
// addresses. The rows a key cannot sign (an uncompressed key with a SegWit
// type, Taproot's compact) take their error paths with the key secret too.
void CheckSignMessageAs(const std::string& wif) {
    using velqor::AddressType;
    using velqor::SignatureFormat;
    for (AddressType type :
         {AddressType::P2PKH, AddressType::P2SH_P2WPKH, AddressType::P2WPKH, AddressType::P2TR}) {
        for (SignatureFormat format : {SignatureFormat::Compact, SignatureFormat::Bip322Simple,
                                       SignatureFormat::Bip322Full}) {
            std::printf("SignMessageAs %s, format %d\n",
                        std::string(velqor::AddressTypeName(type)).c_str(),
                        static_cast<int>(format));
            std::string secret_wif = wif;
            Secret(secret_wif.data(), secret_wif.size());
            velqor::Result<std::string> sig =
                velqor::SignMessageAs("a message", secret_wif, type, format);
            if (!sig) {
                std::printf("  %s\n", sig.error().message().c_str());
                continue;
            }
            Public(sig->data(), sig->size());
        }
        std::printf("AddressOf %s\n", std::string(velqor::AddressTypeName(type)).c_str());
        std::string secret_wif = wif;
        Secret(secret_wif.data(), secret_wif.size());
        velqor::Result<std::string> addr = velqor::AddressOf(secret_wif, type);
        if (!addr) {
            std::printf("  %s\n", addr.error().message().c_str());
            continue;
        }
        Public(addr->data(), addr->size());
    }
}

// A branch on a secret bit, which memcheck must see (and the disassembly
// check, check_branches.py, which reads this function on its own).
[[gnu::noinline]] int Plant() {
    Step("planted branch on a secret");
    auto key = Bytes32(7);
    Secret(key.data(), key.size());
    volatile int r = 0;
    if (key[0] & 1) r = 1;
    return r;
}

}  // namespace

// velqor-ct-check [--kernels NAME | --plant]
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--plant") == 0) {
        Plant();
        return 0;
    }
    // The kernel set the dispatch chooses, or the one named to run instead.
    const ec::field_detail::KernelSet* set = &ec::field_detail::ChosenKernelSet();
    if (argc > 2 && std::strcmp(argv[1], "--kernels") == 0) {
        set = nullptr;
        for (const auto& s : ec::field_detail::KernelSets()) {
            if (std::strcmp(s.name, argv[2]) == 0) set = &s;
        }
        if (set == nullptr || !set->usable()) {
            std::fprintf(stderr, "no kernel set %s that this CPU runs\n", argv[2]);
            return 2;
        }
        ec::field_detail::UseKernelSet(*set);
    }
    velqor::platform::RandomSource = SecretRandom;
    std::printf("field kernels: %s\n", set->name);
    CheckBaseMultiply();
    CheckEcdsaSign();
    for (bool testnet : {false, true}) {
        for (bool uncompressed : {false, true}) {
            const std::string wif = CheckGenerateKeyPair(testnet, uncompressed);
            if (wif.empty()) continue;
            CheckSignMessage(wif);
            CheckSignMessageAs(wif);
        }
    }
    // A wallet-import text of a key above n (n + 15, which signs as 15).
    std::string above_n;
    for (const Key& k : Keys()) {
        if (std::strcmp(k.name, "above n") != 0) continue;
        std::vector<std::uint8_t> key = k.bytes;
        Secret(key.data(), key.size());
        Step("NewPrivateAddr and its text, key above n");
        above_n = velqor::btc::NewPrivateAddr(key, 0x80, true).String();
    }
    CheckSignMessage(above_n);
    CheckSignMessageAs(above_n);
    CheckSchnorrSign();
    CheckKeyFromBytes();
    return 0;
}
