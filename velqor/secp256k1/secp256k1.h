#pragma once

#include <gmpxx.h>

#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/xy.h"

namespace velqor::secp256k1 {

// The secp256k1 constants, filled once from their stored bytes.
struct Curve {
    Number Order;
    Number HalfOrder;
    XY G;
    Field beta;
    Number lambda;
    Number a1b2;
    Number b1;
    Number a2;
    Number p;
};

// Filled on first use (thread-safe, no static-initialisation-order hazard).
const Curve& TheCurve();

}  // namespace velqor::secp256k1
