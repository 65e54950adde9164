#include "tests/support/openssl_ec.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/openssl_check.h"

namespace velqor::test::openssl_ec {

namespace {

using openssl::BignumPtr;
using openssl::check;
using openssl::CtxPtr;
using openssl::fail;
using openssl::PointPtr;

// Made once and never freed: tests may use it until the process ends.
const EC_GROUP* group() {
    static const EC_GROUP* const g =
        check(EC_GROUP_new_by_curve_name(NID_secp256k1), "EC_GROUP_new_by_curve_name");
    return g;
}

CtxPtr new_ctx() {
    return CtxPtr(check(BN_CTX_new(), "BN_CTX_new"));
}

PointPtr new_point() {
    return PointPtr(check(EC_POINT_new(group()), "EC_POINT_new"));
}

PointPtr decode(std::span<const std::uint8_t> bytes, BN_CTX* ctx) {
    PointPtr p = new_point();
    if (bytes.empty()) {
        check(EC_POINT_set_to_infinity(group(), p.get()), "EC_POINT_set_to_infinity");
    } else {
        check(EC_POINT_oct2point(group(), p.get(), bytes.data(), bytes.size(), ctx),
              "EC_POINT_oct2point");
    }
    return p;
}

velqor::Bytes encode(const EC_POINT* p, bool compressed, BN_CTX* ctx) {
    if (EC_POINT_is_at_infinity(group(), p) == 1) return {};
    const point_conversion_form_t form =
        compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED;
    velqor::Bytes out(compressed ? 33 : 65);
    if (EC_POINT_point2oct(group(), p, form, out.data(), out.size(), ctx) != out.size()) {
        fail("EC_POINT_point2oct");
    }
    return out;
}

BignumPtr scalar(std::span<const std::uint8_t> k, BN_CTX* ctx) {
    if (k.size() > INT_MAX) throw std::length_error("scalar too long");
    BignumPtr s(check(BN_bin2bn(k.data(), static_cast<int>(k.size()), nullptr), "BN_bin2bn"));
    check(BN_nnmod(s.get(), s.get(), EC_GROUP_get0_order(group()), ctx), "BN_nnmod");
    return s;
}

velqor::Bytes bytes32(const BIGNUM* b) {
    velqor::Bytes out(32);
    if (BN_bn2binpad(b, out.data(), static_cast<int>(out.size())) != 32) fail("BN_bn2binpad");
    return out;
}

using Scalar = std::optional<std::span<const std::uint8_t>>;

// na * A + ng * G; a term without its scalar is left out.
velqor::Bytes combination(std::span<const std::uint8_t> a, Scalar na, Scalar ng, bool compressed) {
    CtxPtr ctx = new_ctx();
    PointPtr p;
    BignumPtr sa, sg;
    if (na) {
        p = decode(a, ctx.get());
        sa = scalar(*na, ctx.get());
    }
    if (ng) sg = scalar(*ng, ctx.get());
    PointPtr r = new_point();
    check(EC_POINT_mul(group(), r.get(), sg.get(), p.get(), sa.get(), ctx.get()), "EC_POINT_mul");
    return encode(r.get(), compressed, ctx.get());
}

}  // namespace

velqor::Bytes Order() {
    return bytes32(EC_GROUP_get0_order(group()));
}

velqor::Bytes FieldPrime() {
    BignumPtr p(check(BN_new(), "BN_new"));
    CtxPtr ctx = new_ctx();
    check(EC_GROUP_get_curve(group(), p.get(), nullptr, nullptr, ctx.get()), "EC_GROUP_get_curve");
    return bytes32(p.get());
}

velqor::Bytes Generator(bool compressed) {
    CtxPtr ctx = new_ctx();
    return encode(EC_GROUP_get0_generator(group()), compressed, ctx.get());
}

velqor::Bytes MulG(std::span<const std::uint8_t> k, bool compressed) {
    return combination({}, std::nullopt, k, compressed);
}

velqor::Bytes Mul(std::span<const std::uint8_t> point, std::span<const std::uint8_t> k,
                  bool compressed) {
    return combination(point, k, std::nullopt, compressed);
}

velqor::Bytes MulAdd(std::span<const std::uint8_t> a, std::span<const std::uint8_t> na,
                     std::span<const std::uint8_t> ng, bool compressed) {
    return combination(a, na, ng, compressed);
}

velqor::Bytes Add(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                  bool compressed) {
    CtxPtr ctx = new_ctx();
    PointPtr pa = decode(a, ctx.get());
    PointPtr pb = decode(b, ctx.get());
    PointPtr r = new_point();
    check(EC_POINT_add(group(), r.get(), pa.get(), pb.get(), ctx.get()), "EC_POINT_add");
    return encode(r.get(), compressed, ctx.get());
}

velqor::Bytes Double(std::span<const std::uint8_t> a, bool compressed) {
    CtxPtr ctx = new_ctx();
    PointPtr pa = decode(a, ctx.get());
    PointPtr r = new_point();
    check(EC_POINT_dbl(group(), r.get(), pa.get(), ctx.get()), "EC_POINT_dbl");
    return encode(r.get(), compressed, ctx.get());
}

velqor::Bytes Negate(std::span<const std::uint8_t> a, bool compressed) {
    CtxPtr ctx = new_ctx();
    PointPtr p = decode(a, ctx.get());
    check(EC_POINT_invert(group(), p.get(), ctx.get()), "EC_POINT_invert");
    return encode(p.get(), compressed, ctx.get());
}

velqor::Bytes Encode(std::span<const std::uint8_t> point, bool compressed) {
    CtxPtr ctx = new_ctx();
    return encode(decode(point, ctx.get()).get(), compressed, ctx.get());
}

}  // namespace velqor::test::openssl_ec
