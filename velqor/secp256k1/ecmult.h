#pragma once

#include <span>

#include "velqor/secp256k1/num.h"

namespace velqor::secp256k1 {

// Width-w NAF recoding of a (any sign) into wnaf, least significant digit
// first; returns the number of digits written.
int ecmult_wnaf(std::span<int> wnaf, const Number& a, unsigned w);

}  // namespace velqor::secp256k1
