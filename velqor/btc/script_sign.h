#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "velqor/btc/message.h"
#include "velqor/btc/script.h"
#include "velqor/btc/wallet.h"
#include "velqor/bytes.h"
#include "velqor/result.h"

// BIP-322 signatures for an address that pays to a script: the multisig
// script built from its keys, the script's address, and a spend of it found
// with the keys at hand and proven by the interpreter before it is given.
namespace velqor::btc {

// How an output pays to a script: its witness script hash, its hash as a
// legacy redeem script, or the witness script hash nested in a script hash.
enum class ScriptWrap { P2WSH, P2SH, P2SH_P2WSH };

// The largest multisig script written here: OP_1 to OP_16 count its keys.
inline constexpr std::size_t kMaxMultisigKeys = 16;

// OP_k <key 1> ... <key n> OP_n OP_CHECKMULTISIG for SEC 1 public keys,
// 1 <= k <= n <= 16; sorted: the keys in the order of their bytes (as
// sorted-multisig wallets write them), else as given.
[[nodiscard]] Result<Bytes> MultisigScript(std::size_t k, std::vector<Bytes> keys, bool sorted);

// The output script and the address text of script as wrapped.
[[nodiscard]] Bytes ScriptPubKeyOf(std::span<const std::uint8_t> script, ScriptWrap wrap);
[[nodiscard]] Result<std::string> AddressOfScript(std::span<const std::uint8_t> script,
                                                  ScriptWrap wrap, Network network);

// Signs message for the address of script as wrapped, in form (simple for
// P2WSH only; full for all), with the keys at hand: each key of the script
// with a key at hand signs (SIGHASH_ALL, RFC 6979 nonces); a multisig script
// takes the first k signatures in its keys' order, any other script one
// signature with, in turn, nothing, OP_TRUE and an empty item above it (the
// branches of an IF). The first stack the interpreter accepts under BIP-322's
// rules is written; to_sign's version, lock time and sequence come from
// options (a time-lock script needs them).
[[nodiscard]] Result<std::string> SignForScript(std::span<const std::uint8_t> message,
                                                std::span<const WifKey> keys,
                                                std::span<const std::uint8_t> script,
                                                ScriptWrap wrap, SignatureForm form,
                                                const Bip322Options& options);

// Taproot script path over a tree of one leaf (version 0xc0) holding script,
// committed to by the x-only internal key: the output's address, and a
// signature (simple or full) of the same search as SignForScript's single
// signature scripts, with BIP-340 signatures (SIGHASH_DEFAULT, fresh
// auxiliary randomness) for the script's 32-byte keys that are at hand.
[[nodiscard]] Result<std::string> AddressOfTapscript(std::span<const std::uint8_t> internal_key,
                                                     std::span<const std::uint8_t> script,
                                                     Network network);
[[nodiscard]] Result<std::string> SignForTapscript(std::span<const std::uint8_t> message,
                                                   std::span<const WifKey> keys,
                                                   std::span<const std::uint8_t> internal_key,
                                                   std::span<const std::uint8_t> script,
                                                   SignatureForm form,
                                                   const Bip322Options& options);

}  // namespace velqor::btc
