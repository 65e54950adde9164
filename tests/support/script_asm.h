#pragma once

// The script text of the published script tests, assembled: decimal numbers
// as script numbers, 0x<hex> as raw bytes, 'text' as a push, opcode names
// with or without OP_. Shared by the interpreter's tests and benchmarks.

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/script_num.h"

namespace velqor::test {

inline const std::map<std::string, std::uint8_t, std::less<>>& OpcodeNames() {
    using namespace velqor::btc;
    static const std::map<std::string, std::uint8_t, std::less<>> names = [] {
        std::map<std::string, std::uint8_t, std::less<>> m = {
            {"RESERVED", OP_RESERVED},
            {"NOP", OP_NOP},
            {"VER", OP_VER},
            {"IF", OP_IF},
            {"NOTIF", OP_NOTIF},
            {"VERIF", OP_VERIF},
            {"VERNOTIF", OP_VERNOTIF},
            {"ELSE", OP_ELSE},
            {"ENDIF", OP_ENDIF},
            {"VERIFY", OP_VERIFY},
            {"RETURN", OP_RETURN},
            {"TOALTSTACK", OP_TOALTSTACK},
            {"FROMALTSTACK", OP_FROMALTSTACK},
            {"2DROP", OP_2DROP},
            {"2DUP", OP_2DUP},
            {"3DUP", OP_3DUP},
            {"2OVER", OP_2OVER},
            {"2ROT", OP_2ROT},
            {"2SWAP", OP_2SWAP},
            {"IFDUP", OP_IFDUP},
            {"DEPTH", OP_DEPTH},
            {"DROP", OP_DROP},
            {"DUP", OP_DUP},
            {"NIP", OP_NIP},
            {"OVER", OP_OVER},
            {"PICK", OP_PICK},
            {"ROLL", OP_ROLL},
            {"ROT", OP_ROT},
            {"SWAP", OP_SWAP},
            {"TUCK", OP_TUCK},
            {"CAT", OP_CAT},
            {"SUBSTR", OP_SUBSTR},
            {"LEFT", OP_LEFT},
            {"RIGHT", OP_RIGHT},
            {"SIZE", OP_SIZE},
            {"INVERT", OP_INVERT},
            {"AND", OP_AND},
            {"OR", OP_OR},
            {"XOR", OP_XOR},
            {"EQUAL", OP_EQUAL},
            {"EQUALVERIFY", OP_EQUALVERIFY},
            {"RESERVED1", OP_RESERVED1},
            {"RESERVED2", OP_RESERVED2},
            {"1ADD", OP_1ADD},
            {"1SUB", OP_1SUB},
            {"2MUL", OP_2MUL},
            {"2DIV", OP_2DIV},
            {"NEGATE", OP_NEGATE},
            {"ABS", OP_ABS},
            {"NOT", OP_NOT},
            {"0NOTEQUAL", OP_0NOTEQUAL},
            {"ADD", OP_ADD},
            {"SUB", OP_SUB},
            {"MUL", OP_MUL},
            {"DIV", OP_DIV},
            {"MOD", OP_MOD},
            {"LSHIFT", OP_LSHIFT},
            {"RSHIFT", OP_RSHIFT},
            {"BOOLAND", OP_BOOLAND},
            {"BOOLOR", OP_BOOLOR},
            {"NUMEQUAL", OP_NUMEQUAL},
            {"NUMEQUALVERIFY", OP_NUMEQUALVERIFY},
            {"NUMNOTEQUAL", OP_NUMNOTEQUAL},
            {"LESSTHAN", OP_LESSTHAN},
            {"GREATERTHAN", OP_GREATERTHAN},
            {"LESSTHANOREQUAL", OP_LESSTHANOREQUAL},
            {"GREATERTHANOREQUAL", OP_GREATERTHANOREQUAL},
            {"MIN", OP_MIN},
            {"MAX", OP_MAX},
            {"WITHIN", OP_WITHIN},
            {"RIPEMD160", OP_RIPEMD160},
            {"SHA1", OP_SHA1},
            {"SHA256", OP_SHA256},
            {"HASH160", OP_HASH160},
            {"HASH256", OP_HASH256},
            {"CODESEPARATOR", OP_CODESEPARATOR},
            {"CHECKSIG", OP_CHECKSIG},
            {"CHECKSIGVERIFY", OP_CHECKSIGVERIFY},
            {"CHECKMULTISIG", OP_CHECKMULTISIG},
            {"CHECKMULTISIGVERIFY", OP_CHECKMULTISIGVERIFY},
            {"NOP1", OP_NOP1},
            {"CHECKLOCKTIMEVERIFY", OP_CHECKLOCKTIMEVERIFY},
            {"CHECKSEQUENCEVERIFY", OP_CHECKSEQUENCEVERIFY},
            {"NOP4", OP_NOP4},
            {"NOP5", OP_NOP5},
            {"NOP6", OP_NOP6},
            {"NOP7", OP_NOP7},
            {"NOP8", OP_NOP8},
            {"NOP9", OP_NOP9},
            {"NOP10", OP_NOP10},
            {"CHECKSIGADD", OP_CHECKSIGADD},
        };
        return m;
    }();
    return names;
}

// Assembles the text; throws on a token it does not know.
inline Bytes AssembleScript(std::string_view text) {
    Bytes out;
    std::istringstream in{std::string(text)};
    std::string t;
    while (in >> t) {
        const bool number =
            !t.empty() && t.find_first_not_of("-0123456789") == std::string::npos && t != "-";
        if (number) {
            const long long v = std::stoll(t);
            if (v == -1) {
                out.push_back(btc::OP_1NEGATE);
            } else if (v == 0) {
                out.push_back(btc::OP_0);
            } else if (v >= 1 && v <= 16) {
                out.push_back(static_cast<std::uint8_t>(btc::OP_1 + v - 1));
            } else {
                const Bytes push = btc::PushOf(btc::ScriptNumBytes(v));
                out.insert(out.end(), push.begin(), push.end());
            }
        } else if (t.rfind("0x", 0) == 0) {
            const Bytes raw = FromHex(t.substr(2));
            out.insert(out.end(), raw.begin(), raw.end());
        } else if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
            const Bytes push = btc::PushOf(AsBytes(std::string_view(t).substr(1, t.size() - 2)));
            out.insert(out.end(), push.begin(), push.end());
        } else {
            std::string_view name = t;
            if (name.rfind("OP_", 0) == 0) name.remove_prefix(3);
            const auto it = OpcodeNames().find(name);
            if (it == OpcodeNames().end()) throw std::runtime_error("unknown script token " + t);
            out.push_back(it->second);
        }
    }
    return out;
}

}  // namespace velqor::test
