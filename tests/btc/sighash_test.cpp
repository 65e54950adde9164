#include "velqor/btc/sighash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/json.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::FromHex;
using velqor::test::Json;

// Every row of the published table: NONE, SINGLE (past the outputs too),
// ANYONECANPAY, hash types of every sign, OP_CODESEPARATORs in the script code.
TEST(Sighash, LegacySighash_PublishedTable) {
    const Json rows = Json::Load("script/sighash.json");
    int checked = 0;
    for (const Json& row : rows.Items()) {
        const auto& r = row.Items();
        if (r.size() == 1) continue;  // the header
        const std::string& tx_hex = r[0].Str();
        const auto tx = ParseTransaction(FromHex(tx_hex));
        ASSERT_TRUE(tx) << tx_hex << ": " << tx.error().message();
        const auto got = LegacySighash(*tx, r[2].UInt(), FromHex(r[1].Str()),
                                       static_cast<std::int32_t>(r[3].Int()));
        ASSERT_TRUE(got);
        EXPECT_EQ(test::ReversedHex(*got), r[4].Str()) << tx_hex << " " << r[1].Str();
        ++checked;
    }
    EXPECT_EQ(checked, 500);
}

TEST(Sighash, LegacySighash_CodeSeparatorsLeftOutAndInputOutOfRange) {
    Transaction tx;
    tx.inputs.emplace_back();
    tx.outputs.emplace_back();
    // OP_CODESEPARATOR between pushes, and a push that runs past the end: the
    // bytes from there on are hashed as they are.
    const Bytes with = FromHex("ab51ab52ab4c05ab");
    const Bytes without = FromHex("51524c05ab");
    EXPECT_EQ(*LegacySighash(tx, 0, with, SIGHASH_ALL),
              *LegacySighash(tx, 0, without, SIGHASH_ALL));
    // The OP_CODESEPARATOR byte inside a push stays.
    EXPECT_NE(*LegacySighash(tx, 0, FromHex("01ab"), SIGHASH_ALL),
              *LegacySighash(tx, 0, FromHex("01"), SIGHASH_ALL));
    const auto out = LegacySighash(tx, 1, {}, SIGHASH_ALL);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Input index out of range");
    // SINGLE past the last output signs the value 1.
    tx.inputs.emplace_back();
    Hash256 one{};
    one[0] = 1;
    EXPECT_EQ(*LegacySighash(tx, 1, {}, SIGHASH_SINGLE), one);
    EXPECT_EQ(*LegacySighash(tx, 1, {}, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY), one);
}

}  // namespace
