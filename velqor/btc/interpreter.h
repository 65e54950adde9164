#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velqor/btc/script_error.h"
#include "velqor/btc/script_flags.h"
#include "velqor/btc/sig_checker.h"
#include "velqor/btc/tx.h"
#include "velqor/bytes.h"

// Bitcoin Script with consensus semantics: legacy scripts and P2SH, version
// 0 witness programs, Taproot key and script paths with tapscript, under the
// verification flags of script_flags.h. Every loop and allocation is bounded
// by the consensus limits of limits.h.
namespace velqor::btc {

using Stack = std::vector<Bytes>;

// What one script run carries beside its stack: for tapscript, the spend's
// commitments for its signature hash and the signature budget left.
struct ScriptRun {
    TaprootSpend spend;
    std::int64_t validation_weight_left = 0;
};

// Runs script on stack under the rules of version (Base or WitnessV0 or
// Tapscript); OK or the first failure.
[[nodiscard]] ScriptError EvalScript(Stack& stack, std::span<const std::uint8_t> script,
                                     std::uint32_t flags, const SignatureChecker& checker,
                                     SigVersion version, ScriptRun& run);

// Whether script_sig and script_pubkey, with the input's witness, spend the
// output under flags; OK or the first failure. flags should pass
// CheckScriptFlags.
[[nodiscard]] ScriptError VerifyScript(std::span<const std::uint8_t> script_sig,
                                       std::span<const std::uint8_t> script_pubkey,
                                       const Witness& witness, std::uint32_t flags,
                                       const SignatureChecker& checker);

// Input `index` of tx against the outputs tx spends (one per input, in input
// order) under flags: OK or the script error. An index out of range or a
// wrong number of spent outputs gives UNKNOWN_ERROR.
[[nodiscard]] ScriptError VerifyInput(const Transaction& tx, std::size_t index,
                                      std::span<const TxOut> spent, std::uint32_t flags);

// The shapes of output scripts the interpreter treats apart: a witness
// program (version 0 to 16, 2 to 40 bytes; nullopt otherwise) and the
// P2SH script OP_HASH160 <20 bytes> OP_EQUAL.
struct WitnessProgram {
    int version = 0;
    std::span<const std::uint8_t> program;
};
[[nodiscard]] std::optional<WitnessProgram> AsWitnessProgram(std::span<const std::uint8_t> script);
[[nodiscard]] bool IsPayToScriptHash(std::span<const std::uint8_t> script);
// Whether every operation of script is a push (OP_16 and below); false when
// it does not read as operations.
[[nodiscard]] bool IsPushOnly(std::span<const std::uint8_t> script);
// The shortest push of data that a script writer emits (as a scriptSig
// pushes a redeem script): a length byte, or OP_PUSHDATA1/2/4 and a length.
[[nodiscard]] Bytes PushOf(std::span<const std::uint8_t> data);

}  // namespace velqor::btc
