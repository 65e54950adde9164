#pragma once

// Checks a Field's limbs against the bound its contract promises, for tests
// of the field and of the point code built on it.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "tests/support/field_oracle.h"
#include "velqor/secp256k1/field.h"

namespace velqor::test {

// n[0..8] <= m * 0x3FFFFFF (n[2] <= m * (0x3FFFFFF + kN2Excess)) and
// n[9] <= m * 0x3FFFFF.
inline ::testing::AssertionResult WithinMagnitude(const secp256k1::Field& f, std::uint32_t m) {
    if (const int i = LimbOverMagnitude(f, m); i >= 0) {
        std::ostringstream out;
        out << std::hex << "limb " << i << " = 0x" << f.n[i] << " exceeds 0x" << LimbBound(i, m)
            << ", the bound of magnitude " << std::dec << m;
        return ::testing::AssertionFailure() << out.str();
    }
    return ::testing::AssertionSuccess();
}

// Every limb within its width and the value below p.
inline ::testing::AssertionResult IsNormalised(const secp256k1::Field& f) {
    if (const int i = LimbOverWidth(f); i >= 0) {
        std::ostringstream out;
        out << std::hex << "limb " << i << " = 0x" << f.n[i] << " is wider than 0x"
            << (i == 9 ? kTopLimbMax : kLimbMax);
        return ::testing::AssertionFailure() << out.str();
    }
    // With every limb in its width, the limbs compare like digits, top first.
    for (int i = 9; i >= 0; --i) {
        if (f.n[i] < kPrimeLimbs[i]) return ::testing::AssertionSuccess();
        if (f.n[i] > kPrimeLimbs[i]) break;
    }
    return ::testing::AssertionFailure() << "value is not below p";
}

}  // namespace velqor::test
