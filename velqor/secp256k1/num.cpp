#include "velqor/secp256k1/num.h"

namespace velqor::secp256k1 {

void Number::SetBytes(std::span<const std::uint8_t> b) {
    mpz_import(Int.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
}

velqor::Bytes Number::Bytes() const {
    velqor::Bytes out((mpz_sizeinbase(Int.get_mpz_t(), 2) + 7) / 8);
    std::size_t written = 0;
    mpz_export(out.data(), &written, 1, 1, 1, 0, Int.get_mpz_t());
    out.resize(written);
    return out;
}

}  // namespace velqor::secp256k1
