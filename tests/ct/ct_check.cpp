// The constant-time check: runs every operation on secrets with the secret
// bytes marked undefined for valgrind's memcheck. A branch or a memory index
// that depends on them is then a memcheck report ("conditional jump or move
// depends on uninitialised value", "use of uninitialised value"), and
// `valgrind --error-exitcode=1` fails. The public results (public keys, R
// and S, addresses) are marked defined again by the library where they
// become public, or here before they are looked at.
//
//   velqor-ct-check          every operation; exit 0 when memcheck stays quiet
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

#include "velqor/btc/ecdsa.h"
#include "velqor/btc/taproot.h"
#include "velqor/keys.h"
#include "velqor/platform/random.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/field_kernels.h"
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

void CheckBaseMultiply() {
    Step("BaseMultiply");
    for (std::size_t out_size : {33, 65}) {
        auto key = Bytes32(1);
        Secret(key.data(), key.size());
        std::array<std::uint8_t, 65> out{};
        bool ok = ec::BaseMultiply(key, std::span(out).first(out_size));
        Public(&ok, sizeof ok);
        Public(out.data(), out.size());
        if (!ok) std::printf("  BaseMultiply refused the key\n");
    }
}

void CheckEcdsaSign() {
    Step("EcdsaSign");
    auto key = Bytes32(2);
    const auto hash = Bytes32(3);
    Secret(key.data(), key.size());
    velqor::Result<ec::Signature> sig = velqor::btc::EcdsaSign(key, hash);
    if (!sig) std::printf("  %s\n", sig.error().message().c_str());
    Step("EcdsaSignDeterministic");
    velqor::Result<ec::Signature> det = velqor::btc::EcdsaSignDeterministic(key, hash);
    if (!det) std::printf("  %s\n", det.error().message().c_str());
}

void CheckSignMessage(const std::string& wif) {
    Step("SignMessage");
    std::string secret_wif = wif;
    Secret(secret_wif.data(), secret_wif.size());
    velqor::Result<std::string> sig = velqor::SignMessage("a message", secret_wif);
    if (!sig) {
        std::printf("  %s\n", sig.error().message().c_str());
        return;
    }
    Public(sig->data(), sig->size());
}

std::string CheckGenerateKeyPair(bool uncompressed) {
    Step(uncompressed ? "GenerateKeyPair (uncompressed)" : "GenerateKeyPair");
    velqor::Uncompressed = uncompressed;
    velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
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
    Step("SchnorrSign");
    auto key = Bytes32(4);
    auto aux = Bytes32(5);
    const auto msg = Bytes32(6);
    Secret(key.data(), key.size());
    Secret(aux.data(), aux.size());
    velqor::Result<ec::SchnorrSignature> sig = ec::SchnorrSign(msg, key, aux);
    if (!sig) std::printf("  %s\n", sig.error().message().c_str());
    Step("TaprootTweakSecretKey");
    std::array<std::uint8_t, 32> tweaked{};
    velqor::Result<void> ok = velqor::btc::TaprootTweakSecretKey(key, tweaked);
    if (!ok) std::printf("  %s\n", ok.error().message().c_str());
}

// The other address types and signature formats of the same key.
void CheckSignMessageAs(const std::string& wif) {
    using velqor::AddressType;
    using velqor::SignatureFormat;
    const struct {
        const char* name;
        AddressType type;
        SignatureFormat format;
    } cases[] = {
        {"SignMessageAs P2SH-P2WPKH compact", AddressType::P2SH_P2WPKH, SignatureFormat::Compact},
        {"SignMessageAs P2WPKH BIP-322 simple", AddressType::P2WPKH, SignatureFormat::Bip322Simple},
        {"SignMessageAs P2TR BIP-322 simple", AddressType::P2TR, SignatureFormat::Bip322Simple},
        {"SignMessageAs P2TR BIP-322 full", AddressType::P2TR, SignatureFormat::Bip322Full},
        // RFC 6979 nonces: the HMAC on the key and the legacy spend.
        {"SignMessageAs P2PKH BIP-322 full", AddressType::P2PKH, SignatureFormat::Bip322Full},
        {"SignMessageAs P2SH-P2WPKH BIP-322 full", AddressType::P2SH_P2WPKH,
         SignatureFormat::Bip322Full},
    };
    for (const auto& c : cases) {
        Step(c.name);
        std::string secret_wif = wif;
        Secret(secret_wif.data(), secret_wif.size());
        velqor::Result<std::string> sig =
            velqor::SignMessageAs("a message", secret_wif, c.type, c.format);
        if (!sig) {
            std::printf("  %s\n", sig.error().message().c_str());
            continue;
        }
        Public(sig->data(), sig->size());
    }
    for (AddressType type : {AddressType::P2WPKH, AddressType::P2TR}) {
        Step("AddressOf");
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

// A branch on a secret bit, which memcheck must see.
int Plant() {
    Step("planted branch on a secret");
    auto key = Bytes32(7);
    Secret(key.data(), key.size());
    volatile int r = 0;
    if (key[0] & 1) r = 1;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--plant") == 0) {
        Plant();
        return 0;
    }
    velqor::platform::RandomSource = SecretRandom;
    std::printf("field kernel: %s\n", ec::field_detail::ChosenKernelSet().name);
    CheckBaseMultiply();
    CheckEcdsaSign();
    const std::string wif = CheckGenerateKeyPair(false);
    const std::string wif_uncompressed = CheckGenerateKeyPair(true);
    if (!wif.empty()) CheckSignMessage(wif);
    if (!wif_uncompressed.empty()) CheckSignMessage(wif_uncompressed);
    if (!wif.empty()) CheckSignMessageAs(wif);
    CheckSchnorrSign();
    CheckKeyFromBytes();
    return 0;
}
