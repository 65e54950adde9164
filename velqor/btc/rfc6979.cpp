#include "velqor/btc/rfc6979.h"

#include <algorithm>

#include "velqor/platform/sha256.h"
#include "velqor/result.h"
#include "velqor/secp256k1/scalar.h"

namespace velqor::btc {

namespace {

// out = HMAC_K(V || tail), on one reused MAC state.
void Mac(platform::HmacSha256& mac, std::span<const std::uint8_t> k,
         std::span<const std::uint8_t> v, std::span<const std::uint8_t> tail,
         std::span<std::uint8_t> out) {
    mac.Rekey(k);
    mac.Write(v);
    mac.Write(tail);
    mac.Sum(out);
}

}  // namespace

Rfc6979::Rfc6979(std::span<const std::uint8_t> key, std::span<const std::uint8_t> hash)
    : mac_(std::span<const std::uint8_t>{}) {
    if (key.size() != 32) {
        Fatal("RFC 6979: the key is not 32 bytes");
    }
    // bits2octets: the digest modulo n (SetB32 stops for a digest of another size). The digest is
    // public, the key is not: both go through fixed-width code all the same.
    secp256k1::Scalar h;
    h.SetB32(hash);
    SecretArray<32> h1;
    h.GetB32(h1);

    // V || separator || int2octets(key) || bits2octets(hash), for separators 0 and 1.
    SecretArray<1 + 32 + 32> tail;
    std::copy(key.begin(), key.end(), tail.begin() + 1);
    std::copy(h1.begin(), h1.end(), tail.begin() + 33);
    std::fill(v_.begin(), v_.end(), std::uint8_t{0x01});
    std::fill(k_.begin(), k_.end(), std::uint8_t{0x00});
    SecretArray<32> next;
    for (const std::uint8_t separator : {0x00, 0x01}) {
        tail[0] = separator;
        Mac(mac_, k_, v_, tail, next);  // K = HMAC_K(V || separator || x || h1)
        k_ = next;
        Mac(mac_, k_, v_, {}, next);  // V = HMAC_K(V)
        v_ = next;
    }
}

void Rfc6979::Next(std::span<std::uint8_t> out) {
    SecretArray<32> next;
    if (!first_) {
        // The last candidate was out of range: K = HMAC_K(V || 0x00), V = HMAC_K(V).
        const std::uint8_t zero[1] = {0x00};
        Mac(mac_, k_, v_, zero, next);
        k_ = next;
        Mac(mac_, k_, v_, {}, next);
        v_ = next;
    }
    first_ = false;
    // One HMAC output is the 256 bits a candidate needs.
    Mac(mac_, k_, v_, {}, next);
    v_ = next;
    std::copy(v_.begin(), v_.end(), out.begin());
}

}  // namespace velqor::btc
