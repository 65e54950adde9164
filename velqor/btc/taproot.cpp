#include "velqor/btc/taproot.h"

#include "velqor/platform/random.h"
#include "velqor/platform/sha256.h"
#include "velqor/secret.h"

namespace velqor::btc {

namespace {

const platform::HashTag& TapTweakTag() {
    static const platform::HashTag t("TapTweak");
    return t;
}

}  // namespace

secp256k1::Hash32 TapTweakHash(std::span<const std::uint8_t> internal_key,
                               std::span<const std::uint8_t> merkle_root) {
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
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return internal.error();
    }
    return secp256k1::XOnlySecretTweakAdd(seckey, TapTweakHash(*internal), out);
}

Result<secp256k1::SchnorrSignature> SchnorrSignFreshAux(std::span<const std::uint8_t> msg,
                                                        std::span<const std::uint8_t> seckey) {
    SecretArray<32> aux;
    if (Result<void> ok = platform::ReadRandom(aux.b); !ok) return ok.error();
    return secp256k1::SchnorrSign(msg, seckey, aux.b);
}

}  // namespace velqor::btc
