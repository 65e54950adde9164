#pragma once

// The rows of the published script tests as spends: the scripts assembled,
// the placeholders of the Taproot rows filled in, the crediting and spending
// transactions built as the data's README says. Shared by the interpreter's
// tests and benchmarks.

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "tests/support/script_asm.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/hex.h"

namespace velqor::test {

// x(G): the internal key of the one-leaf trees in the Taproot rows.
inline constexpr const char* kGx =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// One row of the published script tests, with its transactions built.
struct ScriptCase {
    std::string text;  // the row as written, for failure messages
    btc::Witness witness;
    std::uint64_t amount = 0;
    Bytes script_sig;
    Bytes script_pubkey;
    std::uint32_t flags = 0;
    std::string expected;
};

inline std::string Replace(std::string s, const std::string& what, const std::string& with) {
    const auto at = s.find(what);
    return at == std::string::npos ? s : s.replace(at, what.size(), with);
}

inline ScriptCase ReadCase(const Json& row) {
    const auto& r = row.Items();
    ScriptCase c;
    std::size_t at = 0;
    std::string output_key;
    if (r[0].kind() == Json::Kind::Array) {
        const auto& w = r[0].Items();
        c.amount = static_cast<std::uint64_t>(std::llround(std::stod(w.back().NumberText()) * 1e8));
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            const std::string& item = w[i].Str();
            if (item.rfind("#SCRIPT#", 0) == 0) {
                c.witness.push_back(AssembleScript(item.substr(8)));
            } else if (item == "#CONTROLBLOCK#") {
                // A one-leaf tree over the item before.
                const Bytes gx = FromHex(kGx);
                const auto leaf = btc::TapLeafHash(btc::kTapscriptLeafVersion, c.witness.back());
                const auto q = btc::TaprootTweakPublicKey(gx, leaf);
                Bytes control{
                    static_cast<std::uint8_t>(btc::kTapscriptLeafVersion | (q->odd_y ? 1 : 0))};
                control.insert(control.end(), gx.begin(), gx.end());
                c.witness.push_back(control);
                output_key = platform::HexEncode(q->key);
            } else {
                c.witness.push_back(FromHex(item));
            }
        }
        at = 1;
    }
    c.script_sig = AssembleScript(r[at].Str());
    c.script_pubkey =
        AssembleScript(Replace(r[at + 1].Str(), "#TAPROOTOUTPUT#", "0x" + output_key));
    c.flags = *btc::ParseScriptFlagNames(r[at + 2].Str());
    // CLEANSTACK is only defined with P2SH and WITNESS.
    if ((c.flags & btc::SCRIPT_VERIFY_CLEANSTACK) != 0) {
        c.flags |= btc::SCRIPT_VERIFY_P2SH | btc::SCRIPT_VERIFY_WITNESS;
    }
    c.expected = r[at + 3].Str();
    for (std::size_t i = 0; i < r.size() && i < at + 4; ++i) {
        c.text += (r[i].kind() == Json::Kind::String ? r[i].Str() : std::string("[...]")) + " | ";
    }
    return c;
}

// The crediting and the spending transaction of a row; spent is what the
// spending transaction's input spends.
struct TestSpend {
    btc::Transaction tx;
    std::vector<btc::TxOut> spent;
};

inline TestSpend SpendFor(const ScriptCase& c) {
    btc::Transaction credit;
    credit.version = 1;
    btc::TxIn& coinbase = credit.inputs.emplace_back();
    coinbase.prevout.index = 0xffffffff;
    coinbase.script_sig = {btc::OP_0, btc::OP_0};
    coinbase.sequence = 0xffffffff;
    credit.outputs.push_back({c.amount, c.script_pubkey});
    TestSpend s;
    s.tx.version = 1;
    btc::TxIn& in = s.tx.inputs.emplace_back();
    in.prevout.txid = credit.Txid();
    in.script_sig = c.script_sig;
    in.witness = c.witness;
    in.sequence = 0xffffffff;
    s.tx.outputs.push_back({c.amount, {}});
    s.spent = credit.outputs;
    return s;
}

inline std::vector<ScriptCase> AllScriptCases() {
    std::vector<ScriptCase> cases;
    const Json rows = Json::Load("script/script_tests.json");
    for (const Json& row : rows.Items()) {
        if (row.Items().size() > 1) cases.push_back(ReadCase(row));
    }
    return cases;
}

}  // namespace velqor::test
