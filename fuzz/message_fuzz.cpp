// VerifyMessage on any message, signature and address (input: mode byte with
// bit 0 clear, then address, 0x00, signature, 0x00, message): every outcome is
// a check of a known type and format or an error with a text.
//
// With mode bit 0 set: bits 1-2 the address type (one of the four a key signs
// for), bits 3-4 the format (proofs of funds included, which are refused), bit
// 5 the test network, bit 6 the unprefixed pre-2.0 form, bit 7 chosen to_sign
// fields; then a version byte (0 and 1 give versions 0 and 2, others the byte
// itself), four bytes of lock time and four of sequence (read with bit 7
// only), two bytes naming a bit of the decoded signature, then the message;
// the private key is the SHA-256 of the whole input. A signature SignMessageAs
// makes for a supported request verifies with that type, format, lock time and
// sequence against the key's address of the type, and carries its prefix
// exactly when asked; with the named bit changed it fails, unless the change
// turns a BIP-137 SegWit header into the compressed-key header of the same
// recovery id, which wallets without a script type write and which verifies by
// design.

#include "fuzz/fuzz_util.h"
#include "velqor/btc/bip322.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/base64.h"
#include "velqor/platform/sha256.h"
#include "velqor/velqor.h"

using namespace velqor;

namespace {

std::uint32_t Word(fuzz::Reader& in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{in.Byte()} << (8 * i);
    return v;
}

// Whether SignMessageAs signs the request.
bool Signs(AddressType t, SignatureFormat f, const SignOptions& o) {
    const bool fields = o.version != 0 || o.lock_time != 0 || o.sequence != 0;
    switch (f) {
        case SignatureFormat::Compact:
            return t != AddressType::P2TR && !fields;
        case SignatureFormat::Bip322Simple:
            return !fields && (t == AddressType::P2WPKH || t == AddressType::P2TR ||
                               (t == AddressType::P2SH_P2WPKH && !o.prefixed));
        case SignatureFormat::Bip322Full:
            return o.version == 0 || o.version == 2;
        case SignatureFormat::Bip322ProofOfFunds:
            return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t mode = in.Byte();

    if ((mode & 1) == 0) {
        const std::string_view address = in.Field();
        const std::string_view signature = in.Field();
        const std::string_view message = fuzz::AsText(in.Rest());
        const Result<MessageCheck> ok = VerifyMessage(message, signature, address);
        if (ok) {
            FUZZ_CHECK(static_cast<int>(ok->type) >= 0 && static_cast<int>(ok->type) <= 5);
            FUZZ_CHECK(static_cast<int>(ok->format) >= 0 && static_cast<int>(ok->format) <= 3);
            const bool full = ok->format == SignatureFormat::Bip322Full ||
                              ok->format == SignatureFormat::Bip322ProofOfFunds;
            FUZZ_CHECK(full || (ok->lock_time == 0 && ok->sequence == 0));
            // Only a proof of funds lists outputs, and it lists at least one.
            FUZZ_CHECK(ok->funds.empty() == (ok->format != SignatureFormat::Bip322ProofOfFunds));
        } else {
            FUZZ_CHECK(!ok.error().message().empty());
        }
        return 0;
    }

    const auto type = static_cast<AddressType>((mode >> 1) & 3);
    const auto format = static_cast<SignatureFormat>((mode >> 3) & 3);
    const std::uint8_t version = (mode & 0x20) ? 239 : 128;
    SignOptions options;
    options.prefixed = (mode & 0x40) == 0;
    if ((mode & 0x80) != 0) {
        const std::uint8_t v = in.Byte();
        options.version = v == 0 ? 0 : v == 1 ? 2 : v;
        options.lock_time = Word(in);
        options.sequence = Word(in);
    }
    const std::size_t flip = in.Byte() | (std::size_t{in.Byte()} << 8);
    const std::string message(fuzz::AsText(in.Rest()));

    const auto key = platform::Sha256::Digest({data, size});
    const std::string wif = btc::NewPrivateAddr(key, version, true).String();
    const Result<std::string> address = AddressOf(wif, type);
    FUZZ_CHECK(address.has_value());

    fuzz::SeedRandom({data, size});
    const Result<std::string> sig = SignMessageAs(message, wif, type, format, options);
    platform::RandomSource = nullptr;
    FUZZ_CHECK(sig.has_value() == Signs(type, format, options));
    if (!sig) {
        FUZZ_CHECK(sig.error().kind() == ErrorKind::Unsupported);
        return 0;
    }

    const Result<MessageCheck> ok = VerifyMessage(message, *sig, *address);
    FUZZ_CHECK(ok.has_value());
    FUZZ_CHECK(ok->type == type && ok->format == format);
    FUZZ_CHECK(ok->lock_time == options.lock_time && ok->sequence == options.sequence);
    const btc::PrefixedText split = btc::SplitPrefix(*sig);
    FUZZ_CHECK(split.prefix.has_value() ==
               (options.prefixed && format != SignatureFormat::Compact));

    Bytes raw = *platform::Base64Decode(split.base64);
    const std::size_t at = (flip / 8) % raw.size();
    const std::uint8_t before = raw[at];
    raw[at] = static_cast<std::uint8_t>(raw[at] ^ (1u << (flip % 8)));
    const std::string changed = std::string(sig->substr(0, sig->size() - split.base64.size())) +
                                platform::Base64Encode(raw);
    const Result<MessageCheck> bad = VerifyMessage(message, changed, *address);
    const bool same_key_header = format == SignatureFormat::Compact && at == 0 && before >= 35 &&
                                 raw[0] >= 31 && raw[0] <= 34 && (raw[0] - 31) == (before - 27) % 4;
    FUZZ_CHECK(bad.has_value() == same_key_header);
    return 0;
}
