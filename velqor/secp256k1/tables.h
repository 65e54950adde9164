#pragma once

#include "velqor/secp256k1/xy.h"

namespace velqor::secp256k1 {

// Constant multiples of the generator, generated at build time by
// tools/gen_tables from the engine's own arithmetic.
extern const XY prec[64][16];     // prec[j][i] = (i + 1) * 16^j * G
extern const XY fin;              // -(16^0 + 16^1 + ... + 16^63) * G
extern const XY pre_g[4096];      // pre_g[i] = (2i + 1) * G
extern const XY pre_g_128[4096];  // pre_g_128[i] = (2i + 1) * 2^128 * G
// The comb of public scalars, one signed 8-bit digit per row (ECmultGenVar).
extern const XY prec_signed[32][128];  // prec_signed[j][i] = (i + 1) * 256^j * G
extern const XY prec_signed_top;       // 256^32 * G, the carry out of the last digit

}  // namespace velqor::secp256k1
