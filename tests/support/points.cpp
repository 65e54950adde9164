#include "tests/support/points.h"

#include <stdexcept>

namespace velqor::test {

velqor::Bytes RandomBytes32(std::mt19937_64& rng) {
    velqor::Bytes out(32);
    for (std::size_t i = 0; i < out.size(); i += 8) {
        std::uint64_t w = rng();
        for (std::size_t j = 0; j < 8; ++j) out[i + j] = static_cast<std::uint8_t>(w >> (8 * j));
    }
    return out;
}

secp256k1::Field RandomNonZeroField(std::mt19937_64& rng) {
    secp256k1::Field f;
    do {
        f.SetB32(RandomBytes32(rng));
        f.Normalize();
    } while (f.IsZero());
    return f;
}

secp256k1::XY ToXY(std::span<const std::uint8_t> sec1) {
    secp256k1::XY p;
    if (sec1.empty()) {
        p.Infinity = true;
    } else if (!p.ParsePubkey(sec1)) {
        throw std::invalid_argument("the engine refuses these point bytes");
    }
    return p;
}

secp256k1::XYZ ToXYZ(std::span<const std::uint8_t> sec1, const secp256k1::Field& z) {
    const secp256k1::XY a = ToXY(sec1);
    secp256k1::XYZ r;
    r.SetXY(a);
    if (a.Infinity) return r;
    secp256k1::Field z2, z3;
    z.Sqr(z2);
    z.Mul(z3, z2);
    a.X.Mul(r.X, z2);
    a.Y.Mul(r.Y, z3);
    r.Z = z;
    return r;
}

velqor::Bytes ToSec1(secp256k1::XY p) {
    if (p.Infinity) return {};
    return p.Bytes(false);
}

velqor::Bytes ToSec1(secp256k1::XYZ p) {
    if (p.Infinity) return {};
    secp256k1::XY a;
    a.SetXYZ(p);
    return a.Bytes(false);
}

}  // namespace velqor::test
