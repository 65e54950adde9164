/*
 * Converts between public keys, address texts and output scripts. ParseAddress sends a text to the
 * Bech32 or the Base58 reader by its prefix, and either one yields an Address of type, network and
 * program. From there ScriptPubKey and AddressText give the script and the text again without
 * needing a key. ScriptOf and AddressOf start from a key instead and pass it through CheckKey
 * before hashing or slicing it. The script builders put their opcodes around the hash or key with
 * Join.
 */
#include "velqor/btc/script.h"

#include <algorithm>

#include "velqor/btc/addr.h"
#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/hash.h"

namespace velqor::btc {

namespace {

// The opcodes of the four scripts.
constexpr std::uint8_t OP_0 = 0x00;
constexpr std::uint8_t OP_1 = 0x51;
constexpr std::uint8_t OP_DUP = 0x76;
constexpr std::uint8_t OP_EQUAL = 0x87;
constexpr std::uint8_t OP_EQUALVERIFY = 0x88;
constexpr std::uint8_t OP_HASH160 = 0xa9;
constexpr std::uint8_t OP_CHECKSIG = 0xac;

// A push of n bytes below 76 is the single opcode n.
constexpr std::uint8_t Push(std::size_t n) {
    return static_cast<std::uint8_t>(n);
}

// The version as an address encodes it; in the script the same version is the opcode OP_1 (0x51).
constexpr int kTaprootVersion = 1;

Bytes Join(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> body,
           std::initializer_list<std::uint8_t> tail) {
    Bytes out(head);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tail);
    return out;
}

std::string_view Hrp(Network network) {
    return network == Network::Main ? "bc" : "tb";
}

// A SEC 1 key by its length and first byte; whether the point is on the curve
// is the signature check's concern.
Result<void> CheckKey(ScriptType type, std::span<const std::uint8_t> key) {
    // An x-only key has no leading type byte, so its length is all there is to test here.
    if (type == ScriptType::P2TR) {
        if (key.size() != kXOnlyKeySize) {
            return Error("Taproot needs the 32-byte x-only output key");
        }
        return {};
    }
    // The length is compared first, so key[0] is not read from an empty span.
    const bool compressed = key.size() == kCompressedKeySize && (key[0] == 0x02 || key[0] == 0x03);
    const bool uncompressed = key.size() == kUncompressedKeySize && key[0] == 0x04;
    if (!compressed && !uncompressed) {
        return Error("Invalid public key");
    }
    // P2PKH takes either form, but the two hash differently and so give different addresses for
    // one private key. This comes after the form check, so a malformed key is reported as invalid
    // whatever the type.
    if (uncompressed && type != ScriptType::P2PKH) {
        return Error("SegWit addresses need the compressed public key");
    }
    return {};
}

// hash is the 20-byte hash of a key or a script; the version byte alone says which of them it is
// and on which network.
std::string Base58Address(std::uint8_t version, std::span<const std::uint8_t> hash) {
    BtcAddr a;
    a.Version = version;
    std::copy(hash.begin(), hash.end(), a.Hash160.begin());
    return a.String();
}

// The network is settled by the caller from the prefix and given to the decoder as the
// human-readable part it should expect.
Result<Address> ParseWitnessAddress(std::string_view text, Network network) {
    auto decoded = bech32::DecodeWitnessAddress(Hrp(network), text);
    if (!decoded) {
        return decoded.error();
    }
    const int version = decoded->version;
    const std::size_t size = decoded->program.size();
    Address a;
    a.network = network;
    if (version == 0 && size == kHash160Size) {
        a.type = ScriptType::P2WPKH;
    } else if (version == 0) {
        a.type = ScriptType::P2WSH;
    } else if (version == kTaprootVersion && size == kXOnlyKeySize) {
        a.type = ScriptType::P2TR;
    } else {
        // The address decoded properly but no type here covers it, for example version 2, or
        // version 1 with a program that is not 32 bytes. The kind is Inconclusive because that
        // does not make the address wrong.
        return Error(ErrorKind::Inconclusive, "Unsupported witness program: version " +
                                                  std::to_string(version) + ", " +
                                                  std::to_string(size) + " bytes");
    }
    a.program = std::move(decoded->program);
    return a;
}

// Read by the classic address reader, so that a text it refuses gets the very
// error message verification of the classic kind gives.
Result<Address> ParseBase58Address(std::string_view text) {
    const Result<BtcAddr> classic = NewAddrFromString(text);
    if (!classic) {
        return classic.error();
    }
    Address a;
    switch (classic->Version) {
        case kP2pkhVersionMain:
            a = {ScriptType::P2PKH, Network::Main, {}};
            break;
        case kP2pkhVersionTest:
            a = {ScriptType::P2PKH, Network::Test, {}};
            break;
        // The version byte says only that a script is hashed, not which one, so a nested key hash
        // is read as P2SH as well; P2SH_P2WPKH never comes from parsing.
        case kP2shVersionMain:
            a = {ScriptType::P2SH, Network::Main, {}};
            break;
        case kP2shVersionTest:
            a = {ScriptType::P2SH, Network::Test, {}};
            break;
        default:
            return Error("Unknown address version " + std::to_string(classic->Version));
    }
    // The cases above leave the program empty; the hash is filled in here for all four.
    a.program.assign(classic->Hash160.begin(), classic->Hash160.end());
    return a;
}

// "bc1" or "tb1" in either case.
bool HasPrefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            // Upper and lower case ASCII letters lie 32 apart: 'B' is 66 and 'b' is 98. The digit
            // is compared as it is.
            c = static_cast<char>(c + 32);
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// 25 bytes: 76 a9 14, the hash, 88 ac, where 0x14 is the push of 20 bytes.
Bytes P2pkhScript(std::span<const std::uint8_t, kHash160Size> key_hash) {
    return Join({OP_DUP, OP_HASH160, Push(kHash160Size)}, key_hash, {OP_EQUALVERIFY, OP_CHECKSIG});
}

Bytes P2shScript(std::span<const std::uint8_t, kHash160Size> script_hash) {
    return Join({OP_HASH160, Push(kHash160Size)}, script_hash, {OP_EQUAL});
}

Bytes P2wpkhScript(std::span<const std::uint8_t, kHash160Size> key_hash) {
    return Join({OP_0, Push(kHash160Size)}, key_hash, {});
}

// 34 bytes: 00 20 and the hash. Only the push length sets it apart from the 22-byte P2WPKH script,
// which starts with 00 14.
Bytes P2wshScript(std::span<const std::uint8_t, 32> script_hash) {
    return Join({OP_0, Push(script_hash.size())}, script_hash, {});
}

Bytes P2trScript(std::span<const std::uint8_t, kXOnlyKeySize> output_key) {
    return Join({OP_1, Push(kXOnlyKeySize)}, output_key, {});
}

// Serves for scripts too: the nested type hashes its redeem script with the same function as its
// key.
Hash160Bytes KeyHash(std::span<const std::uint8_t> key) {
    Hash160Bytes h{};
    RimpHash(key, h);
    return h;
}

// The script that a P2SH_P2WPKH address commits to; its KeyHash is the hash that ScriptOf and
// AddressOf use for that type. An uncompressed key is refused, as for native SegWit.
Result<Bytes> NestedRedeemScript(std::span<const std::uint8_t> key) {
    if (auto ok = CheckKey(ScriptType::P2SH_P2WPKH, key); !ok) {
        return ok.error();
    }
    return P2wpkhScript(KeyHash(key));
}

Result<Bytes> ScriptOf(ScriptType type, std::span<const std::uint8_t> key) {
    if (auto ok = CheckKey(type, key); !ok) {
        return ok.error();
    }
    switch (type) {
        case ScriptType::P2PKH:
            return P2pkhScript(KeyHash(key));
        case ScriptType::P2SH_P2WPKH:
            // From the inside out: the key's 20-byte hash, the 22-byte P2WPKH script around it,
            // that script's hash, and the 23-byte P2SH script.
            return P2shScript(KeyHash(P2wpkhScript(KeyHash(key))));
        case ScriptType::P2WPKH:
            return P2wpkhScript(KeyHash(key));
        case ScriptType::P2TR:
            // first with a fixed size is undefined on a shorter span; CheckKey has made sure of
            // exactly 32 bytes.
            return P2trScript(key.first<kXOnlyKeySize>());
        case ScriptType::P2SH:
        case ScriptType::P2WSH:
            break;
    }
    return Error(ErrorKind::Unsupported, "A script hash is not the script of a single key");
}

Result<std::string> AddressOf(ScriptType type, Network network, std::span<const std::uint8_t> key) {
    // Runs for the script-hash types as well, so with a malformed key they fail with the key's
    // error and not with Unsupported.
    if (auto ok = CheckKey(type, key); !ok) {
        return ok.error();
    }
    const bool main = network == Network::Main;
    switch (type) {
        case ScriptType::P2PKH:
            return Base58Address(main ? kP2pkhVersionMain : kP2pkhVersionTest, KeyHash(key));
        case ScriptType::P2SH_P2WPKH:
            return Base58Address(main ? kP2shVersionMain : kP2shVersionTest,
                                 KeyHash(P2wpkhScript(KeyHash(key))));
        case ScriptType::P2WPKH:
            return bech32::EncodeWitnessAddress(Hrp(network), 0, KeyHash(key));
        case ScriptType::P2TR:
            // Taproot encodes the output key itself, with no hash. It is taken as already tweaked;
            // no tweak is applied here.
            return bech32::EncodeWitnessAddress(Hrp(network), kTaprootVersion, key);
        case ScriptType::P2SH:
        case ScriptType::P2WSH:
            break;
    }
    return Error(ErrorKind::Unsupported, "A script hash is not the address of a single key");
}

Bytes Address::ScriptPubKey() const {
    // The program's size is the one its type was parsed with; anything else is
    // a caller's programming error.
    const std::size_t want =
        type == ScriptType::P2TR || type == ScriptType::P2WSH ? kXOnlyKeySize : kHash160Size;
    // The fixed-size first calls below also depend on this. An Address whose program was never
    // filled in stops here.
    if (program.size() != want) {
        Fatal("Address program of the wrong size");
    }
    switch (type) {
        case ScriptType::P2PKH:
            return P2pkhScript(std::span(program).first<kHash160Size>());
        // Both types give the same script, since the output shows only a hash and not what was
        // hashed.
        case ScriptType::P2SH_P2WPKH:
        case ScriptType::P2SH:
            return P2shScript(std::span(program).first<kHash160Size>());
        case ScriptType::P2WPKH:
            return P2wpkhScript(std::span(program).first<kHash160Size>());
        case ScriptType::P2TR:
            return P2trScript(std::span(program).first<kXOnlyKeySize>());
        case ScriptType::P2WSH:
            return P2wshScript(std::span(program).first<32>());
    }
    Fatal("Unknown script type");
}

Result<Address> ParseAddress(std::string_view text) {
    // A text with a SegWit prefix stays with the Bech32 reader: if that refuses it, the error is
    // returned and Base58 is not tried.
    if (HasPrefix(text, "bc1")) {
        return ParseWitnessAddress(text, Network::Main);
    }
    if (HasPrefix(text, "tb1")) {
        return ParseWitnessAddress(text, Network::Test);
    }
    return ParseBase58Address(text);
}

}  // namespace velqor::btc

namespace velqor::btc {

// Works from the stored program, so unlike AddressOf it also covers P2SH and P2WSH. A nested
// address and a P2SH address with the same program and network give the same text.
Result<std::string> AddressText(const Address& address) {
    const bool main = address.network == Network::Main;
    switch (address.type) {
        case ScriptType::P2PKH:
            return Base58Address(main ? kP2pkhVersionMain : kP2pkhVersionTest, address.program);
        case ScriptType::P2SH_P2WPKH:
        case ScriptType::P2SH:
            return Base58Address(main ? kP2shVersionMain : kP2shVersionTest, address.program);
        case ScriptType::P2WPKH:
        // Both are witness version 0; the length of the program, 20 or 32 bytes, keeps their texts
        // apart.
        case ScriptType::P2WSH:
            return bech32::EncodeWitnessAddress(Hrp(address.network), 0, address.program);
        case ScriptType::P2TR:
            return bech32::EncodeWitnessAddress(Hrp(address.network), kTaprootVersion,
                                                address.program);
    }
    // Every enumerator returns above, so this is reached only by a type value outside the enum.
    Fatal("AddressText: type out of range");
}

}  // namespace velqor::btc
