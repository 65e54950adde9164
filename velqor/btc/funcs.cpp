#include "velqor/btc/funcs.h"

#include <algorithm>

#include "velqor/platform/base64.h"

namespace velqor::btc {

namespace {

constexpr std::size_t kROffset = 1;
constexpr std::size_t kSOffset = kROffset + kCompactScalarSize;

void PutScalar(std::span<std::uint8_t> field, const secp256k1::Number& v) {
    const Bytes b = v.get_bin(kCompactScalarSize);
    std::copy(b.begin(), b.end(), field.begin());
}

}  // namespace

CompactBytes EncodeCompactSignature(std::uint8_t nv, const secp256k1::Signature& rs) {
    CompactBytes out{};
    out[0] = nv;
    const std::span<std::uint8_t> all(out);
    PutScalar(all.subspan(kROffset, kCompactScalarSize), rs.R);
    PutScalar(all.subspan(kSOffset, kCompactScalarSize), rs.S);
    return out;
}

CompactSignature DecodeCompactSignature(std::span<const std::uint8_t, kCompactSignatureSize> raw) {
    CompactSignature out;
    out.nv = raw[0];
    // R and S are range-tested by recovery, not here.
    out.sig.Signature.R.SetBytes(raw.subspan(kROffset, kCompactScalarSize));
    out.sig.Signature.S.SetBytes(raw.subspan(kSOffset, kCompactScalarSize));
    return out;
}

std::string EncodeMessageSignature(std::uint8_t nv, const secp256k1::Signature& rs) {
    return platform::Base64Encode(EncodeCompactSignature(nv, rs));
}

MessageSignature ParseMessageSignature(std::string_view encsig, CompactKeyKind last) {
    Result<Bytes> decoded = platform::Base64Decode(encsig);
    if (!decoded) {
        MessageSignature out;
        out.err = decoded.error();
        return out;
    }
    return ParseCompactSignature(*decoded, last);
}

MessageSignature ParseCompactSignature(std::span<const std::uint8_t> raw, CompactKeyKind last) {
    MessageSignature out;
    if (raw.size() != kCompactSignatureSize) {
        out.err = Error("The decoded signature is not 65 bytes long");
        return out;
    }

    CompactSignature compact = DecodeCompactSignature(raw.first<kCompactSignatureSize>());
    out.nv = compact.nv;
    out.sig = std::move(compact.sig);
    const std::optional<CompactHeader> header = DecodeCompactHeader(out.nv, last);
    if (!header) {
        out.err = Error("nv out of range");
        return out;
    }
    out.header = *header;
    return out;
}

}  // namespace velqor::btc
