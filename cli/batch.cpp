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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/io.h"
#include "cli/jsonl.h"
#include "cli/outcome.h"
#include "velqor/batch.h"
#include "velqor/velqor.h"

namespace cli {

using velqor::BatchItem;
using velqor::BatchSink;
using velqor::BatchSource;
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

    // The next line without its line feed. A last line without one counts.
    Got Next(std::string& line) {
        line.clear();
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
            if (!too_long && line.size() + n > kMaxLineBytes) {
                // The rest of this line is skipped, not kept.
                too_long = true;
                line.clear();
            }
            if (!too_long) line.append(from, n);
            begin_ += n;
            consumed_.fetch_add(n + (lf != nullptr ? 1 : 0), std::memory_order_relaxed);
            if (lf != nullptr) {
                ++begin_;
                return too_long ? Got::kTooLong : Got::kLine;
            }
        }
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

struct Counts {
    std::uint64_t lines = 0;  // verdicts written
    std::uint64_t blank = 0;
    std::array<std::uint64_t, 4> by_state{};  // indexed by State
};

bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Where each item came from, in reading order: the reader adds, the
// delivering thread takes in the same order.
struct Origin {
    std::uint64_t line = 0;
    std::string id;
};

class Origins {
public:
    void Push(Origin o) {
        const std::lock_guard lock(mu_);
        queue_.push_back(std::move(o));
    }
    Origin Pop() {
        const std::lock_guard lock(mu_);
        Origin o = std::move(queue_.front());
        queue_.pop_front();
        return o;
    }

private:
    std::mutex mu_;
    std::deque<Origin> queue_;
};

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
    Origins origins;
    Counts counts;
    std::uint64_t line_number = 0;
    std::string line;
    // Blank lines are counted here, on the reading side; the summary reads
    // the count once the batch has stopped.
    const BatchSource source = [&]() -> std::optional<Result<BatchItem>> {
        for (;;) {
            const LineReader::Got got = reader.Next(line);
            if (got == LineReader::Got::kEnd) return std::nullopt;
            ++line_number;
            if (got == LineReader::Got::kTooLong) {
                origins.Push({line_number, {}});
                return Result<BatchItem>(
                    Error("line longer than " + std::to_string(kMaxLineBytes) + " bytes"));
            }
            if (OnlyBlanks(line)) {
                ++counts.blank;
                continue;
            }
            Origin origin{line_number, {}};
            Result<BatchItem> item = ParseLine(line, &origin.id);
            origins.Push(std::move(origin));
            if (item) {
                if (request.strip_cr) std::erase(item->message, '\r');
                // What a paste adds around them; never the message's.
                item->signature = std::string(Trim(item->signature));
                item->address = std::string(Trim(item->address));
            }
            return item;
        }
    };

    const bool flush_each = !IsRegularFile(STDOUT_FILENO);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    Progress progress(terminal || request.progress, terminal, SizeOf(fd));
    const BatchSink sink = [&](std::uint64_t, Verdict verdict) {
        const Origin origin = origins.Pop();
        const std::string out = VerdictLine(origin.line, origin.id, verdict);
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
            (flush_each && std::fflush(stdout) != 0))
            throw Failure{Reason("cannot write standard output", errno)};
        ++counts.lines;
        ++counts.by_state[static_cast<std::size_t>(StateOf(verdict.check, verdict.malformed))];
        progress.Update(counts.lines, reader.consumed());
    };

    std::optional<Failure> failure;
    try {
        velqor::VerifyBatch(source, sink, {.threads = request.threads});
    } catch (const Failure& f) {
        failure = f;
    }
    if (!failure && std::fflush(stdout) != 0)
        failure = Failure{Reason("cannot write standard output", errno)};
    if (!from_stdin) ::close(fd);

    progress.Finish();
    const auto count = [&](State s) {
        return std::to_string(counts.by_state[static_cast<std::size_t>(s)]);
    };
    WriteErr("velqor verify: lines " + std::to_string(counts.lines) + ", valid " +
             count(State::kValid) + ", invalid " + count(State::kInvalid) + ", inconclusive " +
             count(State::kInconclusive) + ", malformed " + count(State::kMalformed) + ", blank " +
             std::to_string(counts.blank) + "\n");
    if (failure) throw *failure;
}

}  // namespace cli
