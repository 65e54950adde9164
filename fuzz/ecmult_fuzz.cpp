// ECmultGen, ECmultGenVar and XYZ::ECmult on fuzzer-chosen scalars, compared with OpenSSL's
// secp256k1 point arithmetic.
//
// Input: mode byte, then 32-byte k, a, na, ng and z. Both combs take k whole
// (not reduced); ECmult computes na * A + ng * G with A = a * G given in
// Jacobian form with Z = z. The mode ties ng to na so that the sum meets the
// special cases of the group law: -na * a makes it the point at infinity,
// na * a makes both halves the same point.
//
// The Taproot tweak check on the same input: internal key x(A) (or, with
// mode bit 32, the bytes of z, mostly no key), tweak k as given (or, with
// mode bits 8 and 16, a and n - a, where t * G = A or -A and no chord joins
// them) and the key XOnlyTweakAdd gives: XOnlyTweakAddCheck accepts exactly
// that key and parity, and nothing where XOnlyTweakAdd refuses.

#include <gmpxx.h>

#include "fuzz/fuzz_util.h"
#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

using namespace velqor;
using secp256k1::XY;
using secp256k1::XYZ;

namespace {

mpz_class Scalar(fuzz::Reader& in) {
    return test::FromBytes(in.Take(32));
}

mpz_class Euclid(const mpz_class& v, const mpz_class& m) {
    mpz_class r = v % m;
    if (r < 0) r += m;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t mode = in.Byte();
    const mpz_class k = Scalar(in);
    mpz_class a = Scalar(in);
    const mpz_class na_raw = Scalar(in);
    const mpz_class ng_raw = Scalar(in);
    const mpz_class z_raw = Scalar(in);
    const mpz_class& n = secp256k1::TheCurve().Order.Int;
    const mpz_class& p = secp256k1::TheCurve().p.Int;

    // k * G; bits of k from 256 up are never read, and k is not reduced.
    XYZ g;
    secp256k1::ECmultGen(g, test::Num(k));
    FUZZ_CHECK(test::Encode(g, false) == test::openssl_ec::MulG(test::Be32(Euclid(k, n)), false));
    XYZ g_var;
    secp256k1::ECmultGenVar(g_var, test::Num(k));
    FUZZ_CHECK(test::Encode(g_var, false) == test::Encode(g, false));

    // A = a * G, finite.
    a = Euclid(a, n);
    if (a == 0) a = 1;
    const Bytes a_bytes = test::openssl_ec::MulG(test::Be32(a), false);
    XY a_xy;
    FUZZ_CHECK(a_xy.ParsePubkey(a_bytes) && a_xy.IsValid());
    XYZ a_j;
    a_j.SetXY(a_xy);
    // The same point with Z = z: (X z^2, Y z^3, z).
    mpz_class z = Euclid(z_raw, p);
    if ((mode & 4) && z != 0) {
        secp256k1::Field zf, z2, z3;
        const Bytes zb = test::Be32(z);
        zf.SetB32(zb);
        zf.Sqr(z2);
        z2.Mul(z3, zf);
        a_j.X.Mul(a_j.X, z2);
        a_j.Y.Mul(a_j.Y, z3);
        a_j.Z = zf;
    }

    const mpz_class na = Euclid(na_raw, n);
    mpz_class ng = Euclid(ng_raw, n);
    if ((mode & 3) == 1) ng = Euclid(-na * a, n);
    if ((mode & 3) == 2) ng = Euclid(na * a, n);

    XYZ r;
    a_j.ECmult(r, test::Num(na), test::Num(ng));
    const Bytes expect = test::openssl_ec::MulAdd(a_bytes, test::Be32(na), test::Be32(ng), false);
    FUZZ_CHECK(test::Encode(r, false) == expect);
    if ((mode & 3) == 1) FUZZ_CHECK(r.Infinity);

    // The result may be the point itself.
    XYZ self = a_j;
    self.ECmult(self, test::Num(na), test::Num(ng));
    FUZZ_CHECK(test::Encode(self, false) == expect);

    const Bytes internal =
        (mode & 32) ? test::Be32(z_raw) : Bytes(a_bytes.begin() + 1, a_bytes.begin() + 33);
    const Bytes tweak = (mode & 8)    ? test::Be32(a)
                        : (mode & 16) ? test::Be32(n - a)
                                      : test::Be32(k);
    const auto q = secp256k1::XOnlyTweakAdd(internal, tweak);
    // Without a tweaked key, try the key of x(A) itself.
    const Bytes output =
        q ? Bytes(q->key.begin(), q->key.end()) : Bytes(a_bytes.begin() + 1, a_bytes.begin() + 33);
    const bool odd = q && q->odd_y;
    FUZZ_CHECK(secp256k1::XOnlyTweakAddCheck(internal, tweak, output, odd) == q.has_value());
    FUZZ_CHECK(!secp256k1::XOnlyTweakAddCheck(internal, tweak, output, !odd));
    return 0;
}
