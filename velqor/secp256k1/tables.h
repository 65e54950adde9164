#pragma once

#include <cstddef>

#include "velqor/secp256k1/xy.h"

namespace velqor::secp256k1 {

// Constant multiples of the generator, generated at build time by
// tools/gen_tables from the engine's own arithmetic.
extern const XY prec[64][16];     // prec[j][i] = (i + 1) * 16^j * G
extern const XY fin;              // -(16^0 + 16^1 + ... + 16^63) * G
extern const XY pre_g[4096];      // pre_g[i] = (2i + 1) * G
extern const XY pre_g_128[4096];  // pre_g_128[i] = (2i + 1) * 2^128 * G
// The comb of public scalars (ECmultGenVar): one signed digit of
// kSignedCombBits bits per row, digit j of weight 2^(kSignedCombBits j).
inline constexpr unsigned kSignedCombBits = 10;
inline constexpr std::size_t kSignedCombRows = (256 + kSignedCombBits - 1) / kSignedCombBits;
inline constexpr std::size_t kSignedCombCols = std::size_t{1} << (kSignedCombBits - 1);
// The top row holds the last 256 - w (rows - 1) bits, 6 for w = 10: with the
// carry from below it stays under 2^(w-1), so no carry leaves it.
static_assert(256 - kSignedCombBits * (kSignedCombRows - 1) <= kSignedCombBits - 2);
// prec_signed[j][i] = (i + 1) * 2^(kSignedCombBits j) * G
extern const XY prec_signed[kSignedCombRows][kSignedCombCols];

}  // namespace velqor::secp256k1
