#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velqor/result.h"

// Bitcoin Script verification of one transaction input, with consensus
// semantics (legacy and P2SH, version 0 witness programs, Taproot and
// tapscript), under the verification flags by their reference names.
namespace velqor {

// The output an input spends.
struct SpentOutput {
    std::int64_t amount;  // satoshis
    std::vector<std::uint8_t> script_pubkey;
};

// Core's flag names, comma-separated ("P2SH,WITNESS,TAPROOT"; "" for none) as
// a flag set. The names: P2SH, STRICTENC, DERSIG, LOW_S, NULLDUMMY,
// SIGPUSHONLY, MINIMALDATA, DISCOURAGE_UPGRADABLE_NOPS, CLEANSTACK,
// CHECKLOCKTIMEVERIFY, CHECKSEQUENCEVERIFY, WITNESS,
// DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM, MINIMALIF, NULLFAIL,
// WITNESS_PUBKEYTYPE, CONST_SCRIPTCODE, TAPROOT,
// DISCOURAGE_UPGRADABLE_TAPROOT_VERSION, DISCOURAGE_OP_SUCCESS,
// DISCOURAGE_UPGRADABLE_PUBKEYTYPE ("NONE" also stands for none). An unknown
// name is a Malformed error that names it.
Result<std::uint32_t> ParseScriptFlags(std::string_view names);

// Checks input `index` of the serialized transaction `tx` (with or without
// witness data) against the outputs it spends (one per input, in input
// order) under `flags`. The error names the script error (Core's name first,
// then the text: "EVAL_FALSE: Script evaluated without error but finished
// with a false/empty top stack element"), of kind Invalid. A transaction that
// does not parse, an index out of range, a wrong number of spent outputs, or
// a flag set that is not one (unknown bits; CLEANSTACK without P2SH and
// WITNESS) is a Malformed error instead.
Result<void> VerifyScript(std::span<const std::uint8_t> tx, std::size_t index,
                          std::span<const SpentOutput> spent, std::uint32_t flags);

}  // namespace velqor
