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
constexpr std::uint8_t kCarriageReturn = 0x0D;

void PrintByteList(std::ostream& out, const Bytes& bytes) {
    out << '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out << ' ';
        out << static_cast<unsigned>(bytes[i]);
    }
    out << "]\n";
}

std::array<std::uint8_t, kDigestSize> MessageDigest(std::string_view message) {
    std::array<std::uint8_t, kDigestSize> hash{};
    btc::HashFromMessage(AsBytes(message), hash);
    return hash;
}

// How a well-formed signature ends against a parsed address. Errors of the
// address and signature parsers are passed up before any of these.
enum class VerifyOutcome {
    Valid,           // the recovered key hashes to the address
    NoKey,           // no public key can be recovered from R, S and the header
    NotVerified,     // the recovered key does not verify it (only a replaced hook says so)
    OtherKeyWithCr,  // another key's hash, and the message holds a carriage return
    OtherKey,        // another key's hash
};

// The answer and error text of each outcome. No default: a new outcome does
// not compile until it has its text. addr is not const: its text is cached on
// first use.
Result<bool> Answer(VerifyOutcome outcome, btc::BtcAddr& addr) {
    switch (outcome) {
        case VerifyOutcome::Valid:
            return true;
        case VerifyOutcome::NoKey:
            return Error(ErrorKind::Invalid, "BAD, BAD, BAD signature");
        case VerifyOutcome::NotVerified:
            return Error(ErrorKind::Invalid, "BAD signature");
        case VerifyOutcome::OtherKeyWithCr:
            return Error(ErrorKind::Invalid,
                         "You have CR chars in the message. Try to verify with -u switch.");
        case VerifyOutcome::OtherKey:
            return Error(ErrorKind::Invalid, "BAD signature for " + addr.String());
    }
    Fatal("VerifySignature: outcome out of range");
}

VerifyOutcome CheckMessageSignature(std::string_view message, const btc::MessageSignature& parsed,
                                    const btc::BtcAddr& addr) {
    const btc::Signature& sig = *parsed.sig;
    const bool compressed = btc::IsCompressedKind(parsed.header.kind);
    const std::array<std::uint8_t, kDigestSize> hash = MessageDigest(message);

    std::optional<btc::PublicKey> key = sig.RecoverPublicKey(hash, parsed.header.recid);
    if (!key) return VerifyOutcome::NoKey;
    const Bytes pub = key->XY.Bytes(compressed);

    if (!btc::EcdsaVerifyRecovered(pub, sig, hash)) return VerifyOutcome::NotVerified;

    // Only the key hashes are compared; the version bytes play no part.
    std::array<std::uint8_t, 20> signer{};
    btc::RimpHash(pub, signer);
    if (signer == addr.Hash160) return VerifyOutcome::Valid;
    if (message.find(static_cast<char>(kCarriageReturn)) != std::string_view::npos) {
        return VerifyOutcome::OtherKeyWithCr;
    }
    return VerifyOutcome::OtherKey;
}

struct OptionRegistry {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> options;
};

OptionRegistry& Options() {
    static OptionRegistry registry;
    return registry;
}

}  // namespace

std::uint8_t ver_pubkey() {
    return btc::AddrVerPubkey(Testnet);
}

std::uint8_t ver_secret() {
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
    {
        std::array<std::uint8_t, kProbeSize> probe{};
        if (Result<void> r = platform::ReadRandom(probe); !r) return r.error();
    }

    SecretArray<kSeedSize> seed;
    if (Result<void> r = platform::ReadRandom(seed); !r) return r.error();
    SecretArray<kDigestSize> key;
    btc::ShaHash(seed, key);
    // Leave no trace of the seed: first the key over it, then fresh bytes.
    std::copy(key.begin(), key.end(), seed.begin());
    (void)platform::ReadRandom(seed);

    btc::PrivateAddr pa = btc::NewPrivateAddr(key, ver_secret(), !Uncompressed);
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
    const std::array<std::uint8_t, kDigestSize> hash = MessageDigest(message);

    int recid = 0;
    Result<secp256k1::Signature> rs = btc::EcdsaSign(signer->Key, hash, &recid);
    if (!rs) return rs.error();

    // The id comes from signing itself, already flipped with S to its low
    // twin: it is the one id whose recovered key is the signer's. Only ids 0
    // and 1 are written; 2 and 3 (the nonce point's x at or above n, R its
    // remainder) are refused, as a search over ids 0 and 1 would find no key
    // of the signer's for them.
    if (recid > 1) return Error("Something went wrong. The message has not been signed.");
    return btc::EncodeMessageSignature(
        btc::EncodeCompactHeader(btc::ClassicKind(signer->Compressed), recid), *rs);
}

Result<bool> VerifySignature(std::string_view message, std::string_view signature,
                             std::string_view address) {
    Result<btc::BtcAddr> addr = btc::NewAddrFromString(address);
    if (!addr) {
        PrintUsage();
        return addr.error();
    }

    btc::MessageSignature parsed = btc::ParseMessageSignature(signature);
    if (!parsed.ok()) return *parsed.err;

    return Answer(CheckMessageSignature(message, parsed, *addr), *addr);
}

void RegisterOption(std::string_view name, std::string_view help) {
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.options.emplace_back(std::string(name), std::string(help));
}

void ClearOptions() {
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.options.clear();
}

void PrintUsage() {
    if (UsagePrinter) {
        UsagePrinter();
        return;
    }
    OptionRegistry& reg = Options();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (reg.options.empty()) return;
    std::size_t width = 0;
    for (const auto& [name, help] : reg.options) width = std::max(width, name.size());
    std::string text = "Options:\n";
    for (const auto& [name, help] : reg.options) {
        text += "  " + name + std::string(width - name.size() + 2, ' ') + help + '\n';
    }
    std::cerr << text << std::flush;
}

}  // namespace velqor
