#include "velqor/btc/key.h"

#include "velqor/secp256k1/ec.h"

namespace velqor::btc {

std::optional<PublicKey> Signature::RecoverPublicKey(std::span<const std::uint8_t> msg,
                                                     int recid) const {
    // Minimal big-endian forms; a zero R or S becomes an empty string, which
    // the engine refuses as out of range.
    const velqor::Bytes r = Signature.R.Bytes();
    const velqor::Bytes s = Signature.S.Bytes();
    PublicKey key;
    if (!secp256k1::RecoverPublicKey(r, s, msg, recid, key.XY)) return std::nullopt;
    return key;
}

velqor::Bytes Signature::Bytes() const {
    velqor::Bytes out = Signature.Bytes();
    out.push_back(HashType);
    return out;
}

}  // namespace velqor::btc
