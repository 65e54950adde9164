// Parsed transactions through the signature hashes and the interpreter: the
// inputs of any transaction that reads are checked against its own outputs
// (cycled) under every rule. The legacy signature hash answers for every
// input and hash type (the last byte of the data, signed), and is 1 exactly
// for SIGHASH_SINGLE past the outputs; each of the first inputs gets one of
// the script errors, the same under a second run.

#include <vector>

#include "fuzz/fuzz_util.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/sighash.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tx = btc::ParseTransaction({data, size});
    if (!tx) return 0;
    const auto type = static_cast<std::int8_t>(data[size - 1]);
    btc::Hash256 one{};
    one[0] = 1;
    for (std::size_t i = 0; i < tx->inputs.size() && i < 8; ++i) {
        const auto h = btc::LegacySighash(*tx, i, tx->inputs[i].script_sig, type);
        FUZZ_CHECK(h);
        const bool single_past = (type & 0x1f) == btc::SIGHASH_SINGLE && i >= tx->outputs.size();
        if (single_past) FUZZ_CHECK(*h == one);
    }
    std::vector<btc::TxOut> spent;
    for (std::size_t i = 0; i < tx->inputs.size(); ++i) {
        spent.push_back(tx->outputs.empty() ? btc::TxOut{} : tx->outputs[i % tx->outputs.size()]);
    }
    for (std::size_t i = 0; i < tx->inputs.size() && i < 4; ++i) {
        const auto e = btc::VerifyInput(*tx, i, spent, btc::kAllScriptFlags);
        FUZZ_CHECK(!btc::DescribeScriptError(e).name.empty());
        FUZZ_CHECK(btc::VerifyInput(*tx, i, spent, btc::kAllScriptFlags) == e);
    }
    return 0;
}
