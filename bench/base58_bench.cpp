// Base58 conversion across input lengths; the fitted complexity shows that long
// texts do not cost quadratic time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "velqor/btc/addr.h"

namespace {

std::string RandomBase58(std::size_t len) {
    std::mt19937 rng(static_cast<unsigned>(len));
    std::string text;
    text.reserve(len);
    const char* alphabet = velqor::btc::b58set;
    while (text.size() < len) text.push_back(alphabet[rng() % 58]);
    return text;
}

void BM_Decodeb58(benchmark::State& state) {
    const std::string text = RandomBase58(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(velqor::btc::Decodeb58(text));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Decodeb58)->Arg(34)->RangeMultiplier(4)->Range(256, 65536)->Complexity();

void BM_Encodeb58(benchmark::State& state) {
    const velqor::Bytes bytes =
        velqor::btc::Decodeb58(RandomBase58(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(velqor::btc::Encodeb58(bytes));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Encodeb58)->Arg(34)->RangeMultiplier(4)->Range(256, 65536)->Complexity();

}  // namespace
