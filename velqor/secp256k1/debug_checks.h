#pragma once

// The engine's invariant checks. In a build with VELQOR_DEBUG_CHECKS (cmake
// -DVELQOR_DEBUG_CHECKS=ON) each stops the program with its message when a
// contract is broken: the ranges of the modular inverse, the magnitudes and
// normalisation at the entry of the field operations. Otherwise a check is
// nothing at all, its condition not even evaluated. The checks branch on the
// values, so such a build is for tests only, never for the constant-time
// check.

#include "velqor/result.h"

#ifdef VELQOR_DEBUG_CHECKS
#define VELQOR_DEBUG_CHECK(condition, message) \
    ((condition) ? static_cast<void>(0) : ::velqor::Fatal(message))
#else
#define VELQOR_DEBUG_CHECK(condition, message) static_cast<void>(0)
#endif

namespace velqor::secp256k1 {

// Whether this build checks (for tests that feed values outside a contract).
#ifdef VELQOR_DEBUG_CHECKS
inline constexpr bool kDebugChecks = true;
#else
inline constexpr bool kDebugChecks = false;
#endif

}  // namespace velqor::secp256k1
