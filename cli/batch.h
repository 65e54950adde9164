#pragma once

// `velqor verify --batch FILE`: verifies one signed message per input line on
// several threads and writes one verdict line per input line, in input order
// (the line format is in cli/jsonl.h). The input is read as it comes, in
// blocks of lines, and at most a window of blocks is held, so an input of any
// size runs in bounded memory. A malformed line gets its error on its output
// line and the batch goes on; a blank line is skipped. The summary goes to
// standard error:
//
//   velqor verify: lines 5, valid 2, invalid 1, inconclusive 0, malformed 1, blank 1
//
// On a terminal (and with --progress anywhere) standard error also shows the
// lines done, their rate and the share of the input read, once a second.
//
// Each block's verdict lines are written at once, as soon as it and the
// blocks before it are done, and a block takes no more lines than have
// arrived, so that a program can feed lines and read verdicts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace cli {

// --threads accepts 0 (every core) up to this.
inline constexpr unsigned kMaxThreads = 1024;

struct BatchRequest {
    std::string file;       // "-" for standard input
    unsigned threads = 0;   // 0 for the machine's cores
    bool strip_cr = false;  // drop every carriage return from each message first
    bool progress = false;  // show progress although standard error is no terminal
};

// The request from the verify options given; throws UsageError.
BatchRequest BatchRequestFrom(const Given& given);

// The progress shown: lines done, their rate over `seconds`, and the share of
// the input read when its size is known (not 0).
std::string ProgressLine(std::uint64_t lines, double seconds, std::uint64_t consumed,
                         std::uint64_t size);

// What a batch wrote: its verdict lines by state, and the blank lines skipped.
struct BatchCounts {
    std::uint64_t lines = 0;  // verdicts written
    std::uint64_t blank = 0;
    std::array<std::uint64_t, 4> by_state{};  // indexed by State

    BatchCounts& operator+=(const BatchCounts& other);
};

// Verifies the lines of `text` (split at line feeds; a last line without one
// counts), the first of them numbered first_line, as the batch verifies its
// input, on `threads` threads (0 for the machine's cores): their verdict
// lines in order, as RunBatch writes them; the counts are added to `counts`.
std::string VerifyBatchText(std::string_view text, std::uint64_t first_line, unsigned threads,
                            BatchCounts& counts);

// Runs the batch. Throws Failure when the input cannot be read or the output
// cannot be written, and std::bad_alloc when memory ran out, after the
// summary of the lines written until then.
void RunBatch(const BatchRequest& request);

}  // namespace cli
