// The script interpreter:
//
//   ScriptTests           every row of the published script tests through
//                         VerifyInput, transactions built beforehand:
//                         ns_per_row over the 1,222 rows, and rows without a
//                         signature check apart (what the interpreter itself
//                         costs: parsing, stack work, limits, flags).
//   P2wsh2of3/2, /3       a 2-of-3 P2WSH spend (signatures by keys 2 and 3:
//                         two checks; by keys 1 and 2: three, as
//                         CHECKMULTISIG tries the keys from the last one
//                         down) through VerifyInput beside one ECDSA
//                         verification from bytes (33-byte key, DER
//                         signature, digest): ratio = spend / verification;
//                         the goal is at most 2.3 for two checks.
//   TaprootScriptPath     a one-leaf tapscript <key> CHECKSIG spend (control
//                         block check, tweak, leaf hash, signature hash,
//                         BIP-340) beside one SchnorrVerify from bytes; the
//                         goal is at most 1.3.
//
// Both sides of a comparison are timed by hand in alternating rounds, and
// each side's fastest round counts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/script_asm.h"
#include "tests/support/script_cases.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/taproot.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/schnorr.h"

namespace {

using namespace velqor;
using namespace velqor::btc;

constexpr int kRounds = 15;

template <typename F>
double NsPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

// The fastest round of each, alternating.
template <typename A, typename B>
std::array<double, 2> FastestOfEach(A&& a, B&& b, int calls) {
    std::array<double, 2> best{1e300, 1e300};
    for (int round = 0; round < kRounds; ++round) {
        best[0] = std::min(best[0], NsPerCall(a, calls));
        best[1] = std::min(best[1], NsPerCall(b, calls));
    }
    return best;
}

void Expect(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

Bytes Secret(int i) {
    Bytes k(32, 0);
    k[31] = static_cast<std::uint8_t>(i);
    k[0] = 0x5a;
    return k;
}

// Times the spend of tx's input 0 beside `one` (a single verification that
// answers true) and reports both and their ratio; a spend that fails, or a
// verification that does not hold, stops the benchmark with the reason.
template <typename One>
void SpendBeside(benchmark::State& state, const Transaction& tx, const std::vector<TxOut>& spent,
                 One&& one, const char* one_name) {
    const ScriptError e = VerifyInput(tx, 0, spent, kAllScriptFlags);
    if (e != ScriptError::OK || !one()) {
        state.SkipWithError(e != ScriptError::OK ? std::string(DescribeScriptError(e).name).c_str()
                                                 : "the single verification fails");
        return;
    }
    const auto spend = [&] {
        benchmark::DoNotOptimize(VerifyInput(tx, 0, spent, kAllScriptFlags));
    };
    const auto single = [&] { benchmark::DoNotOptimize(one()); };
    for (auto _ : state) spend();
    const auto t = FastestOfEach(spend, single, 64);
    state.counters["spend_ns"] = t[0];
    state.counters[one_name] = t[1];
    state.counters["ratio"] = t[0] / t[1];
}

void BM_ScriptTests(benchmark::State& state) {
    struct Row {
        test::TestSpend spend;
        std::uint32_t flags;
        bool signs;
    };
    std::vector<Row> rows;
    for (const test::ScriptCase& c : test::AllScriptCases()) {
        const bool signs = c.text.find("CHECKSIG") != std::string::npos ||
                           c.text.find("CHECKMULTISIG") != std::string::npos ||
                           c.script_pubkey.size() == 22 || c.script_pubkey.size() == 34;
        rows.push_back({test::SpendFor(c), c.flags, signs});
    }
    const auto run = [&](bool only_plain) {
        for (const Row& r : rows) {
            if (only_plain && r.signs) continue;
            benchmark::DoNotOptimize(VerifyInput(r.spend.tx, 0, r.spend.spent, r.flags));
        }
    };
    for (auto _ : state) run(false);
    const std::size_t plain = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.signs; }));
    const auto t = FastestOfEach([&] { run(false); }, [&] { run(true); }, 4);
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["ns_per_row"] = t[0] / static_cast<double>(rows.size());
    state.counters["plain_rows"] = static_cast<double>(plain);
    state.counters["ns_per_plain_row"] = t[1] / static_cast<double>(plain);
}
BENCHMARK(BM_ScriptTests)->Unit(benchmark::kMicrosecond);

