#pragma once

#include <gmpxx.h>

#include "velqor/bytes.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

// Engine records to and from the byte strings that the OpenSSL oracle speaks.
namespace velqor::test {

// The 32-byte big-endian form of 0 <= v < 2^256.
velqor::Bytes Be32(const mpz_class& v);

secp256k1::Number Num(const mpz_class& v);

// SEC 1 bytes of a point, the empty string for the point at infinity (as the
// oracle writes it). Both take a copy: conversion and encoding rewrite their
// source, and table points are read-only.
velqor::Bytes Encode(secp256k1::XYZ p, bool compressed = true);
velqor::Bytes Encode(secp256k1::XY p, bool compressed = true);

}  // namespace velqor::test
