// DecodePrivateAddr on any text. A key that parses prints as the same text,
// or, for a 38-byte payload whose marker byte is not 0x01, as its 37-byte
// form; parsing that text again gives the same record; the attached address
// holds the key's public key, on the curve and as OpenSSL computes it.

#include <algorithm>

#include "fuzz/fuzz_util.h"
#include "tests/support/openssl_ec.h"
#include "velqor/btc/addr.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/wallet.h"
#include "velqor/secp256k1/xy.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText({data, size});
    Result<btc::PrivateAddr> k = btc::DecodePrivateAddr(text);
    const Bytes dec = btc::Decodeb58(text);

    if (!k) {
        const std::string& e = k.error().message();
        if (dec.empty()) {
            FUZZ_CHECK(e == "Decodeb58 failed");
        } else if (dec.size() < 37) {
            FUZZ_CHECK(e == "Decoded data too short");
        } else if (dec.size() > 38) {
            FUZZ_CHECK(e == "Decoded data too long");
        } else {
            FUZZ_CHECK(e == "Checksum error" || e == "Private key out of range");
        }
        return 0;
    }

    FUZZ_CHECK(dec.size() == 37 || dec.size() == 38);
    FUZZ_CHECK(k->Version == dec[0]);
    FUZZ_CHECK(k->Key.size() == 32 && std::equal(k->Key.begin(), k->Key.end(), dec.begin() + 1));
    const bool compressed = dec.size() == 38 && dec[33] == 0x01;
    FUZZ_CHECK(k->BtcAddr.IsCompressed() == compressed);
    FUZZ_CHECK(k->BtcAddr.Version == static_cast<std::uint8_t>(dec[0] - 128));

    const std::string printed = k->String();
    if (dec.size() == 38 && !compressed) {
        // The marker byte is dropped: the 37-byte form of the same key.
        Bytes payload(dec.begin(), dec.begin() + 33);
        const auto sum = btc::Sha2Sum(payload);
        payload.insert(payload.end(), sum.begin(), sum.begin() + 4);
        FUZZ_CHECK(printed == btc::Encodeb58(payload));
    } else {
        FUZZ_CHECK(printed == text);
    }

    Result<btc::PrivateAddr> again = btc::DecodePrivateAddr(printed);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->Version == k->Version && again->Key == k->Key);
    FUZZ_CHECK(again->BtcAddr.Pubkey == k->BtcAddr.Pubkey);

    secp256k1::XY pub;
    FUZZ_CHECK(pub.ParsePubkey(k->BtcAddr.Pubkey));
    FUZZ_CHECK(pub.IsValid());
    FUZZ_CHECK(pub.Bytes(compressed) == k->BtcAddr.Pubkey);
    FUZZ_CHECK(test::openssl_ec::MulG(k->Key, compressed) == k->BtcAddr.Pubkey);
    return 0;
}
