#include "velqor/script.h"

#include <string>

#include "velqor/btc/interpreter.h"
#include "velqor/btc/script_flags.h"
#include "velqor/btc/tx.h"

namespace velqor {

Result<std::uint32_t> ParseScriptFlags(std::string_view names) {
    return btc::ParseScriptFlagNames(names);
}

Result<void> VerifyScript(std::span<const std::uint8_t> tx, std::size_t index,
                          std::span<const SpentOutput> spent, std::uint32_t flags) {
    if (Result<void> ok = btc::CheckScriptFlags(flags); !ok) return ok;
    Result<btc::Transaction> parsed = btc::ParseTransaction(tx);
    if (!parsed) return parsed.error();
    if (index >= parsed->inputs.size()) {
        return Error("Input index " + std::to_string(index) + " out of range");
    }
    if (spent.size() != parsed->inputs.size()) {
        return Error("Spent outputs do not match the inputs: " + std::to_string(spent.size()) +
                     " for " + std::to_string(parsed->inputs.size()) + " inputs");
    }
    std::vector<btc::TxOut> outputs;
    outputs.reserve(spent.size());
    for (const SpentOutput& s : spent) {
        // An amount is signed as its 8 bytes, so a negative one keeps them.
        outputs.push_back({static_cast<std::uint64_t>(s.amount), s.script_pubkey});
    }
    const btc::ScriptError e = btc::VerifyInput(*parsed, index, outputs, flags);
    if (e == btc::ScriptError::OK) return {};
    const btc::ScriptErrorInfo info = btc::DescribeScriptError(e);
    return Error(ErrorKind::Invalid, std::string(info.name) + ": " + std::string(info.text));
}

}  // namespace velqor
