#include "velqor/btc/funcs.h"

#include <span>

#include "velqor/platform/base64.h"

namespace velqor::btc {

MessageSignature ParseMessageSignature(std::string_view encsig) {
    MessageSignature out;
    Result<Bytes> decoded = platform::Base64Decode(encsig);
    if (!decoded) {
        out.err = decoded.error();
        return out;
    }
    const Bytes& raw = *decoded;
    if (raw.size() != kCompactSignatureSize) {
        out.err = Error("The decoded signature is not 65 bytes long");
        return out;
    }

    out.nv = raw[0];
    btc::Signature sig;
    const std::span<const std::uint8_t> all(raw);
    // R and S are range-tested by recovery, not here.
    sig.Signature.R.SetBytes(all.subspan(1, kCompactScalarSize));
    sig.Signature.S.SetBytes(all.subspan(1 + kCompactScalarSize, kCompactScalarSize));
    out.sig = std::move(sig);
    if (out.nv < kCompactHeaderMin || out.nv > kCompactHeaderMax) {
        out.err = Error("nv out of range");
    }
    return out;
}

}  // namespace velqor::btc
