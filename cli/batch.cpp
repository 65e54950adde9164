#include "cli/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "cli/io.h"
#include "cli/jsonl.h"
#include "cli/outcome.h"
#include "velqor/batch.h"
#include "velqor/velqor.h"

namespace cli {

using velqor::BatchItem;
using velqor::Error;
using velqor::Result;
using velqor::Verdict;

namespace {

std::string Reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Splits a file descriptor's bytes into lines as they arrive, holding no more
// than one line of kMaxLineBytes and one read's worth of bytes.
class LineReader {
public:
    enum class Got { kLine, kTooLong, kEnd };

    LineReader(int fd, std::string name) : fd_(fd), name_(std::move(name)), buf_(kReadSize) {}

    // The bytes taken from fd so far.
    std::uint64_t consumed() const { return consumed_.load(std::memory_order_relaxed); }

    // Appends the next line, without its line feed, to `text`. A last line
    // without one counts. A line too long leaves `text` as it was.
    Got Next(std::string& text) {
        const std::size_t start = text.size();
        bool seen = false;
        bool too_long = false;
        for (;;) {
            if (begin_ == end_ && !Fill()) {
                if (!seen) return Got::kEnd;
                return too_long ? Got::kTooLong : Got::kLine;
            }
            seen = true;
            const char* from = buf_.data() + begin_;
            const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
            const std::size_t n =
                lf != nullptr ? static_cast<std::size_t>(lf - from) : end_ - begin_;
            if (!too_long && text.size() - start + n > kMaxLineBytes) {
                // The rest of this line is skipped, not kept.
                too_long = true;
                text.resize(start);
            }
            if (!too_long) text.append(from, n);
            begin_ += n;
            consumed_.fetch_add(n + (lf != nullptr ? 1 : 0), std::memory_order_relaxed);
            if (lf != nullptr) {
                ++begin_;
                return too_long ? Got::kTooLong : Got::kLine;
            }
        }
    }

    // Whether a whole line has arrived already, so that Next takes it
    // without waiting for the input.
    bool HasLine() const {
        return std::memchr(buf_.data() + begin_, '\n', end_ - begin_) != nullptr;
    }

private:
    static constexpr std::size_t kReadSize = 64 * 1024;

    // read(2) rather than stdio: it returns what has arrived instead of
    // waiting for a whole buffer.
    bool Fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n > 0) {
                begin_ = 0;
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR)
                throw Failure{Reason("cannot read " + Named(name_), errno), kExitUnreadable};
        }
    }

    int fd_;
    std::string name_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Read by the progress display on the delivering thread.
    std::atomic<std::uint64_t> consumed_{0};
};

// One block of input lines: read as they are, then on a worker parsed,
// verified and turned into their verdict lines.
struct LineBlock {
    struct Line {
        std::uint64_t number = 0;  // in the input, from 1
        std::size_t begin = 0;     // in text
        std::size_t size = 0;
        bool too_long = false;
    };
    std::string text;  // the lines' bytes, one after another
    std::vector<Line> lines;
    std::string out;     // their verdict lines
    BatchCounts counts;  // of out, and the blank lines skipped
};

// A block takes lines until it has kBlockItems of them or this many bytes
// (so that long lines make blocks of one or a few), and no longer than lines
// have arrived.
constexpr std::size_t kBlockBytes = 64 * 1024;

// Frees a buffer that a long line made larger than a block's usual size once
// it is no longer needed, so that only the blocks being read and worked hold
// long lines, not every slot that once had one.
void Shrink(std::string& buffer) {
    if (buffer.capacity() > 2 * kBlockBytes) std::string().swap(buffer);
}

// The lines done, their rate and the share of the input read, at most once a
// second: rewritten in place on a terminal, one line each time elsewhere.
class Progress {
public:
    Progress(bool shown, bool terminal, std::uint64_t input_size)
        : shown_(shown), terminal_(terminal), size_(input_size) {}

