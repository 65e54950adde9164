#include "velqor/btc/tx.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/memory_cap.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/limits.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::CappedRun;
using velqor::test::RunWithMemoryCap;

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// A transaction of `inputs` inputs whose witnesses hold `items` empty items
// each, and one empty output.
Transaction WithEmptyItems(std::size_t inputs, std::size_t items) {
    Transaction tx;
    tx.version = 2;
    for (std::size_t i = 0; i < inputs; ++i) {
        TxIn& in = tx.inputs.emplace_back();
        in.prevout.index = static_cast<std::uint32_t>(i);
        in.witness.assign(items, Bytes{});
    }
    tx.outputs.emplace_back();
    return tx;
}

// The serialised witness count n followed by `filler` zero bytes (empty items).
Bytes CountThenZeros(std::uint64_t n, std::size_t filler) {
    Bytes out;
    WriteVlen(out, n);
    out.resize(out.size() + filler, 0x00);
    return out;
}

TEST(Tx, ParseWitness_ItemCountBoundedByWhatASpendCanUse) {
    EXPECT_TRUE(ParseWitness(CountThenZeros(kMaxWitnessItems, kMaxWitnessItems)));
    const auto over = ParseWitness(CountThenZeros(kMaxWitnessItems + 1, kMaxWitnessItems + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Malformed witness: too many witness items");
}

TEST(Tx, ParseTransaction_ConsensusLimits) {
    // Items per witness, as for a witness of its own.
    const Bytes most = WithEmptyItems(2, kMaxWitnessItems).Serialize();
    EXPECT_TRUE(ParseTransaction(most));
    const auto over = ParseTransaction(WithEmptyItems(2, kMaxWitnessItems + 1).Serialize());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Malformed transaction: too many witness items");

    // Weight: a legacy transaction of a little over a megabyte is heavier than
    // a block; the same bytes as witness data weigh a quarter as much.
    Transaction heavy = WithEmptyItems(1, 0);
    heavy.inputs[0].script_sig.assign(kMaxTransactionWeight / 4, 0x51);
    const auto refused = ParseTransaction(heavy.Serialize());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Malformed transaction: heavier than a block allows");
    Transaction light = WithEmptyItems(1, 0);
    light.inputs[0].witness = {Bytes(kMaxTransactionWeight / 4, 0x51)};
    EXPECT_TRUE(ParseTransaction(light.Serialize()));

    // Size: refused before any reading.
    const auto large = ParseTransaction(Bytes(kMaxTransactionSize + 1, 0x00));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message(), "Malformed transaction: larger than a block allows");
}

TEST(Tx, ParseTransaction_RoundTripOfLimitSizedWitnesses) {
    const Transaction tx = WithEmptyItems(3, kMaxWitnessItems);
    const auto back = ParseTransaction(tx.Serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Serialize(), tx.Serialize());
    EXPECT_EQ(back->inputs[2].witness.size(), kMaxWitnessItems);
}

// Counts that promise millions of items cost nothing before the items are
// there: each reader runs in a child that may map 16 MB more than its input.
// Records for the 16 M empty items of the 21-MB witness alone would take
// 384 MB.
TEST(Tx, Readers_HostileCounts_PeakMemoryStaysSmall) {
    if (!test::kCanCapMemory) GTEST_SKIP() << "no address-space cap under the sanitizers";
    constexpr std::size_t kCap = 16 * kMegabyte;
    const Bytes witness =
        CountThenZeros(std::uint64_t{1} << 24, (std::size_t{1} << 24) + 4 * kMegabyte);
    EXPECT_EQ(RunWithMemoryCap(kCap, [&] { return !ParseWitness(witness); }), CappedRun::Passed);

    // The same inside a transaction, with counts of inputs and outputs as
    // large as the bytes allow.
    Bytes tx;
    PutLE(tx, 2, 4);
    PutBytes(tx, Bytes{0x00, 0x01, 0x01});  // marker, flag, one input
    tx.insert(tx.end(), 41, 0x00);          // with an empty script
    tx.push_back(0x01);                     // one empty output
    tx.insert(tx.end(), 9, 0x00);
    WriteVlen(tx, std::uint64_t{1} << 22);
    tx.insert(tx.end(), std::size_t{1} << 21, 0x00);
    EXPECT_EQ(RunWithMemoryCap(kCap, [&] { return !ParseTransaction(tx); }), CappedRun::Passed);
    const Bytes large(21 * kMegabyte, 0x00);
    EXPECT_EQ(RunWithMemoryCap(kCap, [&] { return !ParseTransaction(large); }), CappedRun::Passed);
}

// Items that are there cost their records and no more: a megabyte of empty
// witness items (about a million) or of empty inputs (24,000) fits in 48 MB.
TEST(Tx, ParseTransaction_MegabyteOfItems_MemoryGrowsWithTheItems) {
    if (!test::kCanCapMemory) GTEST_SKIP() << "no address-space cap under the sanitizers";
    const Bytes items =
        WithEmptyItems(kMegabyte / (kMaxWitnessItems + 44), kMaxWitnessItems).Serialize();
    const Bytes inputs = WithEmptyItems(kMaxTransactionWeight / 4 / 41 - 1, 0).Serialize();
    for (const Bytes* tx : {&items, &inputs}) {
        ASSERT_LE(tx->size(), kMegabyte);
        EXPECT_EQ(
            RunWithMemoryCap(48 * kMegabyte, [&] { return ParseTransaction(*tx).has_value(); }),
            CappedRun::Passed);
    }
}

}  // namespace
