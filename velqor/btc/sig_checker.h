#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velqor/btc/script_error.h"
#include "velqor/btc/sighash.h"
#include "velqor/btc/tx.h"

// What a script's signature and time-lock opcodes check against: the input
// being spent, its transaction and the outputs the transaction spends.
namespace velqor::btc {

// The rules a script runs under: legacy, version 0 witness, the Taproot key
// path, tapscript.
enum class SigVersion { Base, WitnessV0, Taproot, Tapscript };

class SignatureChecker {
public:
    // requires input < tx.inputs.size() and one spent output per input; both
    // outlive the checker, which one thread uses at a time.
    SignatureChecker(const Transaction& tx, std::size_t input, std::span<const TxOut> spent)
        : tx_(tx), input_(input), spent_(spent) {}

    // An ECDSA signature (DER read the lax way, then the hash-type byte)
    // under a SEC 1 key (hybrid forms included) for the legacy or version 0
    // hash of script_code. False for an empty signature, a key that does not
    // parse or lies off the curve, and a signature that does not verify.
    [[nodiscard]] bool CheckEcdsa(std::span<const std::uint8_t> sig,
                                  std::span<const std::uint8_t> pubkey,
                                  std::span<const std::uint8_t> script_code,
                                  SigVersion version) const;

    // A BIP-340 signature (64 bytes, or 65 with a hash type other than 0)
    // under a 32-byte key for the Taproot hash of this spend: OK, or
    // SCHNORR_SIG_SIZE, SCHNORR_SIG_HASHTYPE or SCHNORR_SIG.
    [[nodiscard]] ScriptError CheckSchnorr(std::span<const std::uint8_t> sig,
                                           std::span<const std::uint8_t> pubkey,
                                           const TaprootSpend& spend) const;

    // OP_CHECKLOCKTIMEVERIFY's test of a non-negative lock time: of the
    // transaction's kind (height or time), not beyond its lock time, and the
    // input not final.
    [[nodiscard]] bool CheckLockTime(std::int64_t lock_time) const;
    // OP_CHECKSEQUENCEVERIFY's test of a non-negative relative lock: a
    // version 2 transaction whose input's sequence is a relative lock of the
    // same kind and at least as long.
    [[nodiscard]] bool CheckSequence(std::int64_t sequence) const;

    [[nodiscard]] const TxOut& SpentOutput() const { return spent_[input_]; }

private:
    // The transaction's shared digests, made at the first signature check.
    const TxDigests& Digests() const;
    // The version 0 signature hash's shared parts, made at the first check.
    const SegwitV0Digests& V0Digests() const;

    const Transaction& tx_;
    std::size_t input_;
    std::span<const TxOut> spent_;
    mutable std::optional<TxDigests> digests_;
    mutable std::optional<SegwitV0Digests> v0_digests_;
};

// Whether pubkey and signature verify for the 32-byte hash under ECDSA as
// consensus reads them (see CheckEcdsa); sig without its hash-type byte.
[[nodiscard]] bool VerifyEcdsaLax(std::span<const std::uint8_t> pubkey,
                                  std::span<const std::uint8_t> der,
                                  std::span<const std::uint8_t> hash);

}  // namespace velqor::btc
