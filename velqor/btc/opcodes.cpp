/*
 * Walks a script one operation at a time: ReadOp takes an operation off the front of the caller's
 * span, and CountSigOps loops over it on its own copy of the span. No bytes are copied, so an op's
 * data points into the script itself.
 */
#include "velqor/btc/opcodes.h"

namespace velqor::btc {

bool ReadOp(std::span<const std::uint8_t>& script, ScriptOp& op) {
    if (script.empty()) {
        return false;
    }
    const std::uint8_t opcode = script[0];
    std::size_t header = 1;
    std::size_t size = 0;
    if (opcode < OP_PUSHDATA1) {
        size = opcode;
    } else if (opcode <= OP_PUSHDATA4) {
        const std::size_t width = opcode == OP_PUSHDATA1 ? 1 : opcode == OP_PUSHDATA2 ? 2 : 4;
        if (script.size() < 1 + width) {
            return false;
        }
        for (std::size_t i = 0; i < width; ++i) {
            size |= std::size_t{script[1 + i]} << (8 * i);
        }
        header += width;
    }
    // Tested by subtraction because header is at most script.size() here, while header + size
    // could wrap where size_t has 32 bits.
    if (script.size() - header < size) {
        return false;
    }
    op.opcode = opcode;
    op.data = script.subspan(header, size);
    script = script.subspan(header + size);
    return true;
}

std::size_t CountSigOps(std::span<const std::uint8_t> script) {
    constexpr std::size_t kMultisigWithoutCount = 20;
    std::size_t count = 0;
    std::uint8_t last = OP_INVALIDOPCODE;
    ScriptOp op;
    while (ReadOp(script, op)) {
        if (op.opcode == OP_CHECKSIG || op.opcode == OP_CHECKSIGVERIFY) {
            ++count;
        } else if (op.opcode == OP_CHECKMULTISIG || op.opcode == OP_CHECKMULTISIGVERIFY) {
            // OP_3 (0x53) just before gives 0x53 - 0x51 + 1 = 3 keys; OP_0 or a count pushed as
            // data gives 20.
            count += last >= OP_1 && last <= OP_16 ? std::size_t{last} - OP_1 + 1
                                                   : kMultisigWithoutCount;
        }
        last = op.opcode;
    }
    return count;
}

}  // namespace velqor::btc
