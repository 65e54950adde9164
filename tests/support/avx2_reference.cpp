#include "tests/support/avx2_reference.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace velqor::test {

namespace {

__attribute__((target("avx2"))) Lanes4 Out(__m256i x) {
    Lanes4 r;
    std::memcpy(r.data(), &x, sizeof x);
    return r;
}

}  // namespace

__attribute__((target("avx2"))) std::array<Lanes4, 9> Avx2Reference(const Lanes4& a,
                                                                    const Lanes4& b) {
    __m256i x, y;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    return {Out(_mm256_unpacklo_epi64(x, y)),
            Out(_mm256_unpackhi_epi64(x, y)),
            Out(_mm256_permute2x128_si256(x, y, 0x20)),
            Out(_mm256_permute2x128_si256(x, y, 0x31)),
            Out(_mm256_permute2x128_si256(x, y, 0x81)),
            Out(_mm256_srli_epi64(x, 52)),
            Out(_mm256_slli_epi64(x, 26)),
            Out(_mm256_add_epi64(x, y)),
            Out(_mm256_set_epi64x(1, 2, 3, 4))};
}

}  // namespace velqor::test

#endif  // __x86_64__
