// The point operations of the multiplication loops, each next to OpenSSL doing
// the same on secp256k1. As in those loops, the result is the operand.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>

#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace {

namespace sec = velqor::secp256k1;

// 2^k * G in Jacobian form, its coordinates at the magnitudes Double leaves.
sec::XYZ doubled_g(int k) {
    sec::XYZ p;
    p.SetXY(sec::TheCurve().G);
    for (int i = 0; i < k; ++i) p.Double(p);
    return p;
}

// 2^k * G as an affine point, like a table entry.
sec::XY affine_doubled_g(int k) {
    sec::XYZ p = doubled_g(k);
    sec::XY a;
    a.SetXYZ(p);
    return a;
}

void BM_XYZ_Double(benchmark::State& state) {
    sec::XYZ r = doubled_g(3);
    for (auto _ : state) {
        r.Double(r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_XYZ_Double);

void BM_XYZ_AddXY(benchmark::State& state) {
    sec::XYZ r = doubled_g(3);
    const sec::XY b = affine_doubled_g(5);
    for (auto _ : state) {
        r.AddXY(r, b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_XYZ_AddXY);

void BM_XYZ_Add(benchmark::State& state) {
    sec::XYZ r = doubled_g(3);
    const sec::XYZ b = doubled_g(5);
    for (auto _ : state) {
        r.Add(r, b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_XYZ_Add);

// OpenSSL's counterparts on the same curve: 8G as the running point, 32G as
// the addend, both Jacobian (each made by a doubling) or the addend affine.
struct OpenSsl {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* r = nullptr;
    EC_POINT* b = nullptr;

    explicit OpenSsl(bool affine_addend) {
        if (group == nullptr || ctx == nullptr) std::abort();
        r = doubled(4);
        b = doubled(16);
        if (affine_addend && EC_POINT_make_affine(group, b, ctx) != 1) std::abort();
    }
    // 2 * k * G, left in Jacobian form by the doubling.
    EC_POINT* doubled(unsigned long k) {
        BIGNUM* bk = BN_new();
        EC_POINT* p = EC_POINT_new(group);
        if (bk == nullptr || p == nullptr || BN_set_word(bk, k) != 1 ||
            EC_POINT_mul(group, p, bk, nullptr, nullptr, ctx) != 1 ||
            EC_POINT_dbl(group, p, p, ctx) != 1) {
            std::abort();
        }
        BN_free(bk);
        return p;
    }
    ~OpenSsl() {
        EC_POINT_free(b);
        EC_POINT_free(r);
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    OpenSsl(const OpenSsl&) = delete;
    OpenSsl& operator=(const OpenSsl&) = delete;
};

void BM_OpenSSL_Double(benchmark::State& state) {
    OpenSsl o(false);
    for (auto _ : state) {
        if (EC_POINT_dbl(o.group, o.r, o.r, o.ctx) != 1) state.SkipWithError("EC_POINT_dbl");
    }
}
BENCHMARK(BM_OpenSSL_Double);

void BM_OpenSSL_AddAffine(benchmark::State& state) {
    OpenSsl o(true);
    for (auto _ : state) {
        if (EC_POINT_add(o.group, o.r, o.r, o.b, o.ctx) != 1) state.SkipWithError("EC_POINT_add");
    }
}
BENCHMARK(BM_OpenSSL_AddAffine);

void BM_OpenSSL_Add(benchmark::State& state) {
    OpenSsl o(false);
    for (auto _ : state) {
        if (EC_POINT_add(o.group, o.r, o.r, o.b, o.ctx) != 1) state.SkipWithError("EC_POINT_add");
    }
}
BENCHMARK(BM_OpenSSL_Add);

}  // namespace
