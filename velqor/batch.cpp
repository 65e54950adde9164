#include "velqor/batch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "velqor/velqor.h"

namespace velqor {

namespace {

bool SameCheck(const MessageCheck& a, const MessageCheck& b) {
    return a.type == b.type && a.format == b.format && a.lock_time == b.lock_time &&
           a.sequence == b.sequence;
}

// The shared state of one block-wise run. Every thread runs Work: it takes
// the reader's turn when a slot is free, works the block it read, and
// delivers the blocks that are next in order. The stages run outside the
// lock; the turns (`reading`, `delivering`) keep read and deliver to one
// thread at a time, and the lock is taken a few times a block, never an item.
class Blocks {
public:
    Blocks(const BlockStages& stages, std::size_t slots) : stages_(stages), worked_(slots, false) {}

    // Catches every exception of the stages, so that no thread ends with one
    // and no other waits for a block that will not come.
    void Work() {
        std::unique_lock lock(mu_);
        for (;;) {
            changed_.wait(lock, [&] {
                return ReadingOver() || (!reading_ && next_read_ < next_deliver_ + Slots());
            });
            if (ReadingOver()) return;
            reading_ = true;
            const std::uint64_t block = next_read_;
            const std::size_t slot = block % Slots();
            lock.unlock();
            bool more = false;
            std::exception_ptr failed;
            try {
                more = stages_.read(slot);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            reading_ = false;
            changed_.notify_all();
            if (failed) {
                // What the slot was given still gets its verdicts.
                if (!read_failure_) read_failure_ = failed;
            } else if (!more) {
                exhausted_ = true;
                return;
            }
            ++next_read_;
            lock.unlock();
            failed = nullptr;
            try {
                stages_.work(slot);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed && block < work_failed_at_) {
                work_failed_at_ = block;
                work_failure_ = failed;
                changed_.notify_all();
            }
            worked_[slot] = true;
            Deliver(lock);
        }
    }

    std::exception_ptr Failure() const {
        if (deliver_failure_) return deliver_failure_;
        return work_failure_ ? work_failure_ : read_failure_;
    }

private:
    std::size_t Slots() const { return worked_.size(); }

    bool ReadingOver() const {
        return exhausted_ || read_failure_ || work_failure_ || deliver_failure_;
    }

    // Hands the blocks that are worked, in order, to deliver, unless another
    // thread is doing so: it also delivers the one just worked.
    void Deliver(std::unique_lock<std::mutex>& lock) {
        if (delivering_) return;
        delivering_ = true;
        while (!deliver_failure_ && next_deliver_ < work_failed_at_) {
            const std::size_t slot = next_deliver_ % Slots();
            if (!worked_[slot]) break;
            lock.unlock();
            std::exception_ptr failed;
            try {
                stages_.deliver(slot);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed) {
                deliver_failure_ = failed;
                changed_.notify_all();
                break;
            }
            // Only now may the reader reuse the slot.
            worked_[slot] = false;
            ++next_deliver_;
            changed_.notify_all();
        }
        delivering_ = false;
    }

    const BlockStages& stages_;

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<bool> worked_;  // by slot: worked, not yet delivered
    std::uint64_t next_read_ = 0;
    std::uint64_t next_deliver_ = 0;
    std::uint64_t work_failed_at_ = std::numeric_limits<std::uint64_t>::max();
    bool reading_ = false;
    bool delivering_ = false;
    bool exhausted_ = false;
    std::exception_ptr read_failure_;
    std::exception_ptr work_failure_;
    std::exception_ptr deliver_failure_;
};

// A block of the item form: the items read, then their verdicts.
struct ItemBlock {
    std::uint64_t first = 0;  // the index of its first item
    std::vector<Result<BatchItem>> items;
    std::vector<Verdict> verdicts;
};

}  // namespace

bool operator==(const Verdict& a, const Verdict& b) {
    if (a.malformed != b.malformed || a.valid() != b.valid()) return false;
    if (a.valid()) return SameCheck(*a.check, *b.check);
    return a.check.error().message() == b.check.error().message() &&
           a.check.error().kind() == b.check.error().kind();
}

Verdict VerifyItem(const Result<BatchItem>& item) {
    Verdict verdict;
    if (item) {
        verdict.check = VerifyMessage(item->message, item->signature, item->address);
    } else {
        verdict.check = item.error();
        verdict.malformed = true;
    }
    return verdict;
}

unsigned BatchThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

void RunBlocks(const BlockStages& stages, unsigned threads, std::size_t slots) {
    if (threads == 0) threads = BatchThreads();
    Blocks blocks(stages, std::max<std::size_t>(slots, 1));
    {
        // Made before any thread starts, so that its failure leaves none running.
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([&blocks] { blocks.Work(); });
            } catch (...) {
                break;  // fewer threads do the same work
            }
        }
        blocks.Work();
    }
    if (const std::exception_ptr failure = blocks.Failure()) std::rethrow_exception(failure);
}

void VerifyBatch(const BatchSource& source, const BatchSink& sink, BatchOptions options) {
    const unsigned threads = options.threads != 0 ? options.threads : BatchThreads();
    const std::size_t window =
        options.window != 0 ? options.window : kWindowPerThread * static_cast<std::size_t>(threads);
    // Smaller blocks before fewer: items in flight stay within the window.
    const std::size_t per_block =
        std::clamp<std::size_t>(window / (kBlocksPerThread * threads), 1, kBlockItems);
    std::vector<ItemBlock> blocks(std::max<std::size_t>(window / per_block, 1));
    std::uint64_t read = 0;
    bool exhausted = false;
    const BlockStages stages{
        .read =
            [&](std::size_t slot) {
                ItemBlock& block = blocks[slot];
                block.first = read;
                block.items.clear();
                while (!exhausted && block.items.size() < per_block) {
                    std::optional<Result<BatchItem>> item = source();
                    if (!item) {
                        exhausted = true;
                        break;
                    }
                    block.items.push_back(std::move(*item));
                    ++read;
                }
                return !block.items.empty();
            },
        .work =
            [&](std::size_t slot) {
                ItemBlock& block = blocks[slot];
                block.verdicts.clear();
                for (const Result<BatchItem>& item : block.items)
                    block.verdicts.push_back(VerifyItem(item));
                block.items.clear();
            },
        .deliver =
            [&](std::size_t slot) {
                ItemBlock& block = blocks[slot];
                for (std::size_t i = 0; i < block.verdicts.size(); ++i)
                    sink(block.first + i, std::move(block.verdicts[i]));
                block.verdicts.clear();
            },
    };
    RunBlocks(stages, threads, blocks.size());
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
