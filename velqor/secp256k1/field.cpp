#include "velqor/secp256k1/field.h"

#include "velqor/result.h"

namespace velqor::secp256k1 {

void Field::SetB32(std::span<const std::uint8_t> a) {
    if (a.size() < 32) Fatal("Field.SetB32: fewer than 32 bytes");
    // Limb i takes bits 26*i .. 26*i+25 of the big-endian 256-bit value.
    n = {};
    for (int bit = 0; bit < 256; bit += 8) {
        std::uint32_t byte = a[31 - bit / 8];
        n[bit / 26] |= (byte << (bit % 26)) & (bit / 26 == 9 ? 0x3FFFFFu : 0x3FFFFFFu);
        if (bit % 26 > 18 && bit / 26 < 9) n[bit / 26 + 1] |= byte >> (26 - bit % 26);
    }
}

}  // namespace velqor::secp256k1
