#pragma once

#include <cstdint>
#include <span>

#include "velqor/bytes.h"

// An independent reference for secp256k1 point arithmetic in tests, backed by
// OpenSSL's EC_POINT.
//
// Points travel as SEC 1 bytes: 33-byte compressed or 65-byte uncompressed on
// input (hybrid forms too), the form chosen by `compressed` on output. The point
// at infinity is the empty byte string, both ways. Scalars are unsigned
// big-endian bytes of any length and are taken modulo the group order.
//
// Every OpenSSL failure, including input bytes that are not a point on the
// curve, throws std::runtime_error; GoogleTest reports it as a failure of the
// running test.
namespace velqor::test::openssl_ec {

// The group order n and the field prime p, 32 bytes each.
velqor::Bytes Order();
velqor::Bytes FieldPrime();

// The generator G.
velqor::Bytes Generator(bool compressed = false);

// k * G.
velqor::Bytes MulG(std::span<const std::uint8_t> k, bool compressed = false);

// k * P.
velqor::Bytes Mul(std::span<const std::uint8_t> point, std::span<const std::uint8_t> k,
                  bool compressed = false);

// na * A + ng * G.
velqor::Bytes MulAdd(std::span<const std::uint8_t> a, std::span<const std::uint8_t> na,
                     std::span<const std::uint8_t> ng, bool compressed = false);

// a + b, 2 * a and -a.
velqor::Bytes Add(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                  bool compressed = false);
velqor::Bytes Double(std::span<const std::uint8_t> a, bool compressed = false);
velqor::Bytes Negate(std::span<const std::uint8_t> a, bool compressed = false);

// The same point in the requested form.
velqor::Bytes Encode(std::span<const std::uint8_t> point, bool compressed = false);

}  // namespace velqor::test::openssl_ec
