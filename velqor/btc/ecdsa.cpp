#include "velqor/btc/ecdsa.h"

#include <array>

#include "velqor/btc/rfc6979.h"
#include "velqor/platform/random.h"
#include "velqor/platform/sha256.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secret.h"

namespace velqor::btc {

namespace {

// Signs with the first candidate nonce in 1..n-1 that next(candidate) gives.
// Key and nonce stay in wiped, fixed-width buffers and scalars, and are only
// worked on in constant time; only whether to take another candidate is
// public (nearly every first one is in range).
template <typename NextCandidate>
Result<secp256k1::Signature> SignWithNonces(std::span<const std::uint8_t> priv,
                                            std::span<const std::uint8_t> hash, int* recid,
                                            NextCandidate next) {
    const secp256k1::Scalar sec = secp256k1::ScalarFromBytes(priv);
    // A key that is 0 modulo n has no public key: its signature would verify
    // under none. Whether signing failed is public anyway.
    std::uint64_t no_key = sec.IsZero();
    Declassify(&no_key, sizeof no_key);
    if (no_key != 0) return Error("ESCDS Sign error()");
    const secp256k1::Scalar msg = secp256k1::ScalarFromBytes(hash);
    secp256k1::Scalar nonce;
    for (;;) {
        SecretArray<32> candidate;
        next(candidate);
        std::uint64_t in_range = secp256k1::ScalarInRange(candidate);
        Declassify(&in_range, sizeof in_range);
        if (in_range != 0) {
            nonce.SetB32(candidate);
            break;
        }
    }
    secp256k1::Signature sig;
    if (sig.Sign(sec, msg, nonce, recid) != 1) return Error("ESCDS Sign error()");
    return sig;
}

}  // namespace

Result<secp256k1::Signature> EcdsaSign(std::span<const std::uint8_t> priv,
                                       std::span<const std::uint8_t> hash, int* recid) {
    // One running computation that is never reset: each further attempt
    // hashes only its 32 new random bytes, and every nonce depends on the key
    // and the digest even if the random source fails.
    platform::Sha256 h;
    h.Write(priv);
    h.Write(hash);
    return SignWithNonces(priv, hash, recid, [&h](SecretArray<32>& candidate) {
        SecretArray<32> block;
        // A failed read leaves the block zeroed; the chain still moves on.
        (void)platform::ReadRandom(block);
        h.Write(block);
        h.Sum(candidate);
    });
}

Result<secp256k1::Signature> EcdsaSignDeterministic(std::span<const std::uint8_t> priv,
                                                    std::span<const std::uint8_t> hash,
                                                    int* recid) {
    // RFC 6979 is defined on a 32-byte key and digest.
    if (priv.size() != 32 || hash.size() != 32) return Error("ESCDS Sign error()");
    Rfc6979 candidates(priv, hash);
    return SignWithNonces(priv, hash, recid, [&candidates](SecretArray<32>& candidate) {
        candidates.Next(candidate);
    });
}

bool EcdsaVerify(std::span<const std::uint8_t> kd, std::span<const std::uint8_t> sd,
                 std::span<const std::uint8_t> hash) {
    ecdsaVerifyCnt.fetch_add(1, std::memory_order_relaxed);
    if (kd.empty() || sd.empty()) return false;
    if (EC_Verify) return EC_Verify(kd, sd, hash);
    return secp256k1::Verify(kd, sd, hash);
}

// Why the engine's answer is known once recovery has succeeded.
//
// RecoverPublicKey succeeds only for 1 <= R, S <= n - 1, where x = R + jn
// (j = recid >> 1) is below p and lifts to a curve point X of the id's
// parity, and Q = R^-1 (S X - e G) is finite (e the digest mod n). Then:
//  - kd is Q's SEC 1 encoding (33 or 65 bytes), so the key parser gives back
//    Q, on the curve; neither the empty-key refusal nor ecdsa_verify's -1
//    can happen.
//  - sig.Bytes() is the minimal DER of R and S (at most 33 bytes each, well
//    within the one-byte lengths) and a zero byte, which the lax reader takes
//    back as the same R and S; the -2 cannot happen.
//  - S is not 0 mod n, so S^-1 exists, and recompute forms
//    u2 Q + u1 G = S^-1 R R^-1 (S X - e G) + S^-1 e G = X, a finite point;
//    its x is R + jn, whose residue mod n is R, since R < n. (Recovery's
//    multiplier of G is n - e/R, which is n itself for e = 0 mod n: n G is
//    the point at infinity all the same.)
// So the verification fails after a successful recovery for no input: the
// candidates S = 0 mod n and R >= n are refused by recovery itself, and
// what recovery accepts beyond verification's own reading (an x of R + n for
// ids 2 and 3) reduces to R again. Recovery and verification also read the
// digest alike, as a big-endian integer taken mod n. A differential test and
// a fuzz target hold the engine to this.
bool EcdsaVerifyRecovered(std::span<const std::uint8_t> kd, const btc::Signature& sig,
                          std::span<const std::uint8_t> hash) {
    if (EC_Verify) return EcdsaVerify(kd, sig.Bytes(), hash);
    ecdsaVerifyCnt.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace velqor::btc
