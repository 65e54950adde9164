// Field arithmetic on limbs chosen anywhere within the magnitude rules (up to
// 8, n[2]'s excess included), compared with GMP modulo p; MulPair against Mul. Every result keeps
// the bound its contract gives; Sqr has the very limbs of Mul, and every
// multiplication kernel the limbs of the others; aliasing the result with an
// operand changes nothing.
//
// Input: magnitude byte and two pattern bytes per operand, then 40 bytes of
// limbs per operand. A pattern bit puts its limb just below the bound, where
// carries happen; otherwise the limb is anywhere in range.

#include <gmpxx.h>

#include <array>

#include "fuzz/fuzz_util.h"
#include "tests/support/field_oracle.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/field_kernels.h"

using namespace velqor;
using secp256k1::Field;
using secp256k1::FieldProduct;
using secp256k1::MulPair;
using secp256k1::MulQuad;

namespace {

// The field's contract bounds, its value and p, as the field tests read them.
using test::FieldPrime;
using test::FieldValue;
using test::LimbBound;
using test::ModP;

bool Within(const Field& f, std::uint32_t m) {
    return test::LimbOverMagnitude(f, m) < 0;
}

bool Normalised(const Field& f, const mpz_class& v) {
    return test::LimbOverWidth(f) < 0 && v < FieldPrime();
}

struct Operand {
    Field f;
    std::uint32_t m;
};

Operand Make(fuzz::Reader& in) {
    Operand o{{}, 1u + in.Byte() % 8u};
    const unsigned pattern = in.Byte() | unsigned{in.Byte()} << 8;
    const auto raw = in.Take(40);
    for (int i = 0; i < 10; ++i) {
        std::uint32_t w = 0;
        for (int j = 0; j < 4; ++j) {
            const std::size_t k = static_cast<std::size_t>(4 * i + j);
            w = w << 8 | (k < raw.size() ? raw[k] : 0);
        }
        const std::uint64_t bound = LimbBound(i, o.m);
        o.f.n[i] =
            static_cast<std::uint32_t>((pattern >> i & 1) ? bound - (w & 0xF) : w % (bound + 1));
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const Operand a = Make(in);
    const Operand b = Make(in);
    const mpz_class va = FieldValue(a.f);
    const mpz_class vb = FieldValue(b.f);

    // Normalize: the one reduced form, idempotent.
    Field na = a.f;
    na.Normalize();
    FUZZ_CHECK(FieldValue(na) == ModP(va));
    FUZZ_CHECK(Normalised(na, FieldValue(na)));
    Field again = na;
    again.Normalize();
    FUZZ_CHECK(again.Equals(na));
    std::array<std::uint8_t, 32> bytes{};
    na.GetB32(bytes);
    Field loaded;
    loaded.SetB32(bytes);
    FUZZ_CHECK(loaded.Equals(na));

    // Mul, with every aliasing of result and operand.
    Field r;
    a.f.Mul(r, b.f);
    FUZZ_CHECK(Within(r, 1));
    FUZZ_CHECK(ModP(FieldValue(r)) == ModP(va * vb));
    Field alias = a.f;
    alias.Mul(alias, b.f);
    FUZZ_CHECK(alias.n == r.n);
    alias = b.f;
    a.f.Mul(alias, alias);
    FUZZ_CHECK(alias.n == r.n);

    // Every kernel set this CPU runs gives the very same limbs.
    Field kq;
    a.f.Sqr(kq);
    for (const auto& set : secp256k1::field_detail::KernelSets()) {
        if (!set.usable()) continue;
        Field kr, ks;
        set.mul(kr, a.f, b.f);
        set.sqr(ks, a.f);
        FUZZ_CHECK(kr.n == r.n);
        FUZZ_CHECK(ks.n == kq.n);
        alias = a.f;
        set.mul(alias, alias, b.f);
        FUZZ_CHECK(alias.n == r.n);
    }

    // MulPair: the limbs of two Muls, each result free to be any operand.
    {
        Field r1, r2;
        MulPair(r1, a.f, b.f, r2, b.f, b.f);
        Field bb;
        b.f.Mul(bb, b.f);
        FUZZ_CHECK(r1.n == r.n && r2.n == bb.n);
        Field x1 = a.f, x2 = b.f;
        MulPair(x1, x1, x2, x2, x2, x2);
        FUZZ_CHECK(x1.n == r.n && x2.n == bb.n);
        for (const auto& set : secp256k1::field_detail::KernelSets()) {
            if (!set.usable()) continue;
            set.mul_pair(r1, a.f, b.f, r2, b.f, b.f);
            FUZZ_CHECK(r1.n == r.n && r2.n == bb.n);
            x1 = a.f;
            x2 = b.f;
            set.mul_pair(x2, x1, x2, x1, x2, x2);
            FUZZ_CHECK(x2.n == r.n && x1.n == bb.n);
        }
    }

    // MulQuad: the limbs of three or four Muls, results free to be operands.
    {
        Field bb, aa;
        b.f.Mul(bb, b.f);
        a.f.Mul(aa, a.f);
        Field q[4];
        MulQuad({&q[0], &a.f, &b.f}, {&q[1], &b.f, &b.f}, {&q[2], &b.f, &a.f}, {&q[3], &a.f, &a.f});
        FUZZ_CHECK(q[0].n == r.n && q[1].n == bb.n && q[2].n == r.n && q[3].n == aa.n);
        for (const auto& set : secp256k1::field_detail::KernelSets()) {
            if (!set.usable()) continue;
            for (int count : {3, 4}) {
                // x1 = a x2, x2 = x2 x2, x3 = x1 x1, x4 = x2 x1, all in place.
                Field x[4] = {a.f, b.f, a.f, b.f};
                const FieldProduct p[4] = {{&x[0], &x[0], &x[1]},
                                           {&x[1], &x[1], &x[1]},
                                           {&x[2], &x[0], &x[0]},
                                           {&x[3], &x[1], &x[0]}};
                set.mul_quad(p, count);
                FUZZ_CHECK(x[0].n == r.n && x[1].n == bb.n && x[2].n == aa.n);
                FUZZ_CHECK(count == 3 ? x[3].n == b.f.n : x[3].n == r.n);
            }
        }
    }

    // Sqr: the limbs of Mul by itself.
    Field sq;
    a.f.Sqr(sq);
    Field mm;
    a.f.Mul(mm, a.f);
    FUZZ_CHECK(sq.n == mm.n);
    FUZZ_CHECK(Within(sq, 1));
    FUZZ_CHECK(ModP(FieldValue(sq)) == ModP(va * va));
    alias = a.f;
    alias.Sqr(alias);
    FUZZ_CHECK(alias.n == sq.n);
    // Negate with any declared bound from the operand's magnitude up to 7.
    if (a.m <= 7) {
        const std::uint32_t m = a.m + b.m % (8 - a.m);
        Field neg;
        a.f.Negate(neg, m);
        FUZZ_CHECK(Within(neg, m + 1));
        FUZZ_CHECK(ModP(FieldValue(neg) + va) == 0);
        alias = a.f;
        alias.Negate(alias, m);
        FUZZ_CHECK(alias.n == neg.n);
    }

    // SetAdd and MulInt within the bound of 8.
    if (a.m + b.m <= 8) {
        Field sum = a.f;
        sum.SetAdd(b.f);
        FUZZ_CHECK(Within(sum, a.m + b.m));
        FUZZ_CHECK(ModP(FieldValue(sum)) == ModP(va + vb));
    }
    const std::uint32_t k = 1 + b.m % (8 / a.m);
    Field times = a.f;
    times.MulInt(k);
    FUZZ_CHECK(Within(times, k * a.m));
    FUZZ_CHECK(ModP(FieldValue(times)) == ModP(va * k));

    // Sqrt: the candidate a^((p+1)/4), normalised, the same limbs through
    // every kernel set.
    Field root;
    a.f.Sqrt(root);
    mpz_class expect;
    const mpz_class e = (FieldPrime() + 1) / 4;
    const mpz_class base = ModP(va);
    mpz_powm(expect.get_mpz_t(), base.get_mpz_t(), e.get_mpz_t(), FieldPrime().get_mpz_t());
    FUZZ_CHECK(Normalised(root, FieldValue(root)) && FieldValue(root) == expect);
    for (const auto& set : secp256k1::field_detail::KernelSets()) {
        if (!set.usable()) continue;
        Field x = a.f;
        set.sqrt(x, x);
        FUZZ_CHECK(x.n == root.n);
    }

    // InvVar: normalised, 0 for 0.
    Field inv;
    a.f.InvVar(inv);
    const mpz_class vi = FieldValue(inv);
    FUZZ_CHECK(Normalised(inv, vi));
    if (base == 0) {
        FUZZ_CHECK(vi == 0);
    } else {
        FUZZ_CHECK(ModP(vi * base) == 1);
    }
    alias = a.f;
    alias.InvVar(alias);
    FUZZ_CHECK(alias.n == inv.n);

    // String: the reduced value in 64 lowercase digits.
    std::string hex = base.get_str(16);
    hex.insert(0, 64 - hex.size(), '0');
    FUZZ_CHECK(a.f.String() == hex);
    return 0;
}
