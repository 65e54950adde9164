// velqor-tablegen: makes the constant point tables of the two multiplications
// with the engine's own arithmetic, checks every entry by a second route, and
// only then writes them as constant C++ data to the file named by its argument.
//
//   prec[j][i] = (i + 1) * 16^j * G       the comb of generator multiplication
//   fin        = -(16^0 + ... + 16^63) * G  takes the comb's surplus away
//   pre_g[i]     = (2i + 1) * G           odd multiples for the wNAF of ng
//   pre_g_128[i] = (2i + 1) * 2^128 * G
//   prec_signed[j][i] = (i + 1) * 2^(w j) * G   the signed comb of public scalars
//                                                (w = kSignedCombBits)
//
// A mismatch anywhere means the arithmetic is broken: the tool then reports
// the entry and exits non-zero without writing anything.

#include <gmpxx.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/tables.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace {

using velqor::secp256k1::Field;
using velqor::secp256k1::Number;
using velqor::secp256k1::TheCurve;
using velqor::secp256k1::XY;
using velqor::secp256k1::XYZ;

constexpr std::size_t kRows = 64;    // one row per 4-bit digit of a 256-bit scalar
constexpr std::size_t kCols = 16;    // one column per digit value
constexpr std::size_t kOdd = 4096;   // odd multiples 1, 3, ..., 8191 (wNAF width 14)
constexpr unsigned kHalfBits = 128;  // pre_g_128 is based on 2^128 * G
using velqor::secp256k1::kSignedCombBits;
constexpr std::size_t kSignedRows = velqor::secp256k1::kSignedCombRows;
constexpr std::size_t kSignedCols = velqor::secp256k1::kSignedCombCols;
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

struct Tables {
    std::array<std::array<XY, kCols>, kRows> prec;
    XY fin;
    std::array<XY, kOdd> pre_g;
    std::array<XY, kOdd> pre_g_128;
    std::array<std::array<XY, kSignedCols>, kSignedRows> prec_signed;
};

XYZ jacobian(const XY& a) {
    XYZ r;
    r.SetXY(a);
    return r;
}

// Takes a copy: the conversion rewrites its source.
XY affine(XYZ a) {
    XY r;
    r.SetXYZ(a);
    return r;
}

XY sum(const XY& a, const XY& b) {
    XYZ t = jacobian(a);
    t.AddXY(t, b);
    return affine(t);
}

XY doubled(const XY& a, unsigned times) {
    XYZ t = jacobian(a);
    for (unsigned i = 0; i < times; ++i) t.Double(t);
    return affine(t);
}

// ---- construction ----------------------------------------------------------

void make_prec(Tables& t) {
    XY base = TheCurve().G;  // B_j = 16^j * G
    for (std::size_t j = 0; j < kRows; ++j) {
        t.prec[j][0] = base;
        for (std::size_t i = 1; i < kCols; ++i) t.prec[j][i] = sum(t.prec[j][i - 1], base);
        base = doubled(base, 4);
    }
    XYZ total;
    total.Infinity = true;
    for (std::size_t j = 0; j < kRows; ++j) total.AddXY(total, t.prec[j][0]);
    affine(total).Neg(t.fin);
}

void make_prec_signed(Tables& t) {
    XY base = TheCurve().G;  // 2^(w j) * G
    for (auto& row : t.prec_signed) {
        row[0] = base;
        for (std::size_t i = 1; i < kSignedCols; ++i) row[i] = sum(row[i - 1], base);
        base = doubled(base, kSignedCombBits);
    }
}

void make_odd(std::array<XY, kOdd>& pre, const XY& base) {
    const XY twice = doubled(base, 1);
    pre[0] = base;
    for (std::size_t i = 1; i < kOdd; ++i) pre[i] = sum(pre[i - 1], twice);
}

// ---- second routes ---------------------------------------------------------

// k * p, left to right over the bits of k, one doubling per bit.
XYZ multiply(const XY& p, const mpz_class& k) {
    XYZ r;
    r.Infinity = true;
    for (std::size_t bit = mpz_sizeinbase(k.get_mpz_t(), 2); bit-- > 0;) {
        r.Double(r);
        if (mpz_tstbit(k.get_mpz_t(), bit) != 0) r.AddXY(r, p);
    }
    return r;
}

// The comb of generator multiplication, over the tables just made.
XYZ comb(const Tables& t, const mpz_class& k) {
    Number n;
    n.Int = k;
    XYZ r;
    r.SetXY(t.prec[0][static_cast<std::size_t>(n.rsh_x(4))]);
    for (std::size_t j = 1; j < kRows; ++j) {
        r.AddXY(r, t.prec[j][static_cast<std::size_t>(n.rsh_x(4))]);
    }
    r.AddXY(r, t.fin);
    return r;
}

// p = q for a Jacobian p and an affine q, without an inversion:
// X = x * Z^2 and Y = y * Z^3.
bool same(const XYZ& p, const XY& q) {
    if (p.Infinity || q.Infinity) return false;
    Field z2, z3, x, y;
    p.Z.Sqr(z2);
    p.Z.Mul(z3, z2);
    q.X.Mul(x, z2);
    q.Y.Mul(y, z3);
    Field px = p.X, py = p.Y;
    x.Normalize();
    y.Normalize();
    px.Normalize();
    py.Normalize();
    return x.Equals(px) && y.Equals(py);
}

