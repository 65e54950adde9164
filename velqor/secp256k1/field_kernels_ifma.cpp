// The AVX-512 IFMA kernels. Every function carries the target of its own,
// and the dispatch (field_kernels.cpp) calls them only on a CPU that has
// those instructions.

#include "velqor/secp256k1/field_kernels.h"

#if VELQOR_FIELD_IFMA

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace velqor::secp256k1 {

namespace {

#define VELQOR_IFMA_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512ifma")))
#define VELQOR_IFMA_INLINE VELQOR_IFMA_TARGET __attribute__((always_inline)) inline

using Lanes = __m256i;  // one 64-bit lane per product

#include "velqor/secp256k1/field_kernels_ifma.h"

// MulQuadIfma for a fixed count: straight-line code, no branch at all, which
// the disassembly check of the constant-time stage asserts (the IFMA kernels
// cannot run under valgrind).
template <int kCount>
[[gnu::noinline]] VELQOR_IFMA_TARGET void MulQuadIfmaOf(const FieldProduct* p) {
    MulQuadIfmaInline(p, kCount);
}

}  // namespace

namespace field_detail {

VELQOR_IFMA_TARGET void MulIfma(Field& r, const Field& a, const Field& b) {
    const FieldProduct p{&r, &a, &b};
    MulQuadIfmaInline(&p, 1);
}

VELQOR_IFMA_TARGET void SqrIfma(Field& r, const Field& a) {
    const FieldProduct p{&r, &a, &a};
    MulQuadIfmaInline(&p, 1);
}

VELQOR_IFMA_TARGET void MulPairIfma(Field& r1, const Field& a1, const Field& b1, Field& r2,
                                    const Field& a2, const Field& b2) {
    const FieldProduct p[2] = {{&r1, &a1, &b1}, {&r2, &a2, &b2}};
    MulQuadIfmaInline(p, 2);
}

// The count is public: this function branches on it and reads nothing else.
VELQOR_IFMA_TARGET void MulQuadIfma(const FieldProduct* p, int count) {
    if (count == 4) {
        MulQuadIfmaOf<4>(p);
    } else if (count == 3) {
        MulQuadIfmaOf<3>(p);
    } else if (count == 2) {
        MulQuadIfmaOf<2>(p);
    } else {
        MulQuadIfmaOf<1>(p);
    }
}

}  // namespace field_detail

}  // namespace velqor::secp256k1

#endif  // VELQOR_FIELD_IFMA
