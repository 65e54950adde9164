#include "velqor/secp256k1/xyz.h"

#include <cstdint>

#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secret.h"

// The group law on y^2 = x^3 + 7 in Jacobian coordinates. The formulas are
// those of the Explicit-Formulas Database (hyperelliptic.org/EFD, short
// Weierstrass curves, Jacobian coordinates): Double is dbl-1998-cmo-2 with
// a = 0 (3M + 4S), AddXY the mixed addition madd-2004-hmv (8M + 3S) and Add
// add-1998-cmo-2 (12M + 4S), from Cohen, Miyaji and Ono (1998) and Hankerson,
// Menezes and Vanstone (2004).
//
// Every method reads each coordinate of its operand for the last time before it
// writes the same coordinate of r, so r may be the operand (the multiplication
// loops call r.Double(r), r.AddXY(r, p) and r.Add(r, p)). Field::Mul and
// Field::Sqr read both operands before they write, so a result may be an operand.
//
// Products that do not depend on each other are formed together by MulPair
// or MulQuad, which give the limbs of the separate products (a square as Mul
// of a by itself, which are Sqr's limbs). The products are grouped by what
// they wait for rather than in the order of the formulas, so that each method
// has as few products in a row as its data allow (Double three, the additions
// five); every product has the very operands the formulas give it
// and every other step works on the same values, so every coordinate is what
// the formulas taken one field operation at a time give.
//
// Magnitudes (see field.h) are tracked in the comments as [m]. Results:
// Double X 6, Y 4, Z 2; AddXY and Add X 5, Y 3, Z 1 (or those of a copied
// operand). Inputs at these bounds keep every Mul and Sqr operand within 8.