    void Update(std::uint64_t lines, std::uint64_t consumed) {
        if (!shown_) return;
        const auto now = Clock::now();
        if (now - last_ < std::chrono::seconds(1)) return;
        last_ = now;
        const std::string text = ProgressLine(
            lines, std::chrono::duration<double>(now - start_).count(), consumed, size_);
        WriteErr(terminal_ ? "\r" + text + "\x1b[K" : text + "\n");
        drawn_ = terminal_;
    }
    // Clears the line on a terminal, for the summary.
    void Finish() {
        if (drawn_) WriteErr("\r\x1b[K");
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    bool terminal_;
    std::uint64_t size_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
    bool drawn_ = false;
};

std::uint64_t SizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at < st.st_size ? static_cast<std::uint64_t>(st.st_size - at) : 0;
}

bool OnlyBlanks(std::string_view line) {
    return Trim(line).empty();
}

// The item of an input line, its "id" to `id`.
Result<BatchItem> Item(std::string_view line, bool too_long, bool strip_cr, std::string& id) {
    if (too_long) return Error("line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    Result<BatchItem> item = ParseLine(line, &id);
    if (item) {
        if (strip_cr) std::erase(item->message, '\r');
        // What a paste adds around them; never the message's.
        item->signature = std::string(Trim(item->signature));
        item->address = std::string(Trim(item->address));
    }
    return item;
}

// Parses, verifies and writes the verdict lines of a block whose lines lie in
// `text`; the counts are the block's.
void WorkLines(std::string_view text, LineBlock& block, bool strip_cr) {
    block.out.clear();
    block.counts = {};
    for (const LineBlock::Line& at : block.lines) {
        const std::string_view line = text.substr(at.begin, at.size);
        if (!at.too_long && OnlyBlanks(line)) {
            ++block.counts.blank;
            continue;
        }
        std::string id;
        const Verdict verdict = velqor::VerifyItem(Item(line, at.too_long, strip_cr, id));
        block.out += VerdictLine(at.number, id, verdict);
        ++block.counts.lines;
        ++block.counts
              .by_state[static_cast<std::size_t>(StateOf(verdict.check, verdict.malformed))];
    }
}

// The summary, made without allocating: it is also written when memory ran out.
void WriteSummary(const BatchCounts& counts) {
    const auto state = [&](State s) { return counts.by_state[static_cast<std::size_t>(s)]; };
    std::array<char, 256> text{};
    const int n =
        std::snprintf(text.data(), text.size(),
                      "velqor verify: lines %" PRIu64 ", valid %" PRIu64 ", invalid %" PRIu64
                      ", inconclusive %" PRIu64 ", malformed %" PRIu64 ", blank %" PRIu64 "\n",
                      counts.lines, state(State::kValid), state(State::kInvalid),
                      state(State::kInconclusive), state(State::kMalformed), counts.blank);
    if (n > 0) WriteErr({text.data(), std::min(static_cast<std::size_t>(n), text.size() - 1)});
}

}  // namespace

std::string ProgressLine(std::uint64_t lines, double seconds, std::uint64_t consumed,
                         std::uint64_t size) {
    const double rate = seconds > 0 ? static_cast<double>(lines) / seconds : 0;
    std::string text = "velqor verify: " + std::to_string(lines) + " lines, " +
                       std::to_string(static_cast<std::uint64_t>(rate)) + " lines/s";
    if (size != 0)
        text +=
            ", " + std::to_string(std::min<std::uint64_t>(100, consumed * 100 / size)) + "% read";
    return text;
}

BatchRequest BatchRequestFrom(const Given& given) {
    const auto batch = given.find("batch");
    if (batch == given.end())
        throw UsageError{std::string("--") +
                         (given.count("threads") != 0 ? "threads" : "progress") +
                         " needs --batch FILE"};
    for (const char* single : {"address", "signature", "message", "message-file", "json"}) {
        if (given.count(single) != 0)
            throw UsageError{std::string("--") + single + " does not go with --batch"};
    }
    BatchRequest request{.file = batch->second,
                         .strip_cr = given.count("u") != 0,
                         .progress = given.count("progress") != 0};
    if (const auto threads = given.find("threads"); threads != given.end()) {
        const std::string& text = threads->second;
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n > kMaxThreads)
            throw UsageError{"--threads needs a number from 0 (every core) to " +
                             std::to_string(kMaxThreads) + ", not " + Quoted(text)};
        request.threads = n;
    }
    return request;
}

