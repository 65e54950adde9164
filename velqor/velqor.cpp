/*
 * Makes key pairs, signs and checks messages in the classic compact form, and keeps the list of
 * command-line options. The text encodings, hashing and curve work are left to the btc and
 * platform functions; the code here orders the calls and passes their errors on unchanged. Key
 * generation and signing share no state beyond the settings. Verification touches the option
 * registry when an address does not parse, because it then prints the usage summary.
 */
#include "velqor/velqor.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velqor/btc/addr.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/funcs.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/key.h"
#include "velqor/btc/message.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/hex.h"
#include "velqor/platform/random.h"
#include "velqor/secret.h"

namespace velqor {

namespace {

// The private-key version is the address version plus this.
constexpr std::uint8_t kSecretVersionOffset = 128;
// Read and dropped before the seed is drawn.
constexpr std::size_t kProbeSize = 256;
constexpr std::size_t kSeedSize = 32;
constexpr std::size_t kDigestSize = 32;

void PrintByteList(std::ostream& out, const Bytes& bytes) {
    out << '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out << ' ';
        // Without the cast a std::uint8_t is written as a character: 65 would appear as "A"
        // instead of 65.
        out << static_cast<unsigned>(bytes[i]);
    }
    out << "]\n";
}

// Each reader and writer of options holds mu for as long as it uses the vector.
struct OptionRegistry {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> options;
};

OptionRegistry& Options() {
    // Built on the first call, so an option may be registered during static initialisation,
    // whatever the order of the translation units.
    static OptionRegistry registry;
    return registry;
}

}  // namespace

std::uint8_t ver_pubkey() {
    return btc::AddrVerPubkey(Testnet);
}

std::uint8_t ver_secret() {
    // The sum is computed as int, hence the cast; an address version of 111 gives 239, and one
    // above 127 would wrap.
    return static_cast<std::uint8_t>(kSecretVersionOffset + ver_pubkey());
}

void BtcKey::Dump() const {
    Dump(std::cout);
}

void BtcKey::Dump(std::ostream& out) const {
    out << Private << '\n';
    PrintByteList(out, Priv);
    out << Public << '\n';
    PrintByteList(out, Pub);
    out << Address << '\n';
}

Result<BtcKey> GenerateKeyPair() {
    return GenerateKeyPair(Testnet ? Network::Test : Network::Main, !Uncompressed);
}

Result<BtcKey> GenerateKeyPair(Network network, bool compressed) {
    {
        std::array<std::uint8_t, kProbeSize> probe{};
        // A source that fails here ends the call before a seed exists. A successful call draws
        // 256, 32 and 32 bytes in that order, so a replayed random source gives the same key only
        // while this order stays.
        if (Result<void> r = platform::ReadRandom(probe); !r) return r.error();
    }

    SecretArray<kSeedSize> seed;
    if (Result<void> r = platform::ReadRandom(seed); !r) return r.error();
    SecretArray<kDigestSize> key;
    // The private key is the digest of the seed, not the seed itself.
    btc::ShaHash(seed, key);
    // Leave no trace of the seed: first the key over it, then fresh bytes.
    std::copy(key.begin(), key.end(), seed.begin());
    (void)platform::ReadRandom(seed);

    const auto version = static_cast<std::uint8_t>(kSecretVersionOffset +
                                                   btc::AddrVerPubkey(network == Network::Test));
    btc::PrivateAddr pa = btc::NewPrivateAddr(key, version, compressed);
    BtcKey out;
    out.Private = pa.String();
    out.Priv = pa.Key;
    out.Public = platform::HexEncode(pa.BtcAddr.Pubkey);
    out.Pub = pa.BtcAddr.Pubkey;
    out.Address = pa.BtcAddr.String();
    return out;
}

Result<std::string> SignMessage(std::string_view message, std::string_view privatekey) {
    // Signing needs the key and its form only; the public key is never derived.
    Result<btc::WifKey> signer = btc::DecodeWifKey(privatekey);
    if (!signer) return signer.error();
    return btc::SignCompact(AsBytes(message), *signer, btc::ClassicKind(signer->Compressed), false);
}

Result<bool> VerifySignature(std::string_view message, std::string_view signature,
                             std::string_view address) {
    // The address is read first, so when both inputs are malformed the caller gets the address
    // error.
    Result<btc::BtcAddr> addr = btc::NewAddrFromString(address);
    if (!addr) {
        PrintUsage();
        return addr.error();
    }

    btc::MessageSignature parsed = btc::ParseMessageSignature(signature);
    if (!parsed.ok()) return *parsed.err;

    // The classic check compares the key hash alone, whatever the version.
    btc::Address key_hash;
    key_hash.program.assign(addr->Hash160.begin(), addr->Hash160.end());
    if (const auto failed = btc::CheckCompact(AsBytes(message), parsed, key_hash, true)) {
        return btc::MessageError(*failed, addr->String());
    }
    return true;
}

void RegisterOption(std::string_view name, std::string_view help) {
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    // Both texts are copied, so the caller's may go away; a repeated name is kept as a second
    // entry, in order of registration.
    reg.options.emplace_back(std::string(name), std::string(help));
}

void ClearOptions() {
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.options.clear();
}

void PrintUsage() {
    // The hook runs before the lock is taken, so it may itself call RegisterOption or ClearOptions
    // without deadlock.
    if (UsagePrinter) {
        UsagePrinter();
        return;
    }
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (reg.options.empty()) return;
    std::size_t width = 0;
    // The longest name sets the column, so the subtraction below cannot go under zero: with names
    // of 4 and 7 characters the padding is 5 and 2 spaces.
    for (const auto& [name, help] : reg.options) width = std::max(width, name.size());
    std::string text = "Options:\n";
    for (const auto& [name, help] : reg.options) {
        text += "  " + name + std::string(width - name.size() + 2, ' ') + help + '\n';
    }
    std::cerr << text << std::flush;
}

}  // namespace velqor
