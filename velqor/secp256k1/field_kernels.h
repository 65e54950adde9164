#pragma once

// The field multiplication kernels and their dispatch: internal to the engine,
// for its own sources, tests, fuzz targets and benchmarks. Callers use
// Field::Mul, Field::Sqr, MulPair, MulQuad and field_detail::SqrN.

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
// k calls of a set's own Sqr, for the sets without a kernel of their own.
template <SqrKernel kSqr>
void SqrNBySqr(Field& r, const Field& a, int k) {
    if (k <= 0) {
        r = a;
        return;
    }
    kSqr(r, a);
    for (int i = 1; i < k; ++i) kSqr(r, r);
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
void SqrNWide(Field& r, const Field& a, int k);
bool WideUsable();
#endif

// The kernels of one instruction set, and whether this CPU runs them.
struct KernelSet {
    const char* name;
    MulKernel mul;
    SqrKernel sqr;
    MulPairKernel mul_pair;
    MulQuadKernel mul_quad;
    SqrNKernel sqr_n;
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