void RunBatch(const BatchRequest& request) {
    const bool from_stdin = request.file == "-";
    const std::string name = from_stdin ? "standard input" : request.file;
    const int fd = from_stdin ? STDIN_FILENO : ::open(request.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{Reason("cannot read " + Named(name), errno), kExitUnreadable};

    LineReader reader(fd, name);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    Progress progress(terminal || request.progress, terminal, SizeOf(fd));
    const unsigned threads = request.threads != 0 ? request.threads : velqor::BatchThreads();
    BatchCounts counts;
    std::exception_ptr failure;
    try {
        std::vector<LineBlock> blocks(velqor::kBlocksPerThread * threads);
        std::uint64_t line_number = 0;
        const velqor::BlockStages stages{
            // Splitting lines is all that is done one thread at a time.
            .read =
                [&](std::size_t slot) {
                    LineBlock& block = blocks[slot];
                    block.text.clear();
                    block.lines.clear();
                    do {
                        const std::size_t begin = block.text.size();
                        const LineReader::Got got = reader.Next(block.text);
                        if (got == LineReader::Got::kEnd) break;
                        block.lines.push_back({++line_number, begin, block.text.size() - begin,
                                               got == LineReader::Got::kTooLong});
                    } while (block.lines.size() < velqor::kBlockItems &&
                             block.text.size() < kBlockBytes && reader.HasLine());
                    return !block.lines.empty();
                },
            .work =
                [&](std::size_t slot) {
                    LineBlock& block = blocks[slot];
                    WorkLines(block.text, block, request.strip_cr);
                    Shrink(block.text);
                },
            // One write a block: a pipe gets each block as soon as it is known.
            .deliver =
                [&](std::size_t slot) {
                    LineBlock& block = blocks[slot];
                    WriteOut(block.out);
                    Shrink(block.out);
                    counts += block.counts;
                    progress.Update(counts.lines, reader.consumed());
                },
        };
        velqor::RunBlocks(stages, threads, blocks.size());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!from_stdin) ::close(fd);

    progress.Finish();
    WriteSummary(counts);
    if (failure) std::rethrow_exception(failure);
}

BatchCounts& BatchCounts::operator+=(const BatchCounts& other) {
    lines += other.lines;
    blank += other.blank;
    for (std::size_t i = 0; i < by_state.size(); ++i) by_state[i] += other.by_state[i];
    return *this;
}

std::string VerifyBatchText(std::string_view text, std::uint64_t first_line, unsigned threads,
                            BatchCounts& counts) {
    if (threads == 0) threads = velqor::BatchThreads();
    std::vector<LineBlock> blocks(velqor::kBlocksPerThread * threads);
    std::size_t at = 0;
    std::uint64_t line_number = first_line;
    std::string out;
    const velqor::BlockStages stages{
        // The lines stay in `text`: a block holds where they lie.
        .read =
            [&](std::size_t slot) {
                LineBlock& block = blocks[slot];
                block.lines.clear();
                std::size_t bytes = 0;
                while (at < text.size() && block.lines.size() < velqor::kBlockItems &&
                       bytes < kBlockBytes) {
                    const std::size_t lf = text.find('\n', at);
                    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
                    const std::size_t size = end - at;
                    block.lines.push_back({line_number++, at, size, size > kMaxLineBytes});
                    bytes += size;
                    at = lf == std::string_view::npos ? text.size() : lf + 1;
                }
                return !block.lines.empty();
            },
        .work = [&](std::size_t slot) { WorkLines(text, blocks[slot], false); },
        .deliver =
            [&](std::size_t slot) {
                out += blocks[slot].out;
                counts += blocks[slot].counts;
            },
    };
    velqor::RunBlocks(stages, threads, blocks.size());
    return out;
}

}  // namespace cli
