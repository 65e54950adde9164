#include "velqor/btc/sig_checker.h"

#include <algorithm>

#include "velqor/btc/der.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/sig.h"
#include "velqor/secp256k1/xy.h"

namespace velqor::btc {

namespace {

// Lock times below this are block heights, from it on times.
constexpr std::int64_t kLockTimeThreshold = 500'000'000;
constexpr std::uint32_t kSequenceFinal = 0xffffffff;
// Relative locks (BIP-68): the disable bit, the time bit, the value.
constexpr std::int64_t kSequenceDisable = std::int64_t{1} << 31;
constexpr std::int64_t kSequenceTypeTime = std::int64_t{1} << 22;
constexpr std::int64_t kSequenceMask = 0xffff;

// A SEC 1 key with coordinates below p, on the curve; hybrid keys (0x06,
// 0x07) state the parity of y in their prefix.
bool ParseKey(std::span<const std::uint8_t> pubkey, secp256k1::XY& q) {
    const bool compressed = pubkey.size() == 33;
    if (!compressed && pubkey.size() != 65) return false;
    if (!BelowLimit(pubkey.subspan(1, 32), kFieldPrime) ||
        (!compressed && !BelowLimit(pubkey.subspan(33, 32), kFieldPrime))) {
        return false;
    }
    return q.ParsePubkey(pubkey) && q.IsValid();
}

bool IsZero(std::span<const std::uint8_t> v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool VerifyEcdsaLax(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> der,
                    std::span<const std::uint8_t> hash) {
    secp256k1::XY q;
    EcdsaRS rs;
    if (!ParseKey(pubkey, q) || !ParseLaxDer(der, rs) || IsZero(rs.r) || IsZero(rs.s)) {
        return false;
    }
    secp256k1::Signature sig;
    sig.R.SetBytes(rs.r);
    sig.S.SetBytes(rs.s);
    secp256k1::Number e;
    e.SetBytes(hash);
    // A high S verifies as its low twin does; LOW_S is the script's rule.
    return sig.Verify(q, e);
}

const TxDigests& SignatureChecker::Digests() const {
    if (!digests_) digests_ = DigestTransaction(tx_, spent_);
    return *digests_;
}

const SegwitV0Digests& SignatureChecker::V0Digests() const {
    if (!v0_digests_) v0_digests_ = DigestSegwitV0(tx_);
    return *v0_digests_;
}

bool SignatureChecker::CheckEcdsa(std::span<const std::uint8_t> sig,
                                  std::span<const std::uint8_t> pubkey,
                                  std::span<const std::uint8_t> script_code,
                                  SigVersion version) const {
    if (sig.empty()) return false;
    const std::uint8_t hash_type = sig.back();
    const auto hash = version == SigVersion::Base
                          ? LegacySighash(tx_, input_, script_code, hash_type)
                          : SegwitV0Sighash(tx_, input_, script_code, SpentOutput().value,
                                            hash_type, &V0Digests());
    return hash && VerifyEcdsaLax(pubkey, sig.first(sig.size() - 1), *hash);
}

ScriptError SignatureChecker::CheckSchnorr(std::span<const std::uint8_t> sig,
                                           std::span<const std::uint8_t> pubkey,
                                           const TaprootSpend& spend) const {
    if (sig.size() != 64 && sig.size() != 65) return ScriptError::SCHNORR_SIG_SIZE;
    std::uint8_t hash_type = SIGHASH_DEFAULT;
    if (sig.size() == 65) {
        // The default is written by leaving the byte out, never as 0x00.
        hash_type = sig[64];
        if (hash_type == SIGHASH_DEFAULT) return ScriptError::SCHNORR_SIG_HASHTYPE;
    }
    const auto hash = TaprootSighash(tx_, input_, spent_, hash_type, spend, &Digests());
    if (!hash) return ScriptError::SCHNORR_SIG_HASHTYPE;
    if (!secp256k1::SchnorrVerify(pubkey, *hash, sig.first(64))) return ScriptError::SCHNORR_SIG;
    return ScriptError::OK;
}

bool SignatureChecker::CheckLockTime(std::int64_t lock_time) const {
    const std::int64_t tx_lock = tx_.lock_time;
    if ((tx_lock < kLockTimeThreshold) != (lock_time < kLockTimeThreshold)) return false;
    if (lock_time > tx_lock) return false;
    // A final input would let the transaction ignore its lock time.
    return tx_.inputs[input_].sequence != kSequenceFinal;
}

bool SignatureChecker::CheckSequence(std::int64_t sequence) const {
    const std::int64_t tx_sequence = tx_.inputs[input_].sequence;
    if (tx_.version < 2) return false;
    if ((tx_sequence & kSequenceDisable) != 0) return false;
    const std::int64_t mask = kSequenceTypeTime | kSequenceMask;
    const std::int64_t have = tx_sequence & mask;
    const std::int64_t want = sequence & mask;
    if ((have < kSequenceTypeTime) != (want < kSequenceTypeTime)) return false;
    return want <= have;
}

}  // namespace velqor::btc
