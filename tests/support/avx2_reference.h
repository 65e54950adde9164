#pragma once

// The processor's AVX2 intrinsics, behind plain functions, for tests that
// compile stand-ins of the same names (which the intrinsics' macros would
// replace) and check them against the real ones.

#include <array>
#include <cstdint>

namespace velqor::test {

using Lanes4 = std::array<std::uint64_t, 4>;

// The intrinsics the IFMA kernels use besides the multiply-adds, on a and b,
// in this order: unpacklo, unpackhi, permute2x128 with 0x20, 0x31 and 0x81,
// srli by 52, slli by 26, add, and set_epi64x(1, 2, 3, 4). Requires AVX2.
std::array<Lanes4, 9> Avx2Reference(const Lanes4& a, const Lanes4& b);

}  // namespace velqor::test
