// The two multiplications: BaseMultiply (32-byte key to 33-byte public key) beside
// OpenSSL's EC_POINT_mul with a compressed EC_POINT_point2oct, and the double
// multiplication XYZ::ECmult that dominates verification and recovery.
//
// Each velqor benchmark also times OpenSSL doing the same work in the same run
// and reports ns/op of both and their ratio (velqor / OpenSSL) as counters.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace {

namespace ec = velqor::secp256k1;

constexpr std::size_t kInputs = 64;  // cycled, so that no branch learns one input
constexpr int kOpenSslOps = 200;

using Key = std::array<std::uint8_t, 32>;

std::vector<Key> RandomKeys(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Key> keys(kInputs);
    for (Key& k : keys) {
        for (auto& b : k) b = static_cast<std::uint8_t>(rng());
        k[0] &= 0x7F;  // below the group order
    }
    return keys;
}

template <typename F>
double NsPerOp(int ops, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ops; ++i) f(static_cast<std::size_t>(i) % kInputs);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / ops;
}

// The velqor loop is timed by hand as well, so that the ratio compares like with like.
template <typename F>
double TimedLoop(benchmark::State& state, F&& f) {
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f(i++ % kInputs);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(state.iterations());
}

void Report(benchmark::State& state, double ours, double openssl) {
    state.counters["velqor_ns"] = ours;
    state.counters["openssl_ns"] = openssl;
    state.counters["ratio"] = ours / openssl;
}

struct OpenSsl {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* point = EC_POINT_new(group);
    ~OpenSsl() {
        EC_POINT_free(point);
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
};

BIGNUM* ToBn(const Key& k) {
    return BN_bin2bn(k.data(), static_cast<int>(k.size()), nullptr);
}

void BM_BaseMultiply(benchmark::State& state) {
    const std::vector<Key> keys = RandomKeys(1);
    std::array<std::uint8_t, 33> out{};
    const double ours = TimedLoop(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(ec::BaseMultiply(keys[i], out));
        benchmark::ClobberMemory();
    });

    OpenSsl o;
    std::vector<BIGNUM*> bns;
    for (const Key& k : keys) bns.push_back(ToBn(k));
    const double openssl = NsPerOp(kOpenSslOps, [&](std::size_t i) {
        EC_POINT_mul(o.group, o.point, bns[i], nullptr, nullptr, o.ctx);
        EC_POINT_point2oct(o.group, o.point, POINT_CONVERSION_COMPRESSED, out.data(), out.size(),
                           o.ctx);
        benchmark::ClobberMemory();
    });
    for (BIGNUM* b : bns) BN_free(b);
    Report(state, ours, openssl);
}
BENCHMARK(BM_BaseMultiply);

void BM_ECmult(benchmark::State& state) {
    const std::vector<Key> ks = RandomKeys(2), nas = RandomKeys(3), ngs = RandomKeys(4);
    std::vector<ec::XYZ> points(kInputs);
    std::vector<ec::Number> na(kInputs), ng(kInputs);
    for (std::size_t i = 0; i < kInputs; ++i) {
        ec::Number k;
        k.SetBytes(ks[i]);
        ec::XYZ p;
        ec::ECmultGen(p, k);
        ec::XY a;
        a.SetXYZ(p);
        points[i].SetXY(a);
        na[i].SetBytes(nas[i]);
        ng[i].SetBytes(ngs[i]);
    }
    ec::XYZ r;
    const double ours = TimedLoop(state, [&](std::size_t i) {
        points[i].ECmult(r, na[i], ng[i]);
        benchmark::DoNotOptimize(r);
    });

    // OpenSSL's counterpart: na * A + ng * G in one EC_POINT_mul.
    OpenSsl o;
    std::vector<EC_POINT*> as;
    std::vector<BIGNUM*> bna, bng;
    for (std::size_t i = 0; i < kInputs; ++i) {
        BIGNUM* k = ToBn(ks[i]);
        as.push_back(EC_POINT_new(o.group));
        EC_POINT_mul(o.group, as.back(), k, nullptr, nullptr, o.ctx);
        BN_free(k);
        bna.push_back(ToBn(nas[i]));
        bng.push_back(ToBn(ngs[i]));
    }
    const double openssl = NsPerOp(kOpenSslOps, [&](std::size_t i) {
        EC_POINT_mul(o.group, o.point, bng[i], as[i], bna[i], o.ctx);
        benchmark::ClobberMemory();
    });
    for (std::size_t i = 0; i < kInputs; ++i) {
        EC_POINT_free(as[i]);
        BN_free(bna[i]);
        BN_free(bng[i]);
    }
    Report(state, ours, openssl);
}
BENCHMARK(BM_ECmult);

}  // namespace
