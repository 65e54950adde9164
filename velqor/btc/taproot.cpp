/*
 * Links a Taproot output key to its internal key and script tree. Leaf and branch hashes fold up
 * into a root, the root and internal key hash into a tweak, and that tweak is applied to a public
 * or secret key or checked against a given output key. Each kind of hash has its own tag, so a
 * leaf's hash is not mistaken for a branch's.
 */
#include "velqor/btc/taproot.h"

#include <algorithm>
#include <utility>

#include "velqor/btc/hash.h"
#include "velqor/platform/random.h"
#include "velqor/platform/sha256.h"
#include "velqor/secret.h"

namespace velqor::btc {

namespace {

const platform::HashTag& TapTweakTag() {
    static const platform::HashTag t("TapTweak");
    return t;
}

const platform::HashTag& TapLeafTag() {
    static const platform::HashTag t("TapLeaf");
    return t;
}

const platform::HashTag& TapBranchTag() {
    static const platform::HashTag t("TapBranch");
    return t;
}

}  // namespace

secp256k1::Hash32 TapTweakHash(std::span<const std::uint8_t> internal_key,
                               std::span<const std::uint8_t> merkle_root) {
    // An empty merkle_root adds no bytes, leaving a hash of the internal key alone.
    return platform::TaggedHash(TapTweakTag(), {internal_key, merkle_root});
}

Result<TaprootOutputKey> TaprootTweakPublicKey(std::span<const std::uint8_t> internal_key,
                                               std::span<const std::uint8_t> merkle_root) {
    return secp256k1::XOnlyTweakAdd(internal_key, TapTweakHash(internal_key, merkle_root));
}

Result<void> TaprootTweakSecretKey(std::span<const std::uint8_t> seckey,
                                   std::span<std::uint8_t> out) {
    const Result<secp256k1::XOnlyKey> internal = secp256k1::XOnlyPublicKey(seckey);
    if (!internal) {
        // Clears out on failure, so no stale bytes there can be taken for a key.
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return internal.error();
    }
    return secp256k1::XOnlySecretTweakAdd(seckey, TapTweakHash(*internal), out);
}

Result<secp256k1::SchnorrSignature> SchnorrSignFreshAux(std::span<const std::uint8_t> msg,
                                                        std::span<const std::uint8_t> seckey) {
    SecretArray<32> aux;
    // Without randomness the call fails rather than sign with an unfilled aux.
    if (Result<void> ok = platform::ReadRandom(aux.b); !ok) return ok.error();
    return secp256k1::SchnorrSign(msg, seckey, aux.b);
}

secp256k1::Hash32 TapLeafHash(std::uint8_t leaf_version, std::span<const std::uint8_t> script) {
    // Version and length go before the script: a 34-byte script gets a 2-byte head, the version
    // and 0x22.
    Bytes head{leaf_version};
    WriteVlen(head, script.size());
    return platform::TaggedHash(TapLeafTag(), {head, script});
}

secp256k1::Hash32 TapBranchHash(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Putting the smaller hash first makes the result independent of argument order, so a proof
    // need not say which side a sibling is on. Only the views are swapped, not the bytes.
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) {
        std::swap(a, b);
    }
    return platform::TaggedHash(TapBranchTag(), {a, b});
}

bool VerifyTaprootCommitment(std::span<const std::uint8_t> control,
                             std::span<const std::uint8_t> program,
                             std::span<const std::uint8_t> leaf_hash) {
    secp256k1::Hash32 node;
    // leaf_hash must be 32 bytes, as the copy into node is not bounded here.
    std::copy(leaf_hash.begin(), leaf_hash.end(), node.begin());
    // Climbs from leaf to root, one sibling a step. With a 33-byte base and 32-byte nodes, 97
    // bytes give two steps, at 33 and 65; a bare base gives none, and the leaf hash is the root.
    for (std::size_t at = kControlBaseSize; at + kControlNodeSize <= control.size();
         at += kControlNodeSize) {
        node = TapBranchHash(node, control.subspan(at, kControlNodeSize));
    }
    // Checked rather than computed: the output key is given, so P's y is never needed.
    const std::span<const std::uint8_t> internal_key = control.subspan(1, 32);
    // The low bit of the first control byte states the parity of the output key's y, which the
    // 32-byte program cannot carry.
    return secp256k1::XOnlyTweakAddCheck(internal_key, TapTweakHash(internal_key, node), program,
                                         (control[0] & 1) != 0);
}

}  // namespace velqor::btc
