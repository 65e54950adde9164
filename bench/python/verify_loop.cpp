// The C++ side of the Python benchmark (bench/python/bench.py): the calls the
// module wraps, on the inputs the script hands over, so that both sides time
// the same work.
//
//   velqor-verify-loop FILE CALLS           VerifyMessage CALLS times, cycling
//                                           over the items: processor ns per call
//                                           (this thread's, so that time spent
//                                           waiting for a shared core is left out)
//   velqor-verify-loop FILE REPEAT THREADS  VerifyBatch over the items REPEAT
//                                           times on THREADS threads: wall ns per item
//
// FILE holds one batch line per item (the tool's line format). The figure is
// followed by the number of valid checks, which the script compares.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/jsonl.h"
#include "velqor/batch.h"
#include "velqor/velqor.h"

namespace {

std::vector<velqor::BatchItem> ReadItems(const char* path) {
    std::ifstream in(path);
    std::vector<velqor::BatchItem> items;
    for (std::string line; std::getline(in, line);) {
        velqor::Result<velqor::BatchItem> item = cli::ParseLine(line);
        if (!item) {
            std::cerr << path << ": " << item.error().message() << '\n';
            std::exit(2);
        }
        items.push_back(std::move(*item));
    }
    return items;
}

double ThreadNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double NanosSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: velqor-verify-loop FILE CALLS | FILE REPEAT THREADS\n";
        return 2;
    }
    const std::vector<velqor::BatchItem> items = ReadItems(argv[1]);
    const std::uint64_t count = std::stoull(argv[2]);
    if (items.empty() || count == 0) return 2;
    // As the script does: a first pass untimed, so that neither side pays for
    // cold caches.
    for (std::size_t i = 0; i < std::min<std::size_t>(items.size() * 4, 200); ++i) {
        const velqor::BatchItem& item = items[i % items.size()];
        (void)velqor::VerifyMessage(item.message, item.signature, item.address);
    }
    std::uint64_t valid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (argc == 3) {
        const double cpu_start = ThreadNanos();
        for (std::uint64_t i = 0; i < count; ++i) {
            const velqor::BatchItem& item = items[i % items.size()];
            valid += velqor::VerifyMessage(item.message, item.signature, item.address) ? 1 : 0;
        }
        std::printf("%.0f %llu\n", (ThreadNanos() - cpu_start) / static_cast<double>(count),
                    static_cast<unsigned long long>(valid));
    } else {
        const auto threads = static_cast<unsigned>(std::stoul(argv[3]));
        for (std::uint64_t r = 0; r < count; ++r) {
            for (const velqor::Verdict& v : velqor::VerifyBatch(items, threads))
                valid += v.valid() ? 1 : 0;
        }
        std::printf("%.0f %llu\n", NanosSince(start) / static_cast<double>(count * items.size()),
                    static_cast<unsigned long long>(valid));
    }
    return 0;
}
