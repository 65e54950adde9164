// bech32::Decode on any text. A decoded text re-encodes to its small-letter
// form; whatever Encode produces decodes back to its parts.

#include <algorithm>
#include <cctype>

#include "fuzz/fuzz_util.h"
#include "velqor/btc/bech32/bech32.h"

using namespace velqor;
namespace bech32 = velqor::btc::bech32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText({data, size});
    const auto [hrp, values] = bech32::Decode(text);
    if (!hrp.empty()) {
        FUZZ_CHECK(text.size() >= 8 && text.size() <= 90);
        FUZZ_CHECK(
            std::all_of(values.begin(), values.end(), [](std::uint8_t v) { return v < 32; }));
        FUZZ_CHECK(hrp.size() + 7 + values.size() == text.size());
        FUZZ_CHECK(bech32::Encode(hrp, values) == fuzz::Small(text));
    } else {
        FUZZ_CHECK(values.empty());
    }

    // The input as an HRP (up to the first 0x00) and 5-bit values.
    fuzz::Reader in(data, size);
    const std::string_view h = in.Field();
    Bytes vals;
    for (std::uint8_t b : in.Rest()) vals.push_back(b & 31);
    const std::string enc = bech32::Encode(h, vals);
    if (!enc.empty()) {
        const auto [h2, v2] = bech32::Decode(enc);
        // The decoder refuses an empty HRP that the encoder accepts.
        if (h.empty()) {
            FUZZ_CHECK(h2.empty());
        } else {
            FUZZ_CHECK(h2 == h && v2 == vals);
        }
    }
    return 0;
}
