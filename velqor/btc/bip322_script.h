#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velqor/btc/script_error.h"
#include "velqor/btc/script_flags.h"
#include "velqor/btc/tx.h"

// BIP-322's rules on the script interpreter: which verification flags are
// its required rules (a failure is invalid) and which its upgradable rules
// (a failure is inconclusive), and the verdict of one input of a to_sign.
namespace velqor::btc {

// The required rules: consensus with P2SH, SegWit and Taproot, time locks
// against to_sign's lock time and sequence, strict DER with a low S, NULLFAIL,
// minimal pushes and IFs, a clean stack, no OP_CODESEPARATOR or
// FindAndDelete in legacy scripts (CONST_SCRIPTCODE; the other scripts are
// scanned, see CheckBip322Input).
inline constexpr std::uint32_t kBip322RequiredFlags =
    SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_STRICTENC | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S |
    SCRIPT_VERIFY_NULLDUMMY | SCRIPT_VERIFY_SIGPUSHONLY | SCRIPT_VERIFY_MINIMALDATA |
    SCRIPT_VERIFY_CLEANSTACK | SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY |
    SCRIPT_VERIFY_CHECKSEQUENCEVERIFY | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_MINIMALIF |
    SCRIPT_VERIFY_NULLFAIL | SCRIPT_VERIFY_CONST_SCRIPTCODE | SCRIPT_VERIFY_TAPROOT;

// The upgradable rules: what a later soft fork may give a meaning. A
// witness key other than a compressed one (WITNESS_PUBKEYTYPE) is counted
// here too: consensus allows it, standard transactions do not, so it can
// be neither accepted nor refused with certainty.
inline constexpr std::uint32_t kBip322UpgradableFlags =
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS | SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM |
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION | SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS |
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE | SCRIPT_VERIFY_WITNESS_PUBKEYTYPE;

// BIP-322's three states of a script spend.
enum class ScriptVerdict { Valid, Invalid, Inconclusive };

struct Bip322InputCheck {
    ScriptVerdict verdict = ScriptVerdict::Valid;
    ScriptError error = ScriptError::OK;  // the rule that failed
};

// Input `index` of to_sign against the outputs it spends (one per input)
// under both sets of rules: a failure of a required rule is invalid; one of
// an upgradable rule alone (the spend passes without them) inconclusive. The
// rules the flags do not carry are checked around the run: every signature
// uses SIGHASH_ALL (or Taproot's SIGHASH_DEFAULT; SIG_HASHTYPE otherwise),
// and no witness script or tapscript holds OP_CODESEPARATOR.
[[nodiscard]] Bip322InputCheck CheckBip322Input(const Transaction& to_sign, std::size_t index,
                                                std::span<const TxOut> spent);

}  // namespace velqor::btc
