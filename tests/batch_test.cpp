/*
 * Tests the batch verifier in its vector and stream forms, and drives the block pipeline RunBlocks
 * on its own, for order, read-ahead and what is delivered when something throws. In the stream
 * tests a source yields items until it returns nullopt, and a sink takes an index and a verdict
 * that is compared with the one MixedItems expects. The pipeline tests replace verification with
 * plain block numbers, so a chosen stage can fail at a chosen block. The callbacks work on the
 * test's own locals, which are read once the call has returned. The verification counter and hook
 * in btc are shared by the whole process, so one is measured as a difference and the other is set
 * back to null.
 */
#include "velqor/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/batch_items.h"
#include "velqor/btc/ecdsa.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/velqor.h"

namespace velqor {
namespace {

using test::CheckedItem;
using test::MixedItems;

std::vector<BatchItem> ItemsOf(const std::vector<CheckedItem>& checked) {
    std::vector<BatchItem> items;
    for (const CheckedItem& c : checked) items.push_back(c.item);
    return items;
}

// A source over a vector that also gives malformed items where asked, and
// records how far reading ran ahead of delivery.
struct Recorder {
    // An entry that holds an Error plays a malformed item. The end of input comes from running
    // past the last entry, not from an empty one.
    std::vector<std::optional<Result<BatchItem>>> script;
    std::size_t next = 0;
    // Atomic because the source reads it while the sink may be raising it on another thread. The
    // other members are plain, so calls to the same callback must not overlap.
    std::atomic<std::uint64_t> delivered{0};
    std::uint64_t most_ahead = 0;
    std::vector<std::uint64_t> order;
    std::vector<Verdict> verdicts;

