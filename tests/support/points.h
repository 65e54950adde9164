#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "velqor/bytes.h"
#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

// Moving points between the engine and the SEC 1 bytes that the OpenSSL oracle
// (tests/support/openssl_ec.h) speaks, and the random inputs the point tests use.
// The point at infinity is the empty byte string, as in the oracle.
namespace velqor::test {

// 32 random bytes, for a scalar (the oracle takes it modulo n) or a coordinate.
velqor::Bytes RandomBytes32(std::mt19937_64& rng);

// A random normalised field element other than 0.
secp256k1::Field RandomNonZeroField(std::mt19937_64& rng);

// The engine's affine point for SEC 1 bytes; throws std::invalid_argument when
// the engine's parser refuses them.
secp256k1::XY ToXY(std::span<const std::uint8_t> sec1);

// The same point in Jacobian form with the given Z: (x z^2, y z^3, z).
secp256k1::XYZ ToXYZ(std::span<const std::uint8_t> sec1, const secp256k1::Field& z);

// Uncompressed SEC 1 bytes of the point; works on a copy.
velqor::Bytes ToSec1(secp256k1::XY p);
velqor::Bytes ToSec1(secp256k1::XYZ p);

}  // namespace velqor::test
