// The finalized-PSBT reader on any bytes. Failures carry the reader's text;
// a parsed PSBT has one input record per input of its unsigned transaction,
// whose scripts and witnesses are empty; the spent outputs of all inputs
// agree with those asked one by one; the interpreter answers on each input
// of the finalized transaction.

#include "fuzz/fuzz_util.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/psbt.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto psbt = btc::ParsePsbt({data, size});
    if (!psbt) {
        FUZZ_CHECK(psbt.error().message().starts_with("Malformed PSBT: "));
        return 0;
    }
    FUZZ_CHECK(psbt->inputs.size() == psbt->unsigned_tx.inputs.size());
    for (const btc::TxIn& in : psbt->unsigned_tx.inputs) {
        FUZZ_CHECK(in.script_sig.empty() && in.witness.empty());
    }
    const auto all = psbt->SpentOutputs();
    for (std::size_t i = 0; i < psbt->inputs.size(); ++i) {
        const auto one = psbt->SpentOutput(i);
        if (all) {
            FUZZ_CHECK(one && one->value == (*all)[i].value &&
                       one->script_pubkey == (*all)[i].script_pubkey);
        }
    }
    if (!all) {
        FUZZ_CHECK(all.error().message().starts_with("Malformed PSBT: "));
        return 0;
    }
    const btc::Transaction tx = psbt->Finalized();
    for (std::size_t i = 0; i < tx.inputs.size() && i < 4; ++i) {
        const auto e = btc::VerifyInput(tx, i, *all, btc::kAllScriptFlags);
        FUZZ_CHECK(!btc::DescribeScriptError(e).name.empty());
    }
    return 0;
}
