#pragma once

#include <cstddef>

// The consensus limits of transactions and scripts, in one place so that the
// readers and the interpreter bound the same things by the same numbers.
namespace velqor::btc {

// A block holds at most 4,000,000 weight units and a transaction's weight is
// at least its size, so no valid transaction is larger.
inline constexpr std::size_t kMaxTransactionSize = 4'000'000;
inline constexpr std::size_t kMaxTransactionWeight = 4'000'000;

// Script limits: the bytes of a script run by the legacy and version 0 rules,
// the bytes of one stack element, non-push operations per script, keys of one
// CHECKMULTISIG, and items on the stack and alternate stack together.
inline constexpr std::size_t kMaxScriptSize = 10'000;
inline constexpr std::size_t kMaxElementSize = 520;
inline constexpr int kMaxOpsPerScript = 201;
inline constexpr int kMaxPubkeysPerMultisig = 20;
inline constexpr std::size_t kMaxStackSize = 1'000;

// The most items a witness can hold and still be spent by a program with
// rules: the stack a version 0 witness script or a tapscript starts from is
// itself bounded by kMaxStackSize, and the witness adds at most the script,
// the control block and the annex to it (a key-hash or key-path spend uses
// fewer). Only programs of future versions could take more; the readers
// refuse such a witness before making room for its items.
inline constexpr std::size_t kMaxWitnessItems = kMaxStackSize + 3;

}  // namespace velqor::btc
