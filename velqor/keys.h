#pragma once

// Keys from raw bytes and back, and the public keys a Taproot output uses.
// Each works on the key it is given, never on the settings Testnet and
// Uncompressed. Network is velqor.h's (the network of ParseAddress).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velqor/result.h"
#include "velqor/secret.h"
#include "velqor/velqor.h"

namespace velqor {

// A 32-byte x-only public key (BIP-340) or Taproot output key (BIP-341).
using XOnlyKey = std::array<std::uint8_t, 32>;

// The fields of a wallet-import text.
struct WifKey {
    SecretArray<32> key;              // the private key, big-endian; cleared on release
    Network network = Network::Main;  // Test for version 239, Main for every other
    bool compressed = false;          // its public key is the 33-byte form
};

// The key pair of the 32-byte big-endian private key `key`, as GenerateKeyPair
// makes it: WIF text, bytes, public key, P2PKH address. An error when the key
// is not 32 bytes, or is 0 or not below the group order ("Private key out of
// range").
[[nodiscard]] Result<BtcKey> KeyFromBytes(std::span<const std::uint8_t> key, Network network,
                                          bool compressed = true);
// The wallet-import text of the 32-byte private key; errors as KeyFromBytes.
[[nodiscard]] Result<std::string> EncodeWif(std::span<const std::uint8_t> key, Network network,
                                            bool compressed = true);
// The fields of a wallet-import text; SignMessage's errors for a text that is
// not one.
[[nodiscard]] Result<WifKey> DecodeWif(std::string_view wif);
// Whether the text decodes as a wallet-import text of any version: a caller
// that shows text from outside can keep such a text (a private key) unshown.
[[nodiscard]] bool LooksLikeWif(std::string_view text);

// The x-only key (BIP-340) of a public key of 33 or 65 bytes: its x
// coordinate. An error for bytes that are not a public key on the curve.
[[nodiscard]] Result<XOnlyKey> XOnlyPublicKeyOf(std::span<const std::uint8_t> pubkey);
// The Taproot output key (BIP-341) of a public key with no script tree: the
// key that a P2TR address of the key holds. Errors as XOnlyPublicKeyOf.
[[nodiscard]] Result<XOnlyKey> TaprootOutputKeyOf(std::span<const std::uint8_t> pubkey);

}  // namespace velqor