void BM_P2wsh2of3(benchmark::State& state) {
    std::vector<Bytes> keys;
    std::string script = "2";
    for (int i = 1; i <= 3; ++i) {
        const auto pub = PublicFromPrivate(Secret(i), true);
        Expect(pub.has_value(), "key");
        keys.push_back(*pub);
        script += " 0x21 0x" + platform::HexEncode(*pub);
    }
    script += " 3 CHECKMULTISIG";
    const Bytes witness_script = test::AssembleScript(script);
    const auto h = platform::Sha256::Digest(witness_script);
    Bytes spk{OP_0, 32};
    spk.insert(spk.end(), h.begin(), h.end());
    Transaction tx;
    tx.version = 2;
    tx.inputs.emplace_back();
    tx.outputs.push_back({1000, {OP_RETURN}});
    const std::vector<TxOut> spent = {{2000, spk}};
    const auto digest = SegwitV0Sighash(tx, 0, witness_script, 2000, SIGHASH_ALL);
    Witness w{{}};
    Bytes first_der;
    // Signatures in key order; CHECKMULTISIG tries the keys from the last
    // one down, so keys 2 and 3 match at the first try (two checks) and
    // keys 1 and 2 take a failed check of key 3 first (three checks).
    const int first_signer = state.range(0) == 2 ? 2 : 1;
    for (int i = first_signer; i <= first_signer + 1; ++i) {
        const auto sig = EcdsaSign(Secret(i), *digest);
        Expect(sig.has_value(), "sign");
        Bytes der = sig->Bytes();
        if (i == first_signer) first_der = der;
        der.push_back(SIGHASH_ALL);
        w.push_back(der);
    }
    w.push_back(witness_script);
    tx.inputs[0].witness = w;
    const Bytes& signer_key = keys[static_cast<std::size_t>(first_signer - 1)];
    SpendBeside(
        state, tx, spent, [&] { return secp256k1::Verify(signer_key, first_der, *digest); },
        "ecdsa_verify_ns");
}
// The argument is the number of signature checks the spend takes.
BENCHMARK(BM_P2wsh2of3)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_TaprootScriptPath(benchmark::State& state) {
    const Bytes sk = Secret(7);
    const auto x = secp256k1::XOnlyPublicKey(sk);
    const Bytes script = test::AssembleScript("0x20 0x" + platform::HexEncode(*x) + " CHECKSIG");
    const Bytes internal = [] {
        const auto k = secp256k1::XOnlyPublicKey(Secret(9));
        return Bytes(k->begin(), k->end());
    }();
    const auto leaf = TapLeafHash(kTapscriptLeafVersion, script);
    const auto q = TaprootTweakPublicKey(internal, leaf);
    Bytes control{static_cast<std::uint8_t>(kTapscriptLeafVersion | (q->odd_y ? 1 : 0))};
    control.insert(control.end(), internal.begin(), internal.end());
    Bytes spk{OP_1, 32};
    spk.insert(spk.end(), q->key.begin(), q->key.end());
    Transaction tx;
    tx.version = 2;
    tx.inputs.emplace_back();
    tx.outputs.push_back({1000, {OP_RETURN}});
    const std::vector<TxOut> spent = {{2000, spk}};
    TaprootSpend how;
    how.leaf_hash = leaf;
    const auto digest = TaprootSighash(tx, 0, spent, SIGHASH_DEFAULT, how);
    const auto sig = secp256k1::SchnorrSign(*digest, sk, Bytes(32, 0));
    tx.inputs[0].witness = {Bytes(sig->begin(), sig->end()), script, control};
    SpendBeside(
        state, tx, spent, [&] { return secp256k1::SchnorrVerify(*x, *digest, *sig); },
        "schnorr_verify_ns");
}
BENCHMARK(BM_TaprootScriptPath)->Unit(benchmark::kMicrosecond);

}  // namespace
