#pragma once

#include <cstdint>
#include <span>

#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace velqor::secp256k1 {

// r = a * G by the comb over prec; a is not reduced modulo n.
void ECmultGen(XYZ& r, const Number& a);
// Public key of the big-endian key k into out (33 bytes: compressed, 65:
// uncompressed). False, with out untouched, when k is 0 modulo n.
bool BaseMultiply(std::span<const std::uint8_t> k, std::span<std::uint8_t> out);

// 1 valid, 0 not valid, -1 public key rejected (or off the curve), -2 signature rejected.
int ecdsa_verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> sig,
                 std::span<const std::uint8_t> msg);
bool Verify(std::span<const std::uint8_t> k, std::span<const std::uint8_t> s,
            std::span<const std::uint8_t> m);
bool RecoverPublicKey(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s,
                      std::span<const std::uint8_t> h, int recid, XY& pubkey);

}  // namespace velqor::secp256k1