    BatchSource Source() {
        // The callback keeps a pointer to this object, so the Recorder has to stay in place until
        // the VerifyBatch call is over.
        return [this]() -> std::optional<Result<BatchItem>> {
            if (next == script.size()) return std::nullopt;
            // The item about to be returned counts as read. With 5 items returned before and 3
            // delivered, this gives 5 + 1 - 3 = 3; a window of 1 therefore needs each delivery to
            // finish before the next read.
            most_ahead = std::max<std::uint64_t>(most_ahead, next + 1 - delivered.load());
            return script[next++];
        };
    }
    BatchSink Sink() {
        return [this](std::uint64_t index, Verdict verdict) {
            order.push_back(index);
            verdicts.push_back(std::move(verdict));
            // Raised last, so an item counts as delivered only after its index and verdict are
            // stored.
            delivered.fetch_add(1);
        };
    }
};

TEST(Batch, VerifyBatch_Vector_AnyThreads_VerdictsInItemOrder) {
    const std::vector<CheckedItem> checked = MixedItems(40);
    const std::vector<BatchItem> items = ItemsOf(checked);
    // The thread count, 0 included, must not change the verdicts or their order.
    for (const unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
        const std::vector<Verdict> verdicts = VerifyBatch(items, threads);
        ASSERT_EQ(verdicts.size(), checked.size()) << threads << " threads";
        for (std::size_t i = 0; i < checked.size(); ++i)
            EXPECT_EQ(verdicts[i], checked[i].expected) << "item " << i << ", " << threads;
    }
}

TEST(Batch, VerifyBatch_Vector_Empty_NoVerdicts) {
    EXPECT_TRUE(VerifyBatch(std::vector<BatchItem>{}, 4).empty());
}

TEST(Batch, VerifyBatch_Stream_Window_ReadsNoFurtherAheadThanTheWindow) {
    const std::vector<CheckedItem> checked = MixedItems(30);
    struct Case {
        unsigned threads;
        std::size_t window;
    };
    // The cases include more threads than window places, where the window must still hold, and a
    // window of 64 over 30 items, where the input ends first.
    for (const Case c : {Case{1, 1}, Case{4, 1}, Case{4, 3}, Case{8, 5}, Case{3, 64}}) {
        // A fresh recorder for each case, since a run uses up the script position and the delivery
        // count.
        Recorder r;
        for (const CheckedItem& i : checked) r.script.emplace_back(i.item);
        VerifyBatch(r.Source(), r.Sink(), {.threads = c.threads, .window = c.window});
        EXPECT_LE(r.most_ahead, c.window) << c.threads << " threads";
        ASSERT_EQ(r.verdicts.size(), checked.size());
        for (std::size_t i = 0; i < checked.size(); ++i) {
            EXPECT_EQ(r.order[i], i);
            EXPECT_EQ(r.verdicts[i], checked[i].expected) << "item " << i;
        }
    }
}

TEST(Batch, VerifyBatch_Stream_MalformedItem_ReportedInPlaceUnverified) {
    const std::vector<CheckedItem> checked = MixedItems(3);
    Recorder r;
    r.script.emplace_back(checked[0].item);
    // Takes the place of checked[1], so the items on both sides keep their indexes 0 and 2.
    r.script.emplace_back(Error("the source's own text"));
    r.script.emplace_back(checked[2].item);
    const std::uint64_t before = btc::ecdsaVerifyCnt.load();
    VerifyBatch(r.Source(), r.Sink(), {.threads = 2});
    // Item 0 reaches the engine's verification; items 1 and 2 do not.
    EXPECT_EQ(btc::ecdsaVerifyCnt.load() - before, 1u);
    ASSERT_EQ(r.verdicts.size(), 3u);
    EXPECT_EQ(r.verdicts[0], checked[0].expected);
    // The expected verdict carries the source's text unchanged; the flag is set separately from
    // the kind and the text.
    Verdict malformed = test::Failed(ErrorKind::Malformed, "the source's own text");
    malformed.malformed = true;
    EXPECT_EQ(r.verdicts[1], malformed);
    EXPECT_EQ(r.verdicts[2], checked[2].expected);
}

TEST(Batch, VerifyBatch_Stream_EmptySource_SinkNeverCalled) {
    bool called = false;
    VerifyBatch([]() -> std::optional<Result<BatchItem>> { return std::nullopt; },
                [&](std::uint64_t, Verdict) { called = true; }, {.threads = 4});
    EXPECT_FALSE(called);
}

TEST(Batch, VerifyBatch_Stream_SourceThrows_ItemsReadBeforeDeliveredThenRethrown) {
    const std::vector<CheckedItem> checked = MixedItems(6);
    for (const unsigned threads : {1u, 4u}) {
        std::size_t next = 0;
        std::vector<Verdict> verdicts;
        const BatchSource source = [&]() -> std::optional<Result<BatchItem>> {
            // Thrown in place of the sixth item, before next moves on. Items 0 to 4 have been
            // handed over by then, so exactly five verdicts are due although checked holds a sixth
            // item.
            if (next == 5) throw std::runtime_error("read failed");
            return checked[next++].item;
        };
        const BatchSink sink = [&](std::uint64_t, Verdict v) { verdicts.push_back(v); };
        EXPECT_THROW(VerifyBatch(source, sink, {.threads = threads}), std::runtime_error);
        ASSERT_EQ(verdicts.size(), 5u) << threads << " threads";
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(verdicts[i], checked[i].expected);
    }
}

TEST(Batch, VerifyBatch_Stream_SinkThrows_NothingDeliveredAfterAndRethrown) {
    const std::vector<CheckedItem> checked = MixedItems(20);
    for (const unsigned threads : {1u, 4u}) {
        std::size_t next = 0;
        std::vector<std::uint64_t> seen;
        const BatchSource source = [&]() -> std::optional<Result<BatchItem>> {
            if (next == checked.size()) return std::nullopt;
            return checked[next++].item;
        };
        const BatchSink sink = [&](std::uint64_t index, Verdict) {
            // Recorded before the throw, so index 2 itself appears in seen. Later items may
            // already have been read or verified on other threads, but none may reach the sink.
            seen.push_back(index);
            if (index == 2) throw std::runtime_error("write failed");
        };
        EXPECT_THROW(VerifyBatch(source, sink, {.threads = threads}), std::runtime_error);
        EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2})) << threads << " threads";
    }
}

// Blocks numbered from 0 through RunBlocks, one stage throwing at one block.
enum class Stage { kRead, kWork, kDeliver };

// A block number past the end of the run means that nothing fails.
struct Injected {
    Stage stage;
    std::uint64_t block;
    bool bad_alloc;  // else a std::runtime_error
};

// What RunBlocks delivered, in delivery order, and what it threw.
struct Numbered {
    std::vector<std::uint64_t> delivered;
    // Stays null when RunBlocks returns normally.
    std::exception_ptr failure;
};

