// SegwitDecode on any text, with an expected HRP of "bc", "tb" or one taken
// from the input. A decoded address re-encodes to its small-letter form.

#include "fuzz/fuzz_util.h"
#include "velqor/btc/bech32/segwit.h"

using namespace velqor;
namespace bech32 = velqor::btc::bech32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t pick = in.Byte();
    std::string_view hrp = (pick & 1) ? "tb" : "bc";
    if (pick & 2) hrp = in.Field();
    const std::string_view addr = fuzz::AsText(in.Rest());

    const auto [ver, prog] = bech32::SegwitDecode(hrp, addr);
    if (prog.empty()) {
        FUZZ_CHECK(ver == 0);
        return 0;
    }
    FUZZ_CHECK(ver >= 0 && ver <= 16);
    FUZZ_CHECK(prog.size() >= 2 && prog.size() <= 40);
    FUZZ_CHECK(ver != 0 || prog.size() == 20 || prog.size() == 32);
    FUZZ_CHECK(bech32::SegwitEncode(hrp, ver, prog) == fuzz::Small(addr));
    return 0;
}
