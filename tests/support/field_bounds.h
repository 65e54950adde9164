#pragma once

// Checks a Field's limbs against the bound its contract promises, for tests
// of the field and of the point code built on it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>

#include "velqor/secp256k1/field.h"

namespace velqor::test {

// Limb widths of magnitude 1: 26 bits, the top limb 22.
inline constexpr std::uint32_t kLimbMax = 0x3FFFFFF;
inline constexpr std::uint32_t kTopLimbMax = 0x3FFFFF;
// How far Mul, Sqr and Sqrt may leave n[2] above its width at magnitude 1.
inline constexpr std::uint32_t kN2Excess = (1u << 19) - 1;
// The limbs of p, from n[0] up.
inline constexpr std::array<std::uint32_t, 10> kPrimeLimbs = {
    0x3FFFC2F, 0x3FFFFBF, kLimbMax, kLimbMax, kLimbMax,
    kLimbMax,  kLimbMax,  kLimbMax, kLimbMax, kTopLimbMax};

// n[0..8] <= m * 0x3FFFFFF (n[2] <= m * (0x3FFFFFF + kN2Excess)) and
// n[9] <= m * 0x3FFFFF.
inline ::testing::AssertionResult WithinMagnitude(const secp256k1::Field& f, std::uint32_t m) {
    for (int i = 0; i < 10; ++i) {
        std::uint64_t width = i == 9 ? kTopLimbMax : kLimbMax;
        if (i == 2) width += kN2Excess;
        const std::uint64_t bound = std::uint64_t{m} * width;
        if (f.n[i] > bound) {
            std::ostringstream out;
            out << std::hex << "limb " << i << " = 0x" << f.n[i] << " exceeds 0x" << bound
                << ", the bound of magnitude " << std::dec << m;
            return ::testing::AssertionFailure() << out.str();
        }
    }
    return ::testing::AssertionSuccess();
}

// Every limb within its width and the value below p.
inline ::testing::AssertionResult IsNormalised(const secp256k1::Field& f) {
    for (int i = 0; i < 10; ++i) {
        const std::uint32_t width = i == 9 ? kTopLimbMax : kLimbMax;
        if (f.n[i] > width) {
            std::ostringstream out;
            out << std::hex << "limb " << i << " = 0x" << f.n[i] << " is wider than 0x" << width;
            return ::testing::AssertionFailure() << out.str();
        }
    }
    // With every limb in its width, the limbs compare like digits, top first.
    for (int i = 9; i >= 0; --i) {
        if (f.n[i] < kPrimeLimbs[i]) return ::testing::AssertionSuccess();
        if (f.n[i] > kPrimeLimbs[i]) break;
    }
    return ::testing::AssertionFailure() << "value is not below p";
}

}  // namespace velqor::test
