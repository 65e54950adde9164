// NewAddrFromString on any text. An address that parses prints as the same
// text, also when its record is rebuilt from the parsed members alone; every
// refusal carries one of the parser's messages.

#include "fuzz/fuzz_util.h"
#include "velqor/btc/addr.h"
#include "velqor/btc/hash.h"
#include "velqor/platform/hex.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText({data, size});
    Result<btc::BtcAddr> a = btc::NewAddrFromString(text);
    const bool segwit_prefix = text.starts_with("bc1") || text.starts_with("tb1");

    if (!a) {
        const std::string& e = a.error().message();
        if (segwit_prefix) {
            FUZZ_CHECK(e == "Cannot decode bech32 address '" + std::string(text) + "'");
            return 0;
        }
        const Bytes dec = btc::Decodeb58(text);
        if (dec.empty()) {
            FUZZ_CHECK(e == "Cannot decode b58 string '" + std::string(text) + "'");
        } else if (dec.size() < 25) {
            FUZZ_CHECK(e == "Address too short " + platform::HexEncode(dec));
        } else if (dec.size() > 25) {
            FUZZ_CHECK(e == "Unrecognized address payload " + platform::HexEncode(dec));
        } else {
            FUZZ_CHECK(e == "Address Checksum error");
        }
        return 0;
    }

    FUZZ_CHECK(a->String() == text);
    FUZZ_CHECK(a->Pubkey.empty());
    if (segwit_prefix) {
        FUZZ_CHECK(a->SegwitProg.has_value());
        FUZZ_CHECK(a->SegwitProg->HRP == text.substr(0, 2));
        FUZZ_CHECK(a->Version == 0 && a->Hash160 == decltype(a->Hash160){});
        btc::BtcAddr fresh;
        fresh.SegwitProg = a->SegwitProg;
        FUZZ_CHECK(fresh.String() == text);
    } else {
        FUZZ_CHECK(!a->SegwitProg.has_value());
        // The checksum is recomputed from version and hash alone.
        btc::BtcAddr fresh;
        fresh.Version = a->Version;
        fresh.Hash160 = a->Hash160;
        FUZZ_CHECK(fresh.String() == text);
        FUZZ_CHECK(fresh.Checksum == a->Checksum);
    }
    return 0;
}