namespace velqor::secp256k1 {

namespace {

// The common end of both additions: X3 and Y3 from T = U1 H^2, H^3, I = S2 - S1,
// I^2 and S1, all at magnitude 1 but I at 3. h3 is used up.
inline void finish_add(XYZ& r, const Field& t, Field& h3, const Field& i, const Field& i2,
                       const Field& s1) {
    r.X = t;                           // T
    r.X.MulInt(2);                     // 2T [2]
    r.X.SetAdd(h3);                    // H^3 + 2T [3]
    r.X.Negate(r.X, 3);                // -H^3 - 2T [4]
    r.X.SetAdd(i2);                    // X3 = I^2 - H^3 - 2T [5]
    r.X.Negate(r.Y, 5);                // -X3 [6]
    r.Y.SetAdd(t);                     // T - X3 [7]
    MulPair(r.Y, r.Y, i, h3, h3, s1);  // I (T - X3) [1], S1 H^3
    h3.Negate(h3, 1);                  // -S1 H^3 [2]
    r.Y.SetAdd(h3);                    // Y3 = I (T - X3) - S1 H^3 [3]
}

// r = a + b where U1 = U2 (a and b have the same x): with S1 = S2, b is a
// and the sum is 2a; else b = -a and the sum is the point at infinity, r's
// coordinates left as they were. s1 and s2 normalised; r may be a.
void sum_of_same_x(const XYZ& a, XYZ& r, const Field& s1, const Field& s2) {
    if (s1.Equals(s2)) {
        a.Double(r);
    } else {
        r.Infinity = true;
    }
}

}  // namespace

// Keeps the affine magnitudes; Z is the normalised 1.
void XYZ::SetXY(const XY& a) {
    Infinity = a.Infinity;
    X = a.X;
    Y = a.Y;
    Z.SetInt(1);
}

// r may be this point's X, Y or Z; the point itself is not changed.
void XYZ::get_x(Field& r) const {
    Field zi2;
    Z.InvVar(zi2);  // 1/Z
    zi2.Sqr(zi2);   // 1/Z^2
    X.Mul(r, zi2);  // X/Z^2 [1]
}

// r may be a.
void XYZ::Neg(XYZ& r) const {
    r = *this;
    r.Y.NormalizeVar();
    r.Y.Negate(r.Y, 1);  // -Y [2]
}

// r may be a. lambda * (x, y) = (beta * x, y) for every point on the curve.
void XYZ::mul_lambda(XYZ& r) const {
    r.Infinity = Infinity;
    r.Y = Y;
    r.Z = Z;
    X.Mul(r.X, TheCurve().beta);  // beta * X [1]
}

namespace {

// The first products of a mixed addition that follows a doubling, formed in
// the doubling's passes: e = Z3 f in the second (f is Z3 itself, or b's
// 1 / Z), and one or two products of e in the third.
struct NextAddend {
    const Field* f;
    Field* e;
    FieldProduct third[2];
    int count;
};

// r = 2a with y, a's Y at any magnitude up to 8, in the place of Y (Y itself
// is not read), and next's products when it is given. r may be a.
inline void double_finite(XYZ& r, const XYZ& a, const Field& y, const NextAddend* next = nullptr) {
    Field t1, t2, t3, t4, t6;
    const Field t5 = y;
    // YZ needs only Y: it goes with the first squares.
    MulQuad({&t1, &a.X, &a.X}, {&t3, &t5, &t5},
            {&r.Z, &t5, &a.Z});  // X^2, Y^2, YZ; a.Z is not read again
    t1.MulInt(3);                // 3X^2 [3]
    t3.MulInt(2);                // 2Y^2 [2]
    r.Z.MulInt(2);               // Z3 = 2YZ [2]
    // 9X^4 [1], 2XY^2 [1], 4Y^4 (and Z3^2); a.X is not read again
    if (next == nullptr) {
        MulQuad({&t2, &t1, &t1}, {&t6, &a.X, &t3}, {&t4, &t3, &t3});
    } else {
        MulQuad({&t2, &t1, &t1}, {&t6, &a.X, &t3}, {&t4, &t3, &t3}, {next->e, &r.Z, next->f});
    }
    r.X = t6;            // 2XY^2
    r.X.MulInt(4);       // 8XY^2 [4]
    r.X.Negate(r.X, 4);  // -8XY^2 [5]
    r.X.SetAdd(t2);      // X3 = 9X^4 - 8XY^2 [6]
    t2.Negate(t2, 1);    // -9X^4 [2]
    t6.MulInt(6);        // 12XY^2 [6]
    t6.SetAdd(t2);       // 12XY^2 - 9X^4 [8]
    // 3X^2 (12XY^2 - 9X^4) [1]
    if (next == nullptr) {
        t1.Mul(r.Y, t6);
    } else if (next->count == 1) {
        const FieldProduct& p = next->third[0];
        MulPair(r.Y, t1, t6, *p.r, *p.a, *p.b);
    } else {
        MulQuad({&r.Y, &t1, &t6}, next->third[0], next->third[1]);
    }
    t4.MulInt(2);      // 8Y^4 [2]
    t4.Negate(t2, 2);  // -8Y^4 [3]
    r.Y.SetAdd(t2);    // Y3 = 3X^2 (12XY^2 - 9X^4) - 8Y^4 [4]
    r.Infinity = false;
}

}  // namespace

// r may be a. On infinity, or a Y of zero (no point on the curve has one), r's
// coordinates are left as they were.
void XYZ::Double(XYZ& r) const {
    Field y = Y;
    y.NormalizeVar();  // Y [1]
    if (Infinity || y.IsZero()) {
        r.Infinity = true;
        return;
    }
    double_finite(r, *this, y);
}

// r may be a. When the sum is the point at infinity (b = -a), r's coordinates
// are left as they were.
void XYZ::AddXY(XYZ& r, const XY& b) const {
    if (Infinity) {
        r.Infinity = b.Infinity;
        r.X = b.X;
        r.Y = b.Y;
        r.Z.SetInt(1);
        return;
    }
    if (b.Infinity) {
        r = *this;
        return;
    }
    r.Infinity = false;
    Field z12, u1, u2, s1, s2, h, i, i2, h2, h3, t;
    Z.Sqr(z12);                           // Z1^2
    MulPair(u2, b.X, z12, s2, b.Y, z12);  // U2 = X2 Z1^2, Y2 Z1^2
    u1 = X;
    u1.NormalizeVar();  // U1 = X1 [1], normalised
    s1 = Y;
    s1.NormalizeVar();  // S1 = Y1 [1], normalised
    // U1 and S1 are normalised already; only the products need it.
    u2.NormalizeVar();
    if (u1.Equals(u2)) {
        s2.Mul(s2, Z);  // S2 = Y2 Z1^3
        s2.NormalizeVar();
        sum_of_same_x(*this, r, s1, s2);
        return;
    }
    u1.Negate(h, 1);  // -U1 [2]
    h.SetAdd(u2);     // H = U2 - U1 [3]
    // S2 = Y2 Z1^3, H^2, Z3 = Z1 H; a.Z is not read again
    MulQuad({&s2, &s2, &Z}, {&h2, &h, &h}, {&r.Z, &Z, &h});
    s1.Negate(i, 1);                                         // -S1 [2]
    i.SetAdd(s2);                                            // I = S2 - S1 [3]
    MulQuad({&i2, &i, &i}, {&h3, &h, &h2}, {&t, &u1, &h2});  // I^2, H^3, T = U1 H^2
    finish_add(r, t, h3, i, i2, s1);
}

namespace {

// All ones when the normalised f is zero, else 0.
std::uint32_t zero_mask(const Field& f) {
    std::uint32_t bits = 0;
    for (std::uint32_t limb : f.n) bits |= limb;
    return ValueBarrier(((bits | (0u - bits)) >> 31) - 1);
}

// r = m ? b : r, limb by limb.
void select(Field& r, const Field& b, std::uint32_t m) {
    for (int i = 0; i < 10; ++i) r.n[i] = (b.n[i] & m) | (r.n[i] & ~m);
}

}  // namespace

// The plain addition of AddXY without its branches. U1 and S1 stay unnormalised
// (X1 up to 5, Y1 up to 3), which the magnitudes allow. When a = b, which the
// caller knows and says with the mask twice, H = 0 and the formulas give
// nothing useful: twice_b is taken instead.
void XYZ::AddXYOrTwice(XYZ& r, const XY& b, const XY& twice_b, std::uint32_t twice) const {
    Field z12, u2, s2, h, i, i2, h2, h3, t;
    const Field& u1 = X;                  // U1 = X1 [5]
    const Field& y1 = Y;                  // S1 = Y1 [3]
    const Field s1 = y1;                  // kept: r.Y may be Y
    Z.Sqr(z12);                           // Z1^2
    MulPair(u2, b.X, z12, s2, b.Y, z12);  // U2 = X2 Z1^2, Y2 Z1^2
    u1.Negate(h, 5);                      // -U1 [6]
    h.SetAdd(u2);                         // H = U2 - U1 [7]
    const std::uint32_t same = ValueBarrier(twice);
    MulPair(s2, s2, Z, h2, h, h);   // S2 = Y2 Z1^3, H^2
    MulPair(t, u1, h2, h3, h, h2);  // T = U1 H^2, H^3
    s1.Negate(i, 3);                // -S1 [4]
    i.SetAdd(s2);                   // I = S2 - S1 [5]
    Field z3;
    MulPair(z3, Z, h, i2, i, i);  // Z3 = Z1 H, I^2
    finish_add(r, t, h3, i, i2, s1);
    r.Z = z3;
    Field one;
    one.SetInt(1);
    select(r.X, twice_b.X, same);
    select(r.Y, twice_b.Y, same);
    select(r.Z, one, same);
    r.Infinity = false;
}

// The unified addition: the slope lambda = (x1^2 + x1 x2 + x2^2) / (y1 + y2)
// serves for a sum and for a doubling alike. Its one failure, y1 = -y2 with
// x1 != x2 (then x2 = beta x1 or beta^2 x1), makes numerator and
// denominator zero; the chord slope (y2 - y1) / (x2 - x1) is selected then.
// In Jacobian terms, with U1 = X1, U2 = x2 Z1^2, S1 = Y1, S2 = y2 Z1^3:
//   lambda = R / (Z1 M),  R = T^2 - U1 U2,  T = U1 + U2,  M = S1 + S2
//   X3 = R^2 - T M^2,  Z3 = Z1 M,  2 Y3 = R (T M^2 - 2 X3) - (S1 + S2) M^3,
// the last from 2 y3 = lambda (x1 + x2 - 2 x3) - (y1 + y2). With the chord
// slope the last term is 0, since S1 + S2 = 0 then. M = 0 with R != 0 is
// b = -a: Z3 = 0, the point at infinity.
void XYZ::AddXYConst(XYZ& r, const XY& b) const {
    const std::uint32_t a_inf = 0u - static_cast<std::uint32_t>(Infinity);
    Field zz, u2, yz, s2, t, m, uu, t2, rn, mm, z3, q, r2, x3, w, m4, y3;
    const Field& u1 = X;                // U1 [5]
    const Field& s1 = Y;                // S1 [3]
    Z.Sqr(zz);                          // Z1^2
    MulPair(u2, b.X, zz, yz, b.Y, zz);  // U2 = x2 Z1^2, y2 Z1^2
    t = u1;
    t.SetAdd(u2);                    // T = U1 + U2 [6]
    MulPair(s2, yz, Z, uu, u1, u2);  // S2 = y2 Z1^3, U1 U2
    t.Sqr(t2);                       // T^2
    m = s1;
    m.SetAdd(s2);      // M = S1 + S2 [4]
    uu.Negate(rn, 1);  // -U1 U2 [2]
    rn.SetAdd(t2);     // R = T^2 - U1 U2 [3]

    // Both zero: the chord instead, R = S2 - S1 and M = U2 - U1.
    Field zm = m, zr = rn;
    zm.Normalize();
    zr.Normalize();
    const std::uint32_t m_zero = zero_mask(zm);
    const std::uint32_t chord = m_zero & zero_mask(zr);
    Field alt;
    s1.Negate(alt, 3);       // -S1 [4]
    alt.SetAdd(s2);          // S2 - S1 [5]
    select(rn, alt, chord);  // R [5]
    u1.Negate(alt, 5);       // -U1 [6]
    alt.SetAdd(u2);          // U2 - U1 [7]
    select(m, alt, chord);   // M [7]

    MulPair(mm, m, m, z3, Z, m);    // M^2, Z3 = Z1 M; a.Z is not read again
    MulPair(q, t, mm, r2, rn, rn);  // Q = T M^2, R^2
    q.Negate(x3, 1);                // -Q [2]
    x3.SetAdd(r2);                  // X3 = R^2 - Q [3]
    w = x3;
    w.MulInt(2);                                      // 2 X3 [6]
    w.Negate(w, 6);                                   // -2 X3 [7]
    w.SetAdd(q);                                      // Q - 2 X3 [8]
    MulPair(w, rn, w, m4, mm, mm);                    // R (Q - 2 X3), M^4
    for (std::uint32_t& limb : m4.n) limb &= ~chord;  // (S1 + S2) M^3: M^4, or 0 on the chord
    m4.Negate(m4, 1);                                 // [2]
    w.SetAdd(m4);                                     // 2 Y3 [3]
    w.Half(y3);                                       // Y3 [3]

    // b = -a: the sum is the point at infinity (Z3 = 0). An operand at
    // infinity gives b itself.
    const std::uint32_t inf = m_zero & ~chord & ~a_inf;
    Field one;
    one.SetInt(1);
    select(x3, b.X, a_inf);
    select(y3, b.Y, a_inf);
    select(z3, one, a_inf);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
    r.Infinity = static_cast<bool>(inf & 1);
}

// r may be a, b or both. When the sum is the point at infinity (b = -a), r's
// coordinates are left as they were.
void XYZ::Add(XYZ& r, const XYZ& b) const {
    if (Infinity) {
        r = b;
        return;
    }
    if (b.Infinity) {
        r = *this;
        return;
    }
    r.Infinity = false;
    Field z22, z12, zz, u1, u2, s1, s2, h, i, i2, h2, h3, t;
    MulQuad({&z22, &b.Z, &b.Z}, {&z12, &Z, &Z}, {&zz, &Z, &b.Z});  // Z2^2, Z1^2, Z1 Z2
    // U1 = X1 Z2^2, U2 = X2 Z1^2, Y1 Z2^2, Y2 Z1^2
    MulQuad({&u1, &X, &z22}, {&u2, &b.X, &z12}, {&s1, &Y, &z22}, {&s2, &b.Y, &z12});
    u1.NormalizeVar();
    u2.NormalizeVar();
    if (u1.Equals(u2)) {
        MulPair(s1, s1, b.Z, s2, s2, Z);  // S1 = Y1 Z2^3, S2 = Y2 Z1^3
        s1.NormalizeVar();
        s2.NormalizeVar();
        sum_of_same_x(*this, r, s1, s2);
        return;
    }
    u1.Negate(h, 1);  // -U1 [2]
    h.SetAdd(u2);     // H = U2 - U1 [3]
    // H^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3, Z3 = Z1 Z2 H; a.Z and b.Z are not read again
    MulQuad({&h2, &h, &h}, {&s1, &s1, &b.Z}, {&s2, &s2, &Z}, {&r.Z, &zz, &h});
    s1.Negate(i, 1);                                         // -S1 [2]
    i.SetAdd(s2);                                            // I = S2 - S1 [3]
    MulQuad({&h3, &h, &h2}, {&i2, &i, &i}, {&t, &u1, &h2});  // H^3, I^2, T = U1 H^2
    finish_add(r, t, h3, i, i2, s1);
}

namespace {

// The generic case of the mixed additions below: u1 = X1 (magnitude up to 8),
// s1 = Y1 (up to 4), z1 = Z1, az the Z that b's coordinates are scaled by
// (Z1, or Z1 / Z2), h = H = U2 - U1 (up to 8, not 0) and s2 = y2 az^2. r may
// be the point of u1 and z1, not of s1; Z3 = Z1 H.
inline void add_distinct(XYZ& r, const Field& u1, const Field& s1, const Field& z1, const Field& az,
                         const Field& h, Field& s2) {
    Field h2, h3, i, i2, t, z3;
    MulQuad({&s2, &s2, &az}, {&h2, &h, &h}, {&z3, &z1, &h});  // S2 = y2 az^3, H^2, Z3 = Z1 H
    s1.Negate(i, 4);                                          // -S1 [5]
    i.SetAdd(s2);                                             // I = S2 - S1 [6]
    MulQuad({&i2, &i, &i}, {&h3, &h, &h2}, {&t, &u1, &h2});   // I^2, H^3, T = U1 H^2
    r.Z = z3;
    finish_add(r, t, h3, i, i2, s1);
    r.Infinity = false;
}

// H = U2 - X1 [8] for X1 up to 6 and u2 = x2 az^2.
inline void chord_h(Field& h, const Field& x1, const Field& u2) {
    x1.Negate(h, 6);  // -X1 [7]
    h.SetAdd(u2);     // H [8]
}

// a + b from U2 = x2 az^2 and y2 az^2 (add_distinct's s2), the cases of AddXY
// included but the point at infinity; a at AddXY's or Double's magnitudes.
// Equal x is H = 0, one normalisation. r may be a.
inline void add_mixed(XYZ& r, const XYZ& a, const Field& az, const Field& u2, Field& s2) {
    Field h;
    chord_h(h, a.X, u2);
    Field h0 = h;
    h0.NormalizeVar();
    if (h0.IsZero()) {
        Field s1 = a.Y;
        s1.NormalizeVar();
        s2.Mul(s2, az);  // S2 = y2 az^3
        s2.NormalizeVar();
        if (s1.Equals(s2)) {
            a.Double(r);  // b is this point
        } else {
            r.Infinity = true;  // b = -a
        }
        return;
    }
    const Field s1 = a.Y;  // r.Y may be a.Y
    add_distinct(r, a.X, s1, a.Z, az, h, s2);
}

}  // namespace

void XYZ::AddXYVar(XYZ& r, const XY& b) const {
    if (b.Infinity) {
        r = *this;
        return;
    }
    if (Infinity) {
        r.SetXY(b);
        return;
    }
    Field z12, u2, s2;
    Z.Sqr(z12);                           // Z1^2
    MulPair(u2, b.X, z12, s2, b.Y, z12);  // U2 = X2 Z1^2, Y2 Z1^2
    add_mixed(r, *this, Z, u2, s2);
}

// On the curve where b is affine, a = (X1, Y1, Z1 / Z2): the mixed addition
// with az = Z1 bzinv in the place of Z1, and Z3 = Z1 H, a's Z times H scaled
// back by Z2.
void XYZ::AddXYZinv(XYZ& r, const XY& b, const Field& bzinv) const {
    if (b.Infinity) {
        r = *this;
        return;
    }
    if (Infinity) {
        // b itself, with Z = 1: (x bzinv^2, y bzinv^3).
        Field zi2, zi3;
        bzinv.Sqr(zi2);
        zi2.Mul(zi3, bzinv);
        MulPair(r.X, b.X, zi2, r.Y, b.Y, zi3);
        r.Z.SetInt(1);
        r.Infinity = false;
        return;
    }
    Field az, z12, u2, s2;
    Z.Mul(az, bzinv);                     // az = Z1 / Z2
    az.Sqr(z12);                          // az^2
    MulPair(u2, b.X, z12, s2, b.Y, z12);  // U2 = X2 az^2, Y2 az^2
    add_mixed(r, *this, az, u2, s2);
}

// Y of zero needs no test: no point on the curve has one, for the group order
// is odd.
void XYZ::DoubleVar(XYZ& r) const {
    if (Infinity) {
        r.Infinity = true;
        return;
    }
    double_finite(r, *this, Y);
}

// The doubling's last pass forms the addition's first products, with Z3
// known after its first pass.
void XYZ::DoubleAddXY(XYZ& r, const XY& b) const {
    if (b.Infinity) {
        DoubleVar(r);
        return;
    }
    if (Infinity) {
        r.SetXY(b);
        return;
    }
    Field z32, u2, s2;
    // r.Z holds Z3 when the second pass reads it.
    const NextAddend next{&r.Z, &z32, {{&u2, &b.X, &z32}, {&s2, &b.Y, &z32}}, 2};
    double_finite(r, *this, Y, &next);
    const Field z3 = r.Z;
    add_mixed(r, r, z3, u2, s2);
}

// As DoubleAddXY, with AddXYZinv's az = Z3 bzinv and its square in the
// doubling's passes.
void XYZ::DoubleAddXYZinv(XYZ& r, const XY& b, const Field& bzinv) const {
    if (b.Infinity) {
        DoubleVar(r);
        return;
    }
    if (Infinity) {
        AddXYZinv(r, b, bzinv);
        return;
    }
    Field az, az2, u2, s2;
    const NextAddend next{&bzinv, &az, {{&az2, &az, &az}, {}}, 1};
    double_finite(r, *this, Y, &next);
    MulPair(u2, b.X, az2, s2, b.Y, az2);  // U2 = x2 az^2, y2 az^2
    add_mixed(r, r, az, u2, s2);
}

// The co-Z addition (Meloni, 2007): with C = (X1 - X2)^2, W1 = X1 C,
// W2 = X2 C, the sum is X3 = (Y1 - Y2)^2 - W1 - W2,
// Y3 = (Y1 - Y2)(W1 - X3) - Y1 (W1 - W2) on Z (X1 - X2), and p itself is
// (W1, Y1 (W1 - W2)) there.
void AddCoZ(XY& p, XY& q, Field& zr) {
    Field dx, dy, c, d, w1, w2;
    q.X.Negate(dx, 5);  // -X2 [6]
    dx.SetAdd(p.X);     // X1 - X2 [7]
    q.Y.Negate(dy, 3);  // -Y2 [4]
    dy.SetAdd(p.Y);     // Y1 - Y2 [5]
    zr = dx;
    MulPair(c, dx, dx, d, dy, dy);    // C, D = (Y1 - Y2)^2
    MulPair(w1, p.X, c, w2, q.X, c);  // W1, W2
    Field x3 = w1, t = w2;
    x3.Negate(x3, 1);  // -W1 [2]
    t.Negate(t, 1);    // -W2 [2]
    x3.SetAdd(t);      // -W1 - W2 [4]
    x3.SetAdd(d);      // X3 [5]
    t.SetAdd(w1);      // W1 - W2 [3]
    Field u;
    x3.Negate(u, 5);  // -X3 [6]
    u.SetAdd(w1);     // W1 - X3 [7]
    Field a1, y3;
    MulPair(a1, p.Y, t, y3, dy, u);  // A1 = Y1 (W1 - W2), (Y1 - Y2)(W1 - X3)
    a1.Negate(t, 1);                 // -A1 [2]
    y3.SetAdd(t);                    // Y3 [3]
    q.X = x3;
    q.Y = y3;
    p.X = w1;
    p.Y = a1;
}

}  // namespace velqor::secp256k1
