#include "tests/support/openssl_ecdsa.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/openssl_check.h"

namespace velqor::test::openssl_ecdsa {

namespace {

using openssl::BignumPtr;
using openssl::check;
using openssl::fail;
using openssl::KeyPtr;
using openssl::PointPtr;
using openssl::SigPtr;

int length(std::span<const std::uint8_t> b) {
    if (b.size() > INT_MAX) throw std::length_error("input too long");
    return static_cast<int>(b.size());
}

KeyPtr new_key() {
    return KeyPtr(check(EC_KEY_new_by_curve_name(NID_secp256k1), "EC_KEY_new_by_curve_name"));
}

BignumPtr bignum(std::span<const std::uint8_t> b) {
    return BignumPtr(check(BN_bin2bn(b.data(), length(b), nullptr), "BN_bin2bn"));
}

velqor::Bytes minimal(const BIGNUM* b) {
    velqor::Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

SigPtr new_sig(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    SigPtr sig(check(ECDSA_SIG_new(), "ECDSA_SIG_new"));
    BignumPtr br = bignum(r);
    BignumPtr bs = bignum(s);
    check(ECDSA_SIG_set0(sig.get(), br.get(), bs.get()), "ECDSA_SIG_set0");
    br.release();  // owned by sig now
    bs.release();
    return sig;
}

}  // namespace

Signature Sign(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> digest) {
    KeyPtr key = new_key();
    BignumPtr d = bignum(priv);
    check(EC_KEY_set_private_key(key.get(), d.get()), "EC_KEY_set_private_key");
    SigPtr sig(check(ECDSA_do_sign(digest.data(), length(digest), key.get()), "ECDSA_do_sign"));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    return {minimal(r), minimal(s)};
}

velqor::Bytes Der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    SigPtr sig = new_sig(r, s);
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) fail("i2d_ECDSA_SIG");
    velqor::Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

bool Verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> digest,
            std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    KeyPtr key = new_key();
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    PointPtr q(check(EC_POINT_new(group), "EC_POINT_new"));
    check(EC_POINT_oct2point(group, q.get(), pubkey.data(), pubkey.size(), nullptr),
          "EC_POINT_oct2point");
    check(EC_KEY_set_public_key(key.get(), q.get()), "EC_KEY_set_public_key");

    SigPtr sig = new_sig(r, s);
    const int ok = ECDSA_do_verify(digest.data(), length(digest), sig.get(), key.get());
    if (ok < 0) fail("ECDSA_do_verify");
    // A rejected signature may leave a reason queued; it is not an error here.
    ERR_clear_error();
    return ok == 1;
}

}  // namespace velqor::test::openssl_ecdsa
