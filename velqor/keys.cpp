#include "velqor/keys.h"

#include <algorithm>

#include "velqor/btc/addr.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/hex.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/xy.h"

namespace velqor {

namespace {

constexpr std::size_t kKeySize = 32;
// The version bytes of wallet-import texts: 128 plus the P2PKH address version.
constexpr std::uint8_t kWifVersionMain = 128;
constexpr std::uint8_t kWifVersionTest = 239;

// The key as a PrivateAddr, checked in constant time: 32 bytes, 1 to n - 1.
Result<btc::PrivateAddr> PrivateFromBytes(std::span<const std::uint8_t> key, Network network,
                                          bool compressed) {
    if (key.size() != kKeySize) return Error("A private key is 32 bytes");
    secp256k1::Scalar s;
    std::uint64_t refused = s.SetB32(key) | s.IsZero();
    // Whether the key is usable is public; its value is not.
    Declassify(&refused, sizeof refused);
    if (refused != 0) return Error("Private key out of range");
    return btc::NewPrivateAddr(key, network == Network::Test ? kWifVersionTest : kWifVersionMain,
                               compressed);
}

}  // namespace

Result<BtcKey> KeyFromBytes(std::span<const std::uint8_t> key, Network network, bool compressed) {
    Result<btc::PrivateAddr> pa = PrivateFromBytes(key, network, compressed);
    if (!pa) return pa.error();
    BtcKey out;
    out.Private = pa->String();
    out.Priv = pa->Key;
    out.Public = platform::HexEncode(pa->BtcAddr.Pubkey);
    out.Pub = pa->BtcAddr.Pubkey;
    out.Address = pa->BtcAddr.String();
    return out;
}

Result<std::string> EncodeWif(std::span<const std::uint8_t> key, Network network, bool compressed) {
    Result<btc::PrivateAddr> pa = PrivateFromBytes(key, network, compressed);
    if (!pa) return pa.error();
    return pa->String();
}

Result<WifKey> DecodeWif(std::string_view wif) {
    Result<btc::WifKey> k = btc::DecodeWifKey(wif);
    if (!k) return k.error();
    WifKey out;
    std::copy(k->Key.begin(), k->Key.end(), out.key.begin());
    out.network = k->Version == kWifVersionTest ? Network::Test : Network::Main;
    out.compressed = k->Compressed;
    return out;
}

bool LooksLikeWif(std::string_view text) {
    return btc::DecodeWifKey(text).has_value();
}

Result<XOnlyKey> XOnlyPublicKeyOf(std::span<const std::uint8_t> pubkey) {
    secp256k1::XY point;
    if (!point.ParsePubkey(pubkey) || !point.IsValid())
        return Error("Not a public key: " + platform::HexEncode(pubkey));
    // From the parsed point, so that x is reduced like every key's.
    const Bytes compressed = point.Bytes(true);
    XOnlyKey x{};
    std::copy(compressed.begin() + 1, compressed.end(), x.begin());
    return x;
}

Result<XOnlyKey> TaprootOutputKeyOf(std::span<const std::uint8_t> pubkey) {
    Result<XOnlyKey> internal = XOnlyPublicKeyOf(pubkey);
    if (!internal) return internal.error();
    Result<btc::TaprootOutputKey> output = btc::TaprootTweakPublicKey(*internal);
    if (!output) return output.error();
    return output->key;
}

}  // namespace velqor