Numbered RunNumbered(std::uint64_t blocks, unsigned threads, std::size_t slots,
                     const Injected& fault) {
    Numbered run;
    // Maps a slot to the block it holds now. Slots are reused once there are more blocks than
    // slots, so the number is written by the read and looked up by the later stages.
    std::vector<std::uint64_t> in_slot(slots);
    std::uint64_t next = 0;
    const auto maybe_throw = [&](Stage stage, std::uint64_t block) {
        if (stage != fault.stage || block != fault.block) return;
        if (fault.bad_alloc) throw std::bad_alloc();
        throw std::runtime_error("stage failed");
    };
    const BlockStages stages{
        .read =
            [&](std::size_t slot) {
                if (next == blocks) return false;
                // The number is stored before the possible throw, so a block whose read fails is
                // still known to work and deliver. With a read fault at 17, slot and counter are
                // already updated and blocks 0 to 17 come out.
                in_slot[slot] = next++;
                maybe_throw(Stage::kRead, in_slot[slot]);
                return true;
            },
        .work = [&](std::size_t slot) { maybe_throw(Stage::kWork, in_slot[slot]); },
        .deliver =
            [&](std::size_t slot) {
                // Comes before the push, so a block whose delivery fails is not listed as
                // delivered.
                maybe_throw(Stage::kDeliver, in_slot[slot]);
                run.delivered.push_back(in_slot[slot]);
            },
    };
    try {
        RunBlocks(stages, threads, slots);
    } catch (...) {
        // Kept as a pointer rather than a message, so that Holds can later test the type that came
        // through.
        run.failure = std::current_exception();
    }
    return run;
}

// The end is left out: Upto(3) is 0, 1, 2 and Upto(0) is empty.
std::vector<std::uint64_t> Upto(std::uint64_t end) {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t b = 0; b < end; ++b) blocks.push_back(b);
    return blocks;
}

// Whether the failure is a T.
template <class T>
bool Holds(const std::exception_ptr& failure) {
    // A null failure is never rethrown and falls through to false. An exception of another type is
    // swallowed by the second handler, also giving false.
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const T&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(Batch, RunBlocks_NoFault_EveryBlockOnceInOrder) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        for (const std::size_t slots : {1u, 2u, 24u}) {
            // Block 1000 is never reached with 50 blocks, so this fault does not fire.
            const Numbered run = RunNumbered(50, threads, slots, {Stage::kRead, 1000, false});
            EXPECT_FALSE(run.failure);
            EXPECT_EQ(run.delivered, Upto(50)) << threads << " threads, " << slots << " slots";
        }
    }
}

TEST(Batch, RunBlocks_StageThrowsOnAnyThread_StopsWithThePrefixDeliveredAndRethrows) {
    constexpr std::uint64_t kBlocks = 40;
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        for (const std::size_t slots : {1u, 3u, 32u}) {
            for (const Stage stage : {Stage::kRead, Stage::kWork, Stage::kDeliver}) {
                // The first, second, a middle and the last block. With 32 slots or fewer, block 39
                // can only be read into a slot that was used before.
                for (const std::uint64_t at : {0u, 1u, 17u, 39u}) {
                    for (const bool bad_alloc : {false, true}) {
                        const Numbered run =
                            RunNumbered(kBlocks, threads, slots, {stage, at, bad_alloc});
                        // A failed read keeps what its block was given; a failed
                        // work or delivery ends before its block.
                        EXPECT_EQ(run.delivered, Upto(stage == Stage::kRead ? at + 1 : at))
                            << threads << " threads, " << slots << " slots, stage "
                            << static_cast<int>(stage) << " at " << at;
                        EXPECT_TRUE(bad_alloc ? Holds<std::bad_alloc>(run.failure)
                                              : Holds<std::runtime_error>(run.failure));
                    }
                }
            }
        }
    }
}

