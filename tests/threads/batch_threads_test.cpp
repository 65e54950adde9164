// Batch verification under ThreadSanitizer (VELQOR_TSAN) as well: the reader's
// and the deliverer's turns pass between threads, and a race there fails the
// run or shows as verdicts out of order.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "tests/support/batch_items.h"
#include "velqor/batch.h"

namespace velqor {
namespace {

TEST(BatchThreads, VerifyBatch_ManyThreadsSmallWindows_EveryVerdictInOrder) {
    const std::vector<test::CheckedItem> checked = test::MixedItems(120);
    for (const std::size_t window : {1u, 2u, 7u, 32u}) {
        std::size_t next = 0;
        std::vector<std::uint64_t> order;
        std::vector<Verdict> verdicts;
        VerifyBatch(
            [&]() -> std::optional<Result<BatchItem>> {
                if (next == checked.size()) return std::nullopt;
                return checked[next++].item;
            },
            [&](std::uint64_t index, Verdict v) {
                order.push_back(index);
                verdicts.push_back(std::move(v));
            },
            {.threads = 8, .window = window});
        ASSERT_EQ(verdicts.size(), checked.size()) << "window " << window;
        for (std::size_t i = 0; i < checked.size(); ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_EQ(verdicts[i], checked[i].expected) << "item " << i;
        }
    }
}

TEST(BatchThreads, RunBlocks_WorkThrowsOnEveryThread_StopsWithAnOrderedPrefix) {
    // Every thread's work fails from block 30 on, several at once: the first
    // failed block stops delivery, and what came before it arrives in order.
    for (const std::size_t slots : {2u, 8u, 64u}) {
        std::vector<std::uint64_t> in_slot(slots);
        std::vector<std::uint64_t> delivered;
        std::uint64_t next = 0;
        const BlockStages stages{
            .read =
                [&](std::size_t slot) {
                    in_slot[slot] = next++;
                    return true;
                },
            .work =
                [&](std::size_t slot) {
                    if (in_slot[slot] >= 30) throw std::bad_alloc();
                },
            .deliver = [&](std::size_t slot) { delivered.push_back(in_slot[slot]); },
        };
        EXPECT_THROW(RunBlocks(stages, 8, slots), std::bad_alloc);
        ASSERT_EQ(delivered.size(), 30u) << slots << " slots";
        for (std::uint64_t b = 0; b < 30; ++b) EXPECT_EQ(delivered[b], b);
    }
}

}  // namespace
}  // namespace velqor
