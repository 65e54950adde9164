#include "velqor/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/batch_items.h"
#include "velqor/btc/ecdsa.h"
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
    std::vector<std::optional<Result<BatchItem>>> script;
    std::size_t next = 0;
    std::atomic<std::uint64_t> delivered{0};
    std::uint64_t most_ahead = 0;
    std::vector<std::uint64_t> order;
    std::vector<Verdict> verdicts;

    BatchSource Source() {
        return [this]() -> std::optional<Result<BatchItem>> {
            if (next == script.size()) return std::nullopt;
            most_ahead = std::max<std::uint64_t>(most_ahead, next + 1 - delivered.load());
            return script[next++];
        };
    }
    BatchSink Sink() {
        return [this](std::uint64_t index, Verdict verdict) {
            order.push_back(index);
            verdicts.push_back(std::move(verdict));
            delivered.fetch_add(1);
        };
    }
};

TEST(Batch, VerifyBatch_Vector_AnyThreads_VerdictsInItemOrder) {
    const std::vector<CheckedItem> checked = MixedItems(40);
    const std::vector<BatchItem> items = ItemsOf(checked);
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
    for (const Case c : {Case{1, 1}, Case{4, 1}, Case{4, 3}, Case{8, 5}, Case{3, 64}}) {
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
    r.script.emplace_back(Error("the source's own text"));
    r.script.emplace_back(checked[2].item);
    const std::uint64_t before = btc::ecdsaVerifyCnt.load();
    VerifyBatch(r.Source(), r.Sink(), {.threads = 2});
    // Item 0 reaches the engine's verification; items 1 and 2 do not.
    EXPECT_EQ(btc::ecdsaVerifyCnt.load() - before, 1u);
    ASSERT_EQ(r.verdicts.size(), 3u);
    EXPECT_EQ(r.verdicts[0], checked[0].expected);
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
            seen.push_back(index);
            if (index == 2) throw std::runtime_error("write failed");
        };
        EXPECT_THROW(VerifyBatch(source, sink, {.threads = threads}), std::runtime_error);
        EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2})) << threads << " threads";
    }
}

TEST(Batch, VerifyBatch_Stream_AddressError_PrintsNothingByDefault) {
    ClearOptions();
    const std::vector<CheckedItem> checked = MixedItems(3);
    ASSERT_FALSE(checked[2].expected.valid());  // an address that does not parse
    ::testing::internal::CaptureStderr();
    const std::vector<Verdict> verdicts = VerifyBatch(ItemsOf(checked), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(verdicts[2], checked[2].expected);
}

TEST(Batch, BatchThreads_Default_AtLeastOne) {
    EXPECT_GE(BatchThreads(), 1u);
}

}  // namespace
}  // namespace velqor
