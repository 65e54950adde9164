#include "velqor/batch.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "velqor/velqor.h"

namespace velqor {

namespace {

// The check that every item gets.
Verdict Check(const BatchItem& item) {
    Verdict verdict;
    verdict.check = VerifyMessage(item.message, item.signature, item.address);
    return verdict;
}

Verdict Malformed(const Error& error) {
    Verdict verdict;
    verdict.check = error;
    verdict.malformed = true;
    return verdict;
}

bool SameCheck(const MessageCheck& a, const MessageCheck& b) {
    return a.type == b.type && a.format == b.format && a.lock_time == b.lock_time &&
           a.sequence == b.sequence;
}

// The shared state of one streaming batch. Every thread runs Work: it takes
// the reader's turn when the window has room, verifies what it read, and
// delivers the verdicts that are next in order. The source and the sink are
// each called by one thread at a time (the `reading` and `delivering` turns),
// outside the lock, so that verifying, reading and delivering overlap.
class Batch {
public:
    Batch(const BatchSource& source, const BatchSink& sink, std::size_t window)
        : source_(source), sink_(sink), slots_(window) {}

    void Work() {
        std::unique_lock lock(mu_);
        for (;;) {
            // Item i lives in slot i % window until it is delivered.
            changed_.wait(lock, [&] {
                return Finished() || (!reading_ && next_read_ < next_deliver_ + slots_.size());
            });
            if (Finished()) return;
            reading_ = true;
            const std::uint64_t index = next_read_;
            lock.unlock();
            std::optional<Result<BatchItem>> item;
            std::exception_ptr failed;
            try {
                item = source_();
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            reading_ = false;
            changed_.notify_all();
            if (failed) {
                // What was read before still gets its verdict.
                if (!read_failure_) read_failure_ = failed;
                return;
            }
            if (!item) {
                exhausted_ = true;
                return;
            }
            ++next_read_;
            lock.unlock();
            Verdict verdict = *item ? Check(**item) : Malformed(item->error());
            item.reset();
            lock.lock();
            slots_[index % slots_.size()] = std::move(verdict);
            Deliver(lock);
        }
    }

    // The first exception of the sink, else of the source.
    std::exception_ptr Failure() const { return sink_failure_ ? sink_failure_ : read_failure_; }

private:
    bool Finished() const { return exhausted_ || read_failure_ || sink_failure_; }

    // Hands the verdicts that are ready, in order, to the sink, unless another
    // thread is doing so: it also delivers the one just stored.
    void Deliver(std::unique_lock<std::mutex>& lock) {
        if (delivering_) return;
        delivering_ = true;
        while (!sink_failure_) {
            std::optional<Verdict>& slot = slots_[next_deliver_ % slots_.size()];
            if (!slot) break;
            Verdict verdict = std::move(*slot);
            slot.reset();
            const std::uint64_t index = next_deliver_;
            lock.unlock();
            try {
                sink_(index, std::move(verdict));
            } catch (...) {
                lock.lock();
                sink_failure_ = std::current_exception();
                break;
            }
            lock.lock();
            // Only now may the reader reuse the slot.
            ++next_deliver_;
            changed_.notify_all();
        }
        delivering_ = false;
        changed_.notify_all();
    }

    const BatchSource& source_;
    const BatchSink& sink_;

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::optional<Verdict>> slots_;
    std::uint64_t next_read_ = 0;
    std::uint64_t next_deliver_ = 0;
    bool reading_ = false;
    bool delivering_ = false;
    bool exhausted_ = false;
    std::exception_ptr read_failure_;
    std::exception_ptr sink_failure_;
};

}  // namespace

bool operator==(const Verdict& a, const Verdict& b) {
    if (a.malformed != b.malformed || a.valid() != b.valid()) return false;
    if (a.valid()) return SameCheck(*a.check, *b.check);
    return a.check.error().message() == b.check.error().message() &&
           a.check.error().kind() == b.check.error().kind();
}

unsigned BatchThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

void VerifyBatch(const BatchSource& source, const BatchSink& sink, BatchOptions options) {
    const unsigned threads = options.threads != 0 ? options.threads : BatchThreads();
    const std::size_t window =
        options.window != 0 ? options.window : kWindowPerThread * static_cast<std::size_t>(threads);
    Batch batch(source, sink, window);
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([&batch] { batch.Work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads do the same work
            }
        }
        batch.Work();
    }
    if (const std::exception_ptr failure = batch.Failure()) std::rethrow_exception(failure);
}

std::vector<Verdict> VerifyBatch(std::span<const BatchItem> items, unsigned threads) {
    std::vector<Verdict> verdicts(items.size());
    std::size_t next = 0;
    const BatchSource source = [&]() -> std::optional<Result<BatchItem>> {
        if (next == items.size()) return std::nullopt;
        return items[next++];
    };
    const BatchSink sink = [&](std::uint64_t index, Verdict verdict) {
        verdicts[index] = std::move(verdict);
    };
    VerifyBatch(source, sink, {.threads = threads});
    return verdicts;
}

}  // namespace velqor
