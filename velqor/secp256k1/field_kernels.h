#pragma once

// The field multiplication kernels and their dispatch: internal to the engine,
// for its own sources, tests, fuzz targets and benchmarks. Callers use
// Field::Mul, Field::Sqr, Field::Sqrt, MulPair and MulQuad.

#include <span>

#include "velqor/secp256k1/field.h"

// The AVX2 kernels (with BMI2) exist on x86-64 under GCC and clang, and run
// only on processors that have them. VELQOR_FIELD_PORTABLE builds the plain
// kernels only.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(VELQOR_FIELD_PORTABLE)
#define VELQOR_FIELD_AVX2 1
#else
#define VELQOR_FIELD_AVX2 0
#endif

// The wide kernels (64-bit words, 128-bit products with BMI2's mulx) under
// the same conditions.
#define VELQOR_FIELD_WIDE VELQOR_FIELD_AVX2

// The AVX-512 IFMA kernels, likewise.
#define VELQOR_FIELD_IFMA VELQOR_FIELD_AVX2

namespace velqor::secp256k1::field_detail {

inline constexpr std::uint64_t kM52 = (std::uint64_t{1} << 52) - 1;

// Entry d of a table of 16 entries, each 20 limbs (two elements side by
// side) at the start of a record of kSelectStride limbs (a point record: its
// two coordinates and a flag): r[0..19] = the limbs of entry d, by reading
// every entry and keeping one with masks, for a secret d below 16.
inline constexpr std::size_t kSelectStride = 21;
using SelectKernel = void (*)(std::uint32_t* r, const std::uint32_t* entries, std::size_t d);

// Plain C++, for every CPU (SSE2 where the compiler targets it, which every
// x86-64 has).
void MulPortable(Field& r, const Field& a, const Field& b);
void SqrPortable(Field& r, const Field& a);
void MulPairPortable(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                     const Field& b2);
void MulQuadPortable(const FieldProduct* p, int count);
void SelectPortable(std::uint32_t* r, const std::uint32_t* entries, std::size_t d);

// a^((p+1)/4) into r in any representation of the field: Ops::SqrN(x, y, k)
// gives x = y^(2^k) for k >= 1, Ops::Mul(x, y, z) gives x = y * z, and x may be
// an operand of either. p = 3 (mod 4), so this is a square root of a whenever
// one exists. (p+1)/4 = 2^254 - 2^30 - 244 has the bit pattern of the chain:
// 223 ones, a zero, 22 ones, four zeros, two ones and two zeros. Each xN holds
// a^(2^N - 1); 253 squarings and 13 multiplications in all. r is written
// last, so it may be a.
template <class Ops, class T>
void SqrtChain(T& r, const T& a) {
    // y^(2^k) * m
    const auto step = [](const T& y, int k, const T& m) {
        T x;
        Ops::SqrN(x, y, k);
        Ops::Mul(x, x, m);
        return x;
    };
    const T x2 = step(a, 1, a);
    const T x3 = step(x2, 1, a);
    const T x6 = step(x3, 3, x3);
    const T x9 = step(x6, 3, x3);
    const T x11 = step(x9, 2, x2);
    const T x22 = step(x11, 11, x11);
    const T x44 = step(x22, 22, x22);
    const T x88 = step(x44, 44, x44);
    const T x176 = step(x88, 88, x88);
    const T x220 = step(x176, 44, x44);
    const T x223 = step(x220, 3, x3);
    T t = step(x223, 23, x22);
    t = step(t, 6, x2);
    Ops::SqrN(r, t, 2);
}

// The square root by a set's own Mul and Sqr, for the sets without a kernel
// of their own.
template <MulKernel kMul, SqrKernel kSqr>
struct LimbOps {
    static void SqrN(Field& r, const Field& a, int k) {
        kSqr(r, a);
        for (int i = 1; i < k; ++i) kSqr(r, r);
    }
    static void Mul(Field& r, const Field& a, const Field& b) { kMul(r, a, b); }
};

template <MulKernel kMul, SqrKernel kSqr>
void SqrtByLimbs(Field& r, const Field& a) {
    SqrtChain<LimbOps<kMul, kSqr>>(r, a);
    r.Normalize();
}

#if VELQOR_FIELD_AVX2
// Run only where Avx2Usable() says so.
void MulAvx2(Field& r, const Field& a, const Field& b);
void SqrAvx2(Field& r, const Field& a);
void MulPairAvx2(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                 const Field& b2);
void MulQuadAvx2(const FieldProduct* p, int count);
void SelectAvx2(std::uint32_t* r, const std::uint32_t* entries, std::size_t d);
bool Avx2Usable();
#endif

#if VELQOR_FIELD_IFMA
// Run only where IfmaUsable() says so.
void MulIfma(Field& r, const Field& a, const Field& b);
void SqrIfma(Field& r, const Field& a);
void MulPairIfma(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                 const Field& b2);
void MulQuadIfma(const FieldProduct* p, int count);
bool IfmaUsable();
#endif

#if VELQOR_FIELD_WIDE
// Run only where WideUsable() says so.
void MulWide(Field& r, const Field& a, const Field& b);
void SqrWide(Field& r, const Field& a);
void MulPairWide(Field& r1, const Field& a1, const Field& b1, Field& r2, const Field& a2,
                 const Field& b2);
void MulQuadWide(const FieldProduct* p, int count);
void SqrtWide(Field& r, const Field& a);
bool WideUsable();
#endif

// The kernels of one instruction set, and whether this CPU runs them.
struct KernelSet {
    const char* name;
    MulKernel mul;
    SqrKernel sqr;
    MulPairKernel mul_pair;
    MulQuadKernel mul_quad;
    SqrtKernel sqrt;
    SelectKernel select;
    bool (*usable)();
};

// Every kernel set built in, the preferred first; the last is the portable
// one, which runs everywhere. A new instruction set is one more entry.
std::span<const KernelSet> KernelSets();

// The first set of KernelSets() that this CPU runs: the one the dispatch uses.
const KernelSet& ChosenKernelSet();

// Puts set s in every slot in place of the chosen one, for the checks that
// run each set this CPU can: requires s.usable(), and no other thread in a
// field operation.
void UseKernelSet(const KernelSet& s);

// The table selection in use, chosen on its first call as field.h's slots.
extern constinit std::atomic<SelectKernel> select_kernel;

inline void Select(std::uint32_t* r, const std::uint32_t* entries, std::size_t d) {
    select_kernel.load(std::memory_order_relaxed)(r, entries, d);
}

}  // namespace velqor::secp256k1::field_detail
