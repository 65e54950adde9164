#pragma once

#include <cstdint>
#include <string_view>

#include "velqor/result.h"

// The verification flags: which rules beyond the oldest consensus a script
// check applies, by the names the reference implementation gives them.
namespace velqor::btc {

enum ScriptFlag : std::uint32_t {
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = 1u << 0,
    SCRIPT_VERIFY_STRICTENC = 1u << 1,
    SCRIPT_VERIFY_DERSIG = 1u << 2,
    SCRIPT_VERIFY_LOW_S = 1u << 3,
    SCRIPT_VERIFY_NULLDUMMY = 1u << 4,
    SCRIPT_VERIFY_SIGPUSHONLY = 1u << 5,
    SCRIPT_VERIFY_MINIMALDATA = 1u << 6,
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS = 1u << 7,
    SCRIPT_VERIFY_CLEANSTACK = 1u << 8,
    SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY = 1u << 9,
    SCRIPT_VERIFY_CHECKSEQUENCEVERIFY = 1u << 10,
    SCRIPT_VERIFY_WITNESS = 1u << 11,
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM = 1u << 12,
    SCRIPT_VERIFY_MINIMALIF = 1u << 13,
    SCRIPT_VERIFY_NULLFAIL = 1u << 14,
    SCRIPT_VERIFY_WITNESS_PUBKEYTYPE = 1u << 15,
    SCRIPT_VERIFY_CONST_SCRIPTCODE = 1u << 16,
    SCRIPT_VERIFY_TAPROOT = 1u << 17,
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION = 1u << 18,
    SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS = 1u << 19,
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE = 1u << 20,
};
inline constexpr std::uint32_t kAllScriptFlags = (1u << 21) - 1;

// Names without the SCRIPT_VERIFY_ prefix, comma-separated ("P2SH,WITNESS";
// "" or "NONE" for none). An unknown name is an error that names it.
[[nodiscard]] Result<std::uint32_t> ParseScriptFlagNames(std::string_view names);

// A flag set the interpreter can run: known flags only, and CLEANSTACK only
// with P2SH and WITNESS (a clean stack is only defined once both have run);
// otherwise an error that says which.
[[nodiscard]] Result<void> CheckScriptFlags(std::uint32_t flags);

}  // namespace velqor::btc