// Names the failing entry, e.g. "prec[3][7]" or "pre_g[12]".
bool fail(const char* table, std::size_t i, std::size_t j, const char* why) {
    if (i == kNoIndex) {
        std::fprintf(stderr, "velqor-tablegen: %s %s\n", table, why);
    } else if (j == kNoIndex) {
        std::fprintf(stderr, "velqor-tablegen: %s[%zu] %s\n", table, i, why);
    } else {
        std::fprintf(stderr, "velqor-tablegen: %s[%zu][%zu] %s\n", table, i, j, why);
    }
    return false;
}

// The entry is a finite curve point and equals the point reached by the second route.
bool agrees(const XY& entry, const XYZ& expected, const char* table, std::size_t i = kNoIndex,
            std::size_t j = kNoIndex) {
    if (entry.Infinity || !entry.IsValid()) return fail(table, i, j, "is not a finite curve point");
    if (!same(expected, entry)) return fail(table, i, j, "differs from its second route");
    return true;
}

bool check(const Tables& t) {
    const XY& g = TheCurve().G;
    for (std::size_t j = 0; j < kRows; ++j) {
        for (std::size_t i = 0; i < kCols; ++i) {
            const mpz_class k = mpz_class(static_cast<unsigned long>(i + 1)) << (4 * j);
            if (!agrees(t.prec[j][i], multiply(g, k), "prec", j, i)) return false;
        }
    }

    // fin = -S * G with S = (2^256 - 1) / 15, the number whose 64 hex digits are all 1.
    const mpz_class s = ((mpz_class(1) << 256) - 1) / 15;
    XYZ minus;
    multiply(g, s).Neg(minus);
    if (!agrees(t.fin, minus, "fin")) return false;

    // The comb over prec and fin is itself under test here: it must reproduce
    // every odd multiple, which pins fin and every column that the digits reach.
    for (std::size_t i = 0; i < kOdd; ++i) {
        const mpz_class k = static_cast<unsigned long>(2 * i + 1);
        if (!agrees(t.pre_g[i], comb(t, k), "pre_g", i)) return false;
        if (!agrees(t.pre_g_128[i], comb(t, k << kHalfBits), "pre_g_128", i)) return false;
    }

    // The signed comb's entries by the comb over prec, checked above, of
    // their multiples reduced modulo n (the last rows reach past 2^256).
    for (std::size_t j = 0; j < kSignedRows; ++j) {
        for (std::size_t i = 0; i < kSignedCols; ++i) {
            const mpz_class k = mpz_class(static_cast<unsigned long>(i + 1))
                                << (kSignedCombBits * j);
            if (!agrees(t.prec_signed[j][i], comb(t, k % TheCurve().Order.Int), "prec_signed", j,
                        i)) {
                return false;
            }
        }
    }
    return true;
}

// ---- output ----------------------------------------------------------------

void put_field(std::FILE* f, Field v) {
    v.Normalize();
    std::fputs("{{{", f);
    for (std::size_t i = 0; i < v.n.size(); ++i) {
        std::fprintf(f, "%s0x%07x", i == 0 ? "" : ", ", static_cast<unsigned>(v.n[i]));
    }
    std::fputs("}}}", f);
}

void put_point(std::FILE* f, const XY& p, const char* indent, const char* end) {
    std::fputs(indent, f);
    std::fputs("{", f);
    put_field(f, p.X);
    std::fputs(", ", f);
    put_field(f, p.Y);
    std::fputs(", false}", f);
    std::fputs(end, f);
}

void put_odd(std::FILE* f, const char* name, const std::array<XY, kOdd>& pre) {
    std::fprintf(f, "\nconstinit const XY %s[%zu] = {\n", name, kOdd);
    for (const XY& p : pre) put_point(f, p, "    ", ",\n");
    std::fputs("};\n", f);
}

template <std::size_t Rows, std::size_t Cols>
void put_rows(std::FILE* f, const char* name, const std::array<std::array<XY, Cols>, Rows>& rows) {
    std::fprintf(f, "\nconstinit const XY %s[%zu][%zu] = {\n", name, Rows, Cols);
    for (std::size_t j = 0; j < Rows; ++j) {
        std::fprintf(f, "    {  // row %zu\n", j);
        for (const XY& p : rows[j]) put_point(f, p, "        ", ",\n");
        std::fputs("    },\n", f);
    }
    std::fputs("};\n", f);
}

bool write(const Tables& t, const std::string& path) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "velqor-tablegen: cannot write %s\n", tmp.c_str());
        return false;
    }
    std::fputs(
        "// Generated by velqor-tablegen from the engine's own arithmetic; do not edit.\n"
        "// Coordinates are normalised field elements, limbs n[0] .. n[9].\n\n"
        "#include \"velqor/secp256k1/tables.h\"\n\n"
        "namespace velqor::secp256k1 {\n",
        f);
    put_rows(f, "prec", t.prec);
    std::fputs("\nconstinit const XY fin = ", f);
    put_point(f, t.fin, "", ";\n");
    put_odd(f, "pre_g", t.pre_g);
    put_odd(f, "pre_g_128", t.pre_g_128);
    put_rows(f, "prec_signed", t.prec_signed);
    std::fputs("\n}  // namespace velqor::secp256k1\n", f);

    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "velqor-tablegen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velqor-tablegen OUTPUT.cpp\n");
        return 2;
    }
    auto t = std::make_unique<Tables>();
    make_prec(*t);
    make_odd(t->pre_g, TheCurve().G);
    make_odd(t->pre_g_128, doubled(TheCurve().G, kHalfBits));
    make_prec_signed(*t);
    if (!check(*t)) return 1;
    return write(*t, argv[1]) ? 0 : 1;
}