TEST(Batch, RunBlocks_SeveralFail_DeliverBeforeWorkBeforeRead) {
    std::vector<std::uint64_t> in_slot(4);
    std::vector<std::uint64_t> delivered;
    std::uint64_t next = 0;
    // One thread: block 2's read fails, then its work.
    BlockStages stages{
        .read =
            [&](std::size_t slot) {
                // This read never reports the end, so only a failure stops the run. Block 2 is
                // numbered before its read throws, which lets the work stage recognise it and fail
                // too.
                in_slot[slot] = next++;
                if (in_slot[slot] == 2) throw std::length_error("read");
                return true;
            },
        .work =
            [&](std::size_t slot) {
                if (in_slot[slot] == 2) throw std::logic_error("work");
            },
        .deliver = [&](std::size_t slot) { delivered.push_back(in_slot[slot]); },
    };
    EXPECT_THROW(RunBlocks(stages, 1, 4), std::logic_error);
    EXPECT_EQ(delivered, Upto(2));

    // Two threads: block 1's work fails while block 0's is under way, then
    // block 0's delivery fails.
    next = 0;
    delivered.clear();
    // Holds block 0 in its work until block 1's work has failed, so both failures exist in one
    // run. The wait gives up after 10000 sleeps of a millisecond, at least ten seconds.
    std::atomic<bool> failed{false};
    stages.read = [&](std::size_t slot) {
        in_slot[slot] = next++;
        return true;
    };
    stages.work = [&](std::size_t slot) {
        if (in_slot[slot] == 1) {
            failed = true;
            throw std::logic_error("work");
        }
        // Bounded, so that a system without a second thread cannot hang it.
        for (int i = 0; in_slot[slot] == 0 && !failed && i < 10000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    stages.deliver = [&](std::size_t) { throw std::runtime_error("deliver"); };
    // The two exception types are unrelated, so this passes only when the delivery's failure is
    // the one rethrown, although the work failed earlier.
    EXPECT_THROW(RunBlocks(stages, 2, 4), std::runtime_error);
}

TEST(Batch, VerifyBatch_CheckThrowsOnAWorkerOrTheCallingThread_VerdictsBeforeThenRethrown) {
    // The check's allocations failing, as the verification hook stands in
    // for them: on the n-th check anywhere, or on the calling thread's own
    // second check while the others run.
    const std::vector<CheckedItem> checked = MixedItems(240);
    const std::thread::id caller = std::this_thread::get_id();
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        for (const bool on_caller : {false, true}) {
            // Atomic because the hook may run on several threads at once.
            std::atomic<int> calls{0};
            std::atomic<int> caller_calls{0};
            btc::EC_Verify = [&](std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> sig,
                                 std::span<const std::uint8_t> hash) {
                const bool mine = std::this_thread::get_id() == caller;
                // Equality makes the throw happen once per run: on the 20th check overall, or on
                // the calling thread's second. Checks on other threads do not raise caller_calls.
                if (on_caller ? mine && ++caller_calls == 2 : ++calls == 20) throw std::bad_alloc();
                return secp256k1::Verify(key, sig, hash);
            };
            std::size_t next = 0;
            std::vector<Verdict> verdicts;
            const BatchSource source = [&]() -> std::optional<Result<BatchItem>> {
                if (next == checked.size()) return std::nullopt;
                return checked[next++].item;
            };
            const BatchSink sink = [&](std::uint64_t index, Verdict v) {
                // The index must equal the number of verdicts so far, which rules out gaps,
                // repeats and reordering.
                EXPECT_EQ(index, verdicts.size());
                verdicts.push_back(std::move(v));
            };
            bool thrown = false;
            try {
                VerifyBatch(source, sink, {.threads = threads});
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            // The hook refers to locals of this loop pass, so it is removed before they go out of
            // scope, whether or not the call threw.
            btc::EC_Verify = nullptr;
            // With one thread the calling thread does every check; with
            // several it may have had fewer than two to do.
            if (!on_caller || threads == 1) {
                EXPECT_TRUE(thrown) << threads << " threads";
            }
            if (thrown) {
                EXPECT_LT(verdicts.size(), checked.size());
            }
            for (std::size_t i = 0; i < verdicts.size(); ++i)
                EXPECT_EQ(verdicts[i], checked[i].expected) << "item " << i;
        }
    }
}

TEST(Batch, VerifyBatch_Stream_AddressError_PrintsNothingByDefault) {
    ClearOptions();
    const std::vector<CheckedItem> checked = MixedItems(3);
    ASSERT_FALSE(checked[2].expected.valid());  // an address that does not parse
    ::testing::internal::CaptureStderr();
    // The capture surrounds just this call and takes in the worker threads' output as well, since
    // standard error belongs to the process.
    const std::vector<Verdict> verdicts = VerifyBatch(ItemsOf(checked), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(verdicts[2], checked[2].expected);
}

TEST(Batch, BatchThreads_Default_AtLeastOne) {
    // The actual number depends on the machine, so only the lower bound can be checked.
    EXPECT_GE(BatchThreads(), 1u);
}

}  // namespace
}  // namespace velqor
