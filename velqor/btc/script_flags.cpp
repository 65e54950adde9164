/*
 * Reads script verification flags from comma-separated names and checks that a set of them can be
 * run together. The two steps are separate: parsing does not call the check, so "CLEANSTACK" alone
 * parses and is then refused by CheckScriptFlags. A caller that takes names needs both, in that
 * order.
 */
#include "velqor/btc/script_flags.h"

#include <array>
#include <string>
#include <utility>

namespace velqor::btc {

namespace {

// The size must match the number of entries: a spare slot would hold an empty name with no bits,
// and an empty name, as in "P2SH,,WITNESS", would then pass.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 21> kFlagNames = {{
    {"P2SH", SCRIPT_VERIFY_P2SH},
    {"STRICTENC", SCRIPT_VERIFY_STRICTENC},
    {"DERSIG", SCRIPT_VERIFY_DERSIG},
    {"LOW_S", SCRIPT_VERIFY_LOW_S},
    {"NULLDUMMY", SCRIPT_VERIFY_NULLDUMMY},
    {"SIGPUSHONLY", SCRIPT_VERIFY_SIGPUSHONLY},
    {"MINIMALDATA", SCRIPT_VERIFY_MINIMALDATA},
    {"DISCOURAGE_UPGRADABLE_NOPS", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS},
    {"CLEANSTACK", SCRIPT_VERIFY_CLEANSTACK},
    {"CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
    {"CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
    {"WITNESS", SCRIPT_VERIFY_WITNESS},
    {"DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM},
    {"MINIMALIF", SCRIPT_VERIFY_MINIMALIF},
    {"NULLFAIL", SCRIPT_VERIFY_NULLFAIL},
    {"WITNESS_PUBKEYTYPE", SCRIPT_VERIFY_WITNESS_PUBKEYTYPE},
    {"CONST_SCRIPTCODE", SCRIPT_VERIFY_CONST_SCRIPTCODE},
    {"TAPROOT", SCRIPT_VERIFY_TAPROOT},
    {"DISCOURAGE_UPGRADABLE_TAPROOT_VERSION", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION},
    {"DISCOURAGE_OP_SUCCESS", SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS},
    {"DISCOURAGE_UPGRADABLE_PUBKEYTYPE", SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE},
}};

}  // namespace

Result<std::uint32_t> ParseScriptFlagNames(std::string_view names) {
    std::uint32_t flags = 0;
    // NONE counts only as the whole text; in "P2SH,NONE" it is an unknown name.
    if (names.empty() || names == "NONE") {
        return flags;
    }
    while (true) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        bool known = false;
        for (const auto& [flag_name, bit] : kFlagNames) {
            if (name == flag_name) {
                flags |= bit;
                known = true;
            }
        }
        if (!known) {
            return Error("Unknown script flag: \"" + std::string(name) + "\"");
        }
        if (comma == std::string_view::npos) {
            return flags;
        }
        // After a trailing comma an empty name is left, which the next round refuses.
        names.remove_prefix(comma + 1);
    }
}

Result<void> CheckScriptFlags(std::uint32_t flags) {
    if ((flags & ~kAllScriptFlags) != 0) {
        return Error("Unknown script flag bits: " + std::to_string(flags & ~kAllScriptFlags));
    }
    // Both bits must be set: with P2SH alone, flags & kNeeded is 1, not 2049, and the check fails.
    constexpr std::uint32_t kNeeded = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    if ((flags & SCRIPT_VERIFY_CLEANSTACK) != 0 && (flags & kNeeded) != kNeeded) {
        return Error("Script flag CLEANSTACK needs P2SH and WITNESS");
    }
    return {};
}

}  // namespace velqor::btc
