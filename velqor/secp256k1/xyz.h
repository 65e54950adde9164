#pragma once

#include <cstdint>

#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/xy.h"

namespace velqor::secp256k1 {

// A point in Jacobian coordinates: (X, Y, Z) stands for (X/Z^2, Y/Z^3).
// In Neg, mul_lambda, Double, AddXY and Add the result may be the operand.
// A zero-initialised XYZ is not a point: Infinity is false and Z is 0, which
// stands for no affine point. It is a record to be written (SetXY, or a
// result), or made the point at infinity by setting Infinity.
struct XYZ {
    Field X;
    Field Y;
    Field Z;
    bool Infinity = false;

    void SetXY(const XY& a);
    void get_x(Field& r) const;
    void Neg(XYZ& r) const;
    void mul_lambda(XYZ& r) const;
    void Double(XYZ& r) const;
    // r = 2a for a point of the curve or the point at infinity, with Y taken
    // as it is (magnitude up to 8, AddXY's and Double's results): Double
    // without its normalisation of Y. r may be a.
    void DoubleVar(XYZ& r) const;
    // r = 2a + b: DoubleVar and AddXY with the addition's first products in
    // the doubling's passes. The same cases and magnitudes. r may be a.
    void DoubleAddXY(XYZ& r, const XY& b) const;
    // r = 2a + b: DoubleVar and AddXYZinv in the same way. r may be a.
    void DoubleAddXYZinv(XYZ& r, const XY& b, const Field& bzinv) const;
    void AddXY(XYZ& r, const XY& b) const;
    // r = a + b for a finite b (magnitudes up to 2), in constant time: no
    // branch on either operand, doubling and the point at infinity included.
    // requires X of magnitude <= 5, Y <= 3, Z 1, as SetXY, AddXYConst and
    // AddXYOrTwice leave them; gives X and Y of magnitude 3, Z of magnitude 1.
    // r may be a. Coordinates differ from AddXY's by a factor of Z; the point
    // is the same.
    void AddXYConst(XYZ& r, const XY& b) const;
    // r = a + b in constant time for a finite a and b with a != -b, where
    // a = b gives twice_b (2b, affine, supplied by the caller): cheaper than
    // AddXYConst where the caller knows that these are the only cases, and
    // knows which: twice is all ones when a = b, else 0.
    // requires magnitudes as AddXYConst; gives X 5, Y 3, Z 1. r may be a.
    void AddXYOrTwice(XYZ& r, const XY& b, const XY& twice_b, std::uint32_t twice) const;
    void Add(XYZ& r, const XYZ& b) const;
    // AddXY's cases and magnitudes, equal x found from H alone (one
    // normalisation instead of three). r may be a.
    void AddXYVar(XYZ& r, const XY& b) const;
    // r = a + b where b is the Jacobian point (b.X, b.Y, 1 / bzinv): a point
    // of the curve kept with its own Z, added as cheaply as an affine one.
    // Cases as AddXY's (the point at infinity, b = a, b = -a); requires
    // bzinv nonzero at magnitude 1 and b at magnitudes up to 2. r may be a.
    void AddXYZinv(XYZ& r, const XY& b, const Field& bzinv) const;

    // Variable-base multiplication, defined in ecmult.cpp.
    // r = na * a + ng * G for a point a of the curve; the time depends on
    // the values. r may be a.
    void ECmult(XYZ& r, const Scalar& na, const Scalar& ng) const;
    // The same for integers of any size and sign, taken modulo n.
    void ECmult(XYZ& r, const Number& na, const Number& ng) const;
};

// p and q as the affine coordinates of two points on one Z (Jacobian
// (X, Y, Z) with Z kept by the caller), p != q and p != -q, which the caller
// knows (odd multiples of one point): q = p + q and p = p itself, both on
// Z zr. requires p at magnitude 1, q X up to 5 and Y up to 3; gives p at 1,
// q X 5 and Y 3, zr 7.
void AddCoZ(XY& p, XY& q, Field& zr);

}  // namespace velqor::secp256k1
