// Decodeb58 on any text; Base58 is canonical here, so a text that decodes
// re-encodes to itself, and any byte string survives encoding and decoding.

#include "fuzz/fuzz_util.h"
#include "velqor/btc/addr.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText({data, size});
    const Bytes dec = btc::Decodeb58(text);
    if (dec.empty()) {
        // Failure is the empty text or a character outside the alphabet.
        bool foreign = text.empty();
        for (char c : text) foreign = foreign || btc::b58chr2int(static_cast<std::uint8_t>(c)) < 0;
        FUZZ_CHECK(foreign);
    } else {
        FUZZ_CHECK(btc::Encodeb58(dec) == text);
    }

    // The same input read as bytes.
    const std::string enc = btc::Encodeb58({data, size});
    if (size == 0) {
        FUZZ_CHECK(enc.empty());
    } else {
        const Bytes back = btc::Decodeb58(enc);
        FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));
    }
    return 0;
}
