#pragma once

// OpenSSL's ECDSA on secp256k1 as an independent signer and verifier in tests
// (points: openssl_ec.h). Low-level EC interfaces: the test target allows
// their deprecation.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "tests/support/openssl_ec.h"
#include "velqor/bytes.h"

namespace velqor::test::ecdsa_oracle {

namespace oracle_detail {

struct GroupDeleter {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointDeleter {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct KeyDeleter {
    void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
struct SigDeleter {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Group = std::unique_ptr<EC_GROUP, GroupDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Key = std::unique_ptr<EC_KEY, KeyDeleter>;
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;

inline void Check(bool ok) {
    if (!ok) throw std::runtime_error("OpenSSL oracle call failed");
}

inline Group NewGroup() {
    Group g(EC_GROUP_new_by_curve_name(NID_secp256k1));
    Check(g != nullptr);
    return g;
}

inline Bn ToBn(std::span<const std::uint8_t> b) {
    Bn bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
    Check(bn != nullptr);
    return bn;
}

inline Bytes FromBn(const BIGNUM* bn, std::size_t width) {
    Bytes out(width);
    Check(BN_bn2binpad(bn, out.data(), static_cast<int>(width)) == static_cast<int>(width));
    return out;
}

inline Key KeyFromPublic(const EC_GROUP* g, std::span<const std::uint8_t> pub) {
    Key key(EC_KEY_new());
    Check(key != nullptr);
    Check(EC_KEY_set_group(key.get(), g) == 1);
    Point p(EC_POINT_new(g));
    Check(p != nullptr);
    if (EC_POINT_oct2point(g, p.get(), pub.data(), pub.size(), nullptr) != 1) return nullptr;
    Check(EC_KEY_set_public_key(key.get(), p.get()) == 1);
    return key;
}

}  // namespace oracle_detail

// True when (r, s) is a valid ECDSA signature of digest under the SEC 1 key pub.
inline bool OracleVerify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> digest,
                         std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    using namespace oracle_detail;
    Group g = NewGroup();
    Key key = KeyFromPublic(g.get(), pub);
    if (!key) return false;
    Sig sig(ECDSA_SIG_new());
    Check(sig != nullptr);
    Bn rb = ToBn(r);
    Bn sb = ToBn(s);
    Check(ECDSA_SIG_set0(sig.get(), rb.release(), sb.release()) == 1);
    return ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), sig.get(), key.get()) ==
           1;
}

// An ECDSA signature of digest by the private key k, as 32-byte R and S.
inline std::pair<Bytes, Bytes> OracleSign(std::span<const std::uint8_t> k,
                                          std::span<const std::uint8_t> digest) {
    using namespace oracle_detail;
    Group g = NewGroup();
    Key key = KeyFromPublic(g.get(), velqor::test::openssl_ec::MulG(k));
    Check(key != nullptr);
    Bn priv = ToBn(k);
    Check(EC_KEY_set_private_key(key.get(), priv.get()) == 1);
    Sig sig(ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key.get()));
    Check(sig != nullptr);
    return {FromBn(ECDSA_SIG_get0_r(sig.get()), 32), FromBn(ECDSA_SIG_get0_s(sig.get()), 32)};
}

// The DER form of (r, s) as OpenSSL writes it.
inline Bytes OracleDer(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    using namespace oracle_detail;
    Sig sig(ECDSA_SIG_new());
    Check(sig != nullptr);
    Bn rb = ToBn(r);
    Bn sb = ToBn(s);
    Check(ECDSA_SIG_set0(sig.get(), rb.release(), sb.release()) == 1);
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    Check(len > 0);
    Bytes out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    Check(i2d_ECDSA_SIG(sig.get(), &p) == len);
    return out;
}

inline std::array<std::uint8_t, 32> OracleSha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    SHA256(data.data(), data.size(), out.data());
    return out;
}

}  // namespace velqor::test::ecdsa_oracle
