#include "velqor/secp256k1/xy.h"

#include "velqor/result.h"
#include "velqor/secp256k1/xyz.h"

namespace velqor::secp256k1 {

namespace {

// SEC 1 prefixes, plus the two hybrid forms of X9.62 that are read but never written.
constexpr std::uint8_t kCompressedEven = 0x02;
constexpr std::uint8_t kCompressedOdd = 0x03;
constexpr std::uint8_t kUncompressed = 0x04;
constexpr std::uint8_t kHybridEven = 0x06;
constexpr std::uint8_t kHybridOdd = 0x07;

constexpr std::size_t kCompressedSize = 33;
constexpr std::size_t kUncompressedSize = 65;

// Writes the compressed form of (x, y), both normalised, into out[0..32].
void put_compressed(const Field& x, const Field& y, std::span<std::uint8_t> out) {
    out[0] = y.IsOdd() ? kCompressedOdd : kCompressedEven;
    x.GetB32(out.subspan(1, 32));
}

// Writes the 0x04 form of (x, y), both normalised, into out[0..64].
void put_uncompressed(const Field& x, const Field& y, std::span<std::uint8_t> out) {
    out[0] = kUncompressed;
    x.GetB32(out.subspan(1, 32));
    y.GetB32(out.subspan(33, 32));
}

}  // namespace

bool XY::ParsePubkey(std::span<const std::uint8_t> pub) {
    if (pub.size() == kCompressedSize && (pub[0] == kCompressedEven || pub[0] == kCompressedOdd)) {
        Field x;
        x.SetB32(pub.subspan(1, 32));
        // No check that x^3 + 7 is a square: a point off the curve comes out and
        // IsValid is the caller's test.
        SetXO(x, pub[0] == kCompressedOdd);
        return true;
    }
    if (pub.size() == kUncompressedSize &&
        (pub[0] == kUncompressed || pub[0] == kHybridEven || pub[0] == kHybridOdd)) {
        // Coordinates are taken as received, possibly >= p, and the curve
        // equation is not checked here.
        X.SetB32(pub.subspan(1, 32));
        Y.SetB32(pub.subspan(33, 32));
        Infinity = false;
        // A hybrid prefix states the parity of y as written, before any reduction.
        if (pub[0] != kUncompressed && ((pub[64] & 1) != 0) != (pub[0] == kHybridOdd)) {
            return false;
        }
        return true;
    }
    // Any other length or prefix.
    return false;
}

velqor::Bytes XY::Bytes(bool compressed) {
    // Reduced coordinates give the one canonical encoding; the point keeps its value.
    X.Normalize();
    Y.Normalize();
    velqor::Bytes raw(compressed ? kCompressedSize : kUncompressedSize);
    if (compressed) {
        put_compressed(X, Y, raw);
    } else {
        put_uncompressed(X, Y, raw);
    }
    return raw;
}

void XY::GetPublicKey(std::span<std::uint8_t> out) {
    if (out.size() < kCompressedSize) Fatal("XY.GetPublicKey: buffer shorter than 33 bytes");
    X.Normalize();
    Y.Normalize();
    if (out.size() == kUncompressedSize) {
        put_uncompressed(X, Y, out);
    } else {
        put_compressed(X, Y, out);
    }
}

bool XY::IsValid() const {
    if (Infinity) return false;
    Field y2, x3, c;
    Y.Sqr(y2);
    X.Sqr(x3);
    x3.Mul(x3, X);
    c.SetInt(7);
    x3.SetAdd(c);
    y2.NormalizeVar();
    x3.NormalizeVar();
    return y2.Equals(x3);
}

void XY::SetXO(const Field& x, bool odd) {
    X = x;  // copied as given, not normalised
    Field x2, x3, c;
    X.Sqr(x2);
    X.Mul(x3, x2);
    Infinity = false;
    c.SetInt(7);
    c.SetAdd(x3);
    // The candidate root c^((p+1)/4); when c is not a square the point is off the curve.
    c.Sqrt(Y);  // normalised
    if (Y.IsOdd() != odd) {
        Y.Negate(Y, 1);
        Y.NormalizeVar();
    }
}

void XY::Neg(XY& r) const {
    r = *this;
    r.Y.NormalizeVar();
    r.Y.Negate(r.Y, 1);  // magnitude 2
}

namespace {

// Converts a in place with the inverse of Z that inv writes, and copies it.
template <void (Field::*inv)(Field&) const>
void set_affine(XY& r, XYZ& a) {
    Field z2, z3;
    (a.Z.*inv)(a.Z);   // 1/Z
    a.Z.Sqr(z2);       // 1/Z^2
    a.Z.Mul(z3, z2);   // 1/Z^3
    a.X.Mul(a.X, z2);  // X/Z^2
    a.Y.Mul(a.Y, z3);  // Y/Z^3
    a.Z.SetInt(1);
    r.Infinity = a.Infinity;
    r.X = a.X;
    r.Y = a.Y;
}

}  // namespace

// Converts a in place (one inversion) and copies it; a ends as the same point with Z = 1.
void XY::SetXYZ(XYZ& a) {
    set_affine<&Field::InvVar>(*this, a);
}

void XY::SetXYZConst(XYZ& a) {
    set_affine<&Field::Inv>(*this, a);
}

}  // namespace velqor::secp256k1
