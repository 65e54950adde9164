// The signed-message core's direct paths against the interpreter: a signed
// spend of each single-key type (and of a P2WSH single key), changed as the
// input says, gets the same verdict class from both (valid, invalid,
// inconclusive).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "tests/support/direct_vs_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velqor;
    static const std::vector<test::SignedSpend> spends = test::SignedSpends("fuzz");
    if (size == 0) return 0;
    const test::SignedSpend& s = spends[data[0] % spends.size()];
    btc::Transaction tx = s.to_sign;
    test::Mutate(tx, std::span(data + 1, size - 1));
    const test::Verdicts v = test::JudgeBoth(s, tx);
    FUZZ_CHECK(v.skip || v.direct == v.interpreter);
    return 0;
}
