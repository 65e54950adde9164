#include "velqor/btc/opcodes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/bytes.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::test::FromHex;

TEST(Opcodes, ReadOp_PushesOfEveryWidthAndTheirEnds) {
    struct Case {
        std::string hex;
        bool read;
        std::uint8_t opcode;
        std::size_t size;  // bytes pushed
        std::size_t rest;  // bytes left after the operation
    };
    const Case cases[] = {
        {"", false, 0, 0, 0},
        {"00", true, OP_0, 0, 0},
        {"51ac", true, OP_1, 0, 1},
        {"02aabb51", true, 0x02, 2, 1},
        {"02aa", false, 0, 0, 0},
        {"4c02aabb", true, OP_PUSHDATA1, 2, 0},
        {"4c", false, 0, 0, 0},
        {"4c03aabb", false, 0, 0, 0},
        {"4d0100aa", true, OP_PUSHDATA2, 1, 0},
        {"4d01", false, 0, 0, 0},
        {"4e01000000aa", true, OP_PUSHDATA4, 1, 0},
        // A length near 2^32 with nothing behind it.
        {"4effffffff", false, 0, 0, 0},
        {"4e000000", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes script = FromHex(c.hex);
        std::span<const std::uint8_t> rest = script;
        ScriptOp op;
        ASSERT_EQ(ReadOp(rest, op), c.read) << c.hex;
        if (!c.read) {
            EXPECT_EQ(rest.size(), script.size()) << c.hex;
            continue;
        }
        EXPECT_EQ(op.opcode, c.opcode) << c.hex;
        EXPECT_EQ(op.data.size(), c.size) << c.hex;
        EXPECT_EQ(rest.size(), c.rest) << c.hex;
    }
}

}  // namespace

namespace {

TEST(Opcodes, CountSigOps_CountsEachCheckAndMultisigByItsKeys) {
    const struct {
        const char* script;
        std::size_t checks;
    } cases[] = {
        {"", 0},          {"76a914000000000000000000000000000000000000000088ac", 1},  // P2PKH
        {"ac ad", 2},     {"52 ae", 2},  // OP_2 OP_CHECKMULTISIG: two keys
        {"60 af", 16},                   // OP_16 OP_CHECKMULTISIGVERIFY
        {"76 ae", 20},                   // no key count before it: the most a multisig takes
        {"02acad ac", 1},                // the bytes of a push are data, not checks
        {"ac 4c05", 1},                  // a push past the end ends the reading
    };
    for (const auto& c : cases) {
        std::string hex(c.script);
        std::erase(hex, ' ');
        EXPECT_EQ(CountSigOps(FromHex(hex)), c.checks) << c.script;
    }
}

}  // namespace
