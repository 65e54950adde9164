// Batch verification on 1, 2, 4, ... threads up to the machine's cores.
//
// Each run streams 1,024 items per thread through VerifyBatch (cycling over
// 512 signatures made by 64 keys over distinct messages), so that starting
// the threads weighs little. Counters, from each thread count's fastest round:
// items_per_second; speedup, the throughput over that of one thread (measured
// first, in the same run); and efficiency, the speedup over the thread count
// (the goal is at least 0.8). On a machine that other work shares, the wall
// figures at the top thread counts show the cores that were free as well;
// cpu_us_per_item (processor time of all threads over the items) and
// cpu_efficiency (one thread's over that) show what the threads themselves
// spend, locks and hand-overs included.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "velqor/batch.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/sha256.h"
#include "velqor/velqor.h"

namespace {

constexpr std::size_t kKeys = 64;
constexpr std::size_t kSignatures = 512;
constexpr std::size_t kItemsPerThread = 1024;

const std::vector<velqor::BatchItem>& Items() {
    static const std::vector<velqor::BatchItem> items = [] {
        std::vector<velqor::BatchItem> out;
        for (std::size_t i = 0; i < kSignatures; ++i) {
            const std::string seed = "bench key " + std::to_string(i % kKeys);
            const auto d = velqor::platform::Sha256::Digest(
                {reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()});
            velqor::btc::PrivateAddr key =
                velqor::btc::NewPrivateAddr(velqor::Bytes(d.begin(), d.end()), 128, true);
            const std::string message = "batch benchmark message " + std::to_string(i);
            const velqor::Result<std::string> sig = velqor::SignMessage(message, key.String());
            if (!sig) std::abort();
            out.push_back({message, *sig, key.BtcAddr.String()});
        }
        return out;
    }();
    return items;
}

// The process's processor time, all threads together.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The fastest round of one thread, measured first: on a shared machine other
// work only ever adds time, so each thread count's fastest round counts.
double one_thread_rate = 0;
double one_thread_cpu = 0;

void BM_VerifyBatch(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    const std::vector<velqor::BatchItem>& items = Items();
    const std::size_t count = kItemsPerThread * threads;
    double best = 0;
    double best_cpu = 0;
    std::size_t valid = 0;
    for (auto _ : state) {
        std::size_t next = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = CpuSeconds();
        velqor::VerifyBatch(
            [&]() -> std::optional<velqor::Result<velqor::BatchItem>> {
                if (next == count) return std::nullopt;
                return items[next++ % items.size()];
            },
            [&](std::uint64_t, velqor::Verdict v) { valid += v.valid() ? 1 : 0; },
            {.threads = threads});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double cpu = (CpuSeconds() - cpu_start) / static_cast<double>(count);
        best = std::max(best, static_cast<double>(count) / took.count());
        best_cpu = best_cpu == 0 ? cpu : std::min(best_cpu, cpu);
    }
    if (valid != count * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a signature did not verify");
    if (threads == 1) {
        one_thread_rate = best;
        one_thread_cpu = best_cpu;
    }
    state.counters["items_per_second"] = best;
    state.counters["cpu_us_per_item"] = best_cpu * 1e6;
    if (one_thread_rate > 0) {
        state.counters["speedup"] = best / one_thread_rate;
        state.counters["efficiency"] = best / one_thread_rate / threads;
        state.counters["cpu_efficiency"] = one_thread_cpu / best_cpu;
    }
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
    const unsigned cores = velqor::BatchThreads();
    for (unsigned n = 1; n < cores; n *= 2) b->Arg(n);
    b->Arg(cores);
}

BENCHMARK(BM_VerifyBatch)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
