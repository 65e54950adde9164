// The message layer's entry points: thin adapters over the signed-message
// core (btc/message), which parses once and answers with one closed outcome.

#include "velqor/btc/message.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "velqor/btc/bip322.h"
#include "velqor/btc/script.h"
#include "velqor/btc/script_sign.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/hex.h"
#include "velqor/velqor.h"

namespace velqor {

namespace {

static_assert(static_cast<int>(AddressType::P2PKH) == static_cast<int>(btc::ScriptType::P2PKH));
static_assert(static_cast<int>(AddressType::P2SH_P2WPKH) ==
              static_cast<int>(btc::ScriptType::P2SH_P2WPKH));
static_assert(static_cast<int>(AddressType::P2WPKH) == static_cast<int>(btc::ScriptType::P2WPKH));
static_assert(static_cast<int>(AddressType::P2TR) == static_cast<int>(btc::ScriptType::P2TR));
static_assert(static_cast<int>(AddressType::P2SH) == static_cast<int>(btc::ScriptType::P2SH));
static_assert(static_cast<int>(AddressType::P2WSH) == static_cast<int>(btc::ScriptType::P2WSH));
static_assert(static_cast<int>(SignatureFormat::Compact) ==
              static_cast<int>(btc::SignatureForm::Compact));
static_assert(static_cast<int>(SignatureFormat::Bip322Simple) ==
              static_cast<int>(btc::SignatureForm::Simple));
static_assert(static_cast<int>(SignatureFormat::Bip322Full) ==
              static_cast<int>(btc::SignatureForm::Full));
static_assert(static_cast<int>(SignatureFormat::Bip322ProofOfFunds) ==
              static_cast<int>(btc::SignatureForm::ProofOfFunds));

static_assert(static_cast<int>(ScriptWrapping::P2WSH) == static_cast<int>(btc::ScriptWrap::P2WSH));
static_assert(static_cast<int>(ScriptWrapping::P2SH) == static_cast<int>(btc::ScriptWrap::P2SH));
static_assert(static_cast<int>(ScriptWrapping::P2SH_P2WSH) ==
              static_cast<int>(btc::ScriptWrap::P2SH_P2WSH));

AddressType ToApi(btc::ScriptType t) {
    return static_cast<AddressType>(t);
}
btc::ScriptType ToBtc(AddressType t) {
    return static_cast<btc::ScriptType>(t);
}

constexpr AddressType kAddressTypes[] = {AddressType::P2PKH,  AddressType::P2SH_P2WPKH,
                                         AddressType::P2WPKH, AddressType::P2TR,
                                         AddressType::P2SH,   AddressType::P2WSH};
constexpr SignatureFormat kFormats[] = {SignatureFormat::Compact, SignatureFormat::Bip322Simple,
                                        SignatureFormat::Bip322Full,
                                        SignatureFormat::Bip322ProofOfFunds};

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value of the list whose name is name, in any case.
template <typename T, std::size_t N, typename NameOf>
Result<T> ByName(const T (&values)[N], NameOf name_of, std::string_view name,
                 std::string_view what) {
    for (const T v : values) {
        if (SameNameIgnoringCase(name_of(v), name)) return v;
    }
    return Error(ErrorKind::Malformed,
                 "Unknown " + std::string(what) + " '" + std::string(name) + "'");
}

}  // namespace

Result<MessageCheck> VerifyMessage(std::string_view message, std::string_view signature,
                                   std::string_view address) {
    Result<btc::Address> addr = btc::ParseAddress(address);
    if (!addr) {
        return addr.error();
    }
    Result<btc::DecodedSignature> sig = btc::DecodeSignature(signature, addr->type);
    if (!sig) {
        return sig.error();
    }
    Result<btc::MessageVerdict> v = btc::VerifyDecoded(AsBytes(message), *sig, *addr, address);
    if (!v) {
        return v.error();
    }
    MessageCheck check{ToApi(v->type), static_cast<SignatureFormat>(v->form), v->lock_time,
                       v->sequence};
    for (const auto& f : v->funds) {
        // A txid is shown in the reverse of its serialised order.
        btc::Hash256 shown = f.outpoint.txid;
        std::reverse(shown.begin(), shown.end());
        check.funds.push_back({platform::HexEncode(shown), f.outpoint.index, f.amount});
    }
    return check;
}

Result<std::string> SignMessageAs(std::string_view message, std::string_view privatekey,
                                  AddressType type, SignatureFormat format) {
    return SignMessageAs(message, privatekey, type, format, SignOptions{});
}

Result<std::string> SignMessageAs(std::string_view message, std::string_view privatekey,
                                  AddressType type, SignatureFormat format,
                                  const SignOptions& options) {
    Result<btc::WifKey> key = btc::DecodeWifKey(privatekey);
    if (!key) {
        return key.error();
    }
    const btc::Bip322Options bip322{options.prefixed,
                                    {options.version, options.lock_time, options.sequence}};
    return btc::SignAs(AsBytes(message), *key, ToBtc(type), static_cast<btc::SignatureForm>(format),
                       bip322);
}

Result<Bytes> MultisigScript(std::size_t k, std::vector<Bytes> pubkeys, bool sorted) {
    return btc::MultisigScript(k, std::move(pubkeys), sorted);
}

Result<std::string> AddressOfScript(std::span<const std::uint8_t> script, ScriptWrapping wrapping,
                                    Network network) {
    return btc::AddressOfScript(script, static_cast<btc::ScriptWrap>(wrapping),
                                network == Network::Main ? btc::Network::Main : btc::Network::Test);
}

namespace {

Result<std::vector<btc::WifKey>> DecodeWifKeys(std::span<const std::string> privatekeys) {
    std::vector<btc::WifKey> keys;
    keys.reserve(privatekeys.size());
    for (const std::string& text : privatekeys) {
        Result<btc::WifKey> key = btc::DecodeWifKey(text);
        if (!key) return key.error();
        keys.push_back(std::move(*key));
    }
    return keys;
}

btc::Bip322Options ScriptOptions(const SignOptions& options) {
    return {options.prefixed, {options.version, options.lock_time, options.sequence}};
}

}  // namespace

Result<std::string> SignMessageAsScript(std::string_view message,
                                        std::span<const std::string> privatekeys,
                                        std::span<const std::uint8_t> script,
                                        ScriptWrapping wrapping, SignatureFormat format,
                                        const SignOptions& options) {
    Result<std::vector<btc::WifKey>> keys = DecodeWifKeys(privatekeys);
    if (!keys) return keys.error();
    return btc::SignForScript(AsBytes(message), *keys, script,
                              static_cast<btc::ScriptWrap>(wrapping),
                              static_cast<btc::SignatureForm>(format), ScriptOptions(options));
}

Result<std::string> AddressOfTapscript(std::span<const std::uint8_t> internal_key,
                                       std::span<const std::uint8_t> script, Network network) {
    return btc::AddressOfTapscript(
        internal_key, script, network == Network::Main ? btc::Network::Main : btc::Network::Test);
}

Result<std::string> SignMessageAsTapscript(std::string_view message,
                                           std::span<const std::string> privatekeys,
                                           std::span<const std::uint8_t> internal_key,
                                           std::span<const std::uint8_t> script,
                                           SignatureFormat format, const SignOptions& options) {
    Result<std::vector<btc::WifKey>> keys = DecodeWifKeys(privatekeys);
    if (!keys) return keys.error();
    return btc::SignForTapscript(AsBytes(message), *keys, internal_key, script,
                                 static_cast<btc::SignatureForm>(format), ScriptOptions(options));
}

Result<std::string> AddressOf(std::string_view privatekey, AddressType type) {
    Result<btc::WifKey> key = btc::DecodeWifKey(privatekey);
    if (!key) {
        return key.error();
    }
    return btc::AddressOfKey(*key, ToBtc(type));
}

Result<AddressInfo> ParseAddress(std::string_view address) {
    Result<btc::Address> a = btc::ParseAddress(address);
    if (!a) {
        return a.error();
    }
    return AddressInfo{ToApi(a->type),
                       a->network == btc::Network::Main ? Network::Main : Network::Test,
                       std::move(a->program)};
}

std::string_view AddressTypeName(AddressType type) {
    switch (type) {
        case AddressType::P2PKH:
            return "P2PKH";
        case AddressType::P2SH_P2WPKH:
            return "P2SH-P2WPKH";
        case AddressType::P2WPKH:
            return "P2WPKH";
        case AddressType::P2TR:
            return "P2TR";
        case AddressType::P2SH:
            return "P2SH";
        case AddressType::P2WSH:
            return "P2WSH";
    }
    return "unknown";
}

Result<AddressType> ParseAddressType(std::string_view name) {
    return ByName(kAddressTypes, AddressTypeName, name, "address type");
}

std::string_view SignatureFormatName(SignatureFormat format) {
    switch (format) {
        case SignatureFormat::Compact:
            return "compact";
        case SignatureFormat::Bip322Simple:
            return "bip322-simple";
        case SignatureFormat::Bip322Full:
            return "bip322-full";
        case SignatureFormat::Bip322ProofOfFunds:
            return "bip322-pof";
    }
    return "unknown";
}

Result<SignatureFormat> ParseSignatureFormat(std::string_view name) {
    return ByName(kFormats, SignatureFormatName, name, "signature format");
}

std::string Describe(const MessageCheck& check) {
    std::string text(AddressTypeName(check.type));
    switch (check.format) {
        case SignatureFormat::Compact:
            text += ", compact";
            break;
        case SignatureFormat::Bip322Simple:
            text += ", BIP-322 simple";
            break;
        case SignatureFormat::Bip322Full:
            text += ", BIP-322 full";
            break;
        case SignatureFormat::Bip322ProofOfFunds:
            text += ", BIP-322 proof of funds";
            break;
    }
    if (check.lock_time != 0 || check.sequence != 0) {
        text += ", valid at time " + std::to_string(check.lock_time) + " and age " +
                std::to_string(check.sequence);
    }
    if (!check.funds.empty()) {
        std::uint64_t total = 0;
        for (const ProvenOutput& f : check.funds) {
            // Amounts are the PSBT's word: a sum past 64 bits stays at the top.
            total = f.amount > UINT64_MAX - total ? UINT64_MAX : total + f.amount;
        }
        text += ", proving " + std::to_string(check.funds.size()) + " output" +
                (check.funds.size() == 1 ? "" : "s") + " of " + std::to_string(total) +
                " satoshis (unchecked against the chain)";
    }
    return text;
}

std::array<std::uint8_t, 32> Bip322MessageHash(std::string_view message) {
    return btc::MessageHash(AsBytes(message));
}

}  // namespace velqor
