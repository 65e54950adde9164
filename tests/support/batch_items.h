#pragma once

// Batch items whose verdicts are known in advance, shared by the tests of the
// batch library, the thread tests and the tool's batch mode.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "velqor/batch.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/sha256.h"
#include "velqor/velqor.h"

namespace velqor {

// Verdicts as text in test failures.
inline void PrintTo(const Verdict& v, std::ostream* os) {
    if (v.valid())
        *os << "{valid, " << Describe(*v.check);
    else
        *os << "{error \"" << v.check.error().message() << "\" of kind "
            << static_cast<int>(v.check.error().kind());
    *os << ", malformed " << v.malformed << "}";
}

}  // namespace velqor

namespace velqor::test {

struct CheckedItem {
    BatchItem item;
    Verdict expected;
};

// A signing key of its own for each seed, compressed for even seeds.
inline btc::PrivateAddr BatchKey(std::size_t seed) {
    const std::string text = "batch key " + std::to_string(seed);
    const auto d =
        platform::Sha256::Digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return btc::NewPrivateAddr(Bytes(d.begin(), d.end()), 128, seed % 2 == 0);
}

inline Verdict Failed(ErrorKind kind, std::string error) {
    Verdict v;
    v.check = Error(kind, std::move(error));
    return v;
}

inline Verdict Valid(AddressType type, SignatureFormat format) {
    Verdict v;
    v.check = MessageCheck{type, format};
    return v;
}

// `count` items cycling through six kinds: a valid compact signature, the
// same signature over another message, an address that does not parse, a
// signature of the wrong length, a valid compact signature over a message of
// special characters, and a valid BIP-322 signature for a SegWit address
// (compressed keys only).
inline std::vector<CheckedItem> MixedItems(std::size_t count) {
    constexpr std::size_t kKeys = 7;
    std::vector<btc::PrivateAddr> keys;
    for (std::size_t k = 0; k < kKeys; ++k) keys.push_back(BatchKey(k));
    std::vector<CheckedItem> items;
    for (std::size_t i = 0; i < count; ++i) {
        btc::PrivateAddr& key = keys[i % kKeys];
        const std::string address = key.BtcAddr.String();
        std::string message = "message " + std::to_string(i);
        if (i % 6 == 4) message += " \"quoted\" \\ tab\t line\n caf\xC3\xA9 \xF0\x9F\x98\x80";
        const Result<std::string> signature = SignMessage(message, key.String());
        CheckedItem c{{message, signature ? *signature : signature.error().message(), address},
                      Valid(AddressType::P2PKH, SignatureFormat::Compact)};
        switch (i % 6) {
            case 1:
                c.item.message += '!';
                c.expected = Failed(ErrorKind::Invalid, "BAD signature for " + address);
                break;
            case 2:
                c.item.address = "0" + address;
                c.expected = Failed(ErrorKind::Malformed,
                                    "Cannot decode b58 string '" + c.item.address + "'");
                break;
            case 3:
                c.item.signature = "AAAA";
                c.expected =
                    Failed(ErrorKind::Malformed, "The decoded signature is not 65 bytes long");
                break;
            case 5: {
                const std::string wif = keys[i % kKeys / 2 * 2].String();
                const Result<std::string> witness =
                    SignMessageAs(message, wif, AddressType::P2WPKH, SignatureFormat::Bip322Simple);
                const Result<std::string> segwit = AddressOf(wif, AddressType::P2WPKH);
                c.item.signature = witness ? *witness : witness.error().message();
                c.item.address = segwit ? *segwit : segwit.error().message();
                c.expected = Valid(AddressType::P2WPKH, SignatureFormat::Bip322Simple);
                break;
            }
        }
        items.push_back(std::move(c));
    }
    return items;
}

}  // namespace velqor::test
