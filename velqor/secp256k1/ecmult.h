#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace velqor::secp256k1 {

// r = a * G by the comb over prec; a is not reduced modulo n. The comb reads
// every entry of a row and adds without a branch, so its time depends on no
// digit; reading the digits of a GMP integer does, so secrets go through
// BaseMultiply or ECmultGenSecret.
void ECmultGen(XYZ& r, const Number& a);
// ECmultGen in variable time, for public scalars: a comb of signed digits
// (prec_signed, tables.h), each entry read by its index and added by
// AddXYVar, far fewer additions than ECmultGen's 65. The same point as ECmultGen's (the
// coordinates may differ by a factor of Z).
void ECmultGenVar(XYZ& r, const Number& a);
// r = a * G for the 32 big-endian bytes a (any value below 2^256), in
// variable time.
void ECmultGenVar(XYZ& r, std::span<const std::uint8_t, 32> a);
// Public key of the big-endian key k into out (33 bytes: compressed, 65:
// uncompressed). False, with out untouched, when k is 0 modulo n. In constant
// time for a given length of k: only the answer and the public key come out.
[[nodiscard]] bool BaseMultiply(std::span<const std::uint8_t> k, std::span<std::uint8_t> out);
// r = k * G for a secret k, in affine form with both coordinates normalised,
// in constant time. For k = 0 the coordinates mean nothing.
void ECmultGenSecret(XY& r, const Scalar& k);

// The odd multiples of a point in the double multiplication: window 5.
inline constexpr std::size_t kOddMultiples = 8;
// pre[i] = (2i + 1) * a for a finite point a of the curve, all with one Z:
// entry i stands for the point (x / z^2, y / z^3). Coordinates normalised or
// of magnitude 1, z of magnitude 1; the time depends on a.
void OddMultiples(std::span<XY, kOddMultiples> pre, Field& z, const XYZ& a);

// Width-w NAF recoding of a (any sign) into wnaf, least significant digit
// first; returns the number of digits written.
int ecmult_wnaf(std::span<int> wnaf, const Number& a, unsigned w);

}  // namespace velqor::secp256k1
