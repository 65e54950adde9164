#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velqor/bytes.h"
#include "velqor/result.h"

namespace velqor::btc {

// The output scripts of addresses: the four a single key is paid to, then the
// two script hashes whose script a signature reveals (P2SH: any redeem script
// other than a nested key hash; P2WSH: a witness script).
enum class ScriptType { P2PKH, P2SH_P2WPKH, P2WPKH, P2TR, P2SH, P2WSH };
enum class Network { Main, Test };

inline constexpr std::size_t kHash160Size = 20;
inline constexpr std::size_t kCompressedKeySize = 33;
inline constexpr std::size_t kUncompressedKeySize = 65;
inline constexpr std::size_t kXOnlyKeySize = 32;

// Base58 address versions: key hash and script hash, per network.
inline constexpr std::uint8_t kP2pkhVersionMain = 0;
inline constexpr std::uint8_t kP2pkhVersionTest = 111;
inline constexpr std::uint8_t kP2shVersionMain = 5;
inline constexpr std::uint8_t kP2shVersionTest = 196;

using Hash160Bytes = std::array<std::uint8_t, kHash160Size>;

// OP_DUP OP_HASH160 <hash> OP_EQUALVERIFY OP_CHECKSIG; also the script code a
// P2WPKH spend signs.
[[nodiscard]] Bytes P2pkhScript(std::span<const std::uint8_t, kHash160Size> key_hash);
// OP_HASH160 <hash> OP_EQUAL.
[[nodiscard]] Bytes P2shScript(std::span<const std::uint8_t, kHash160Size> script_hash);
// OP_0 <hash>: a version 0 witness program of a key hash.
[[nodiscard]] Bytes P2wpkhScript(std::span<const std::uint8_t, kHash160Size> key_hash);
// OP_0 <hash>: a version 0 witness program of a script's SHA-256.
[[nodiscard]] Bytes P2wshScript(std::span<const std::uint8_t, 32> script_hash);
// OP_1 <key>: a version 1 witness program of an x-only output key.
[[nodiscard]] Bytes P2trScript(std::span<const std::uint8_t, kXOnlyKeySize> output_key);

// The key argument of the functions below: a SEC 1 public key for P2PKH (33
// or 65 bytes), the 33-byte compressed key for P2SH_P2WPKH and P2WPKH, the
// 32-byte x-only output key for P2TR (tweaked by the caller).

// RIPEMD-160 of SHA-256 of key: the hash a P2PKH or P2WPKH script names.
[[nodiscard]] Hash160Bytes KeyHash(std::span<const std::uint8_t> key);
// The redeem script of P2SH_P2WPKH, OP_0 <key hash>, whose hash the P2SH
// script names.
[[nodiscard]] Result<Bytes> NestedRedeemScript(std::span<const std::uint8_t> key);
// The output script of the type for the key (one of the four key types).
[[nodiscard]] Result<Bytes> ScriptOf(ScriptType type, std::span<const std::uint8_t> key);
// The address text of the type for the key on the network (one of the four key types).
[[nodiscard]] Result<std::string> AddressOf(ScriptType type, Network network,
                                            std::span<const std::uint8_t> key);

// The one address model: an address text read into its type, network and
// program. A script-hash address reads as P2SH: whether its script is a
// nested key hash shows only in what a signature reveals.
struct Address {
    ScriptType type = ScriptType::P2PKH;
    Network network = Network::Main;
    // The key hash, the script hash (20 bytes, P2WSH 32), or for P2TR the
    // x-only output key.
    Bytes program;

    [[nodiscard]] Bytes ScriptPubKey() const;
};

// The text of an address model (program of its type's size): Base58 or
// Bech32/Bech32m as its type is written.
[[nodiscard]] Result<std::string> AddressText(const Address& address);

// Base58 key-hash and script-hash addresses of either network, and SegWit
// addresses "bc1"/"tb1" (either case) of version 0 (key or script hash) or of
// version 1 with a 32-byte key. Other witness programs (versions 2 to 16,
// reserved for upgrades) are refused as inconclusive, with their own error.
[[nodiscard]] Result<Address> ParseAddress(std::string_view text);

}  // namespace velqor::btc
