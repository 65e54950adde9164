// Field arithmetic, the innermost code of every point operation. Each loop
// feeds its result back as the next operand, so the figures are latencies.
// OpenSSL's Montgomery multiplication and modular inverse on the same prime
// run beside them for scale.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>

#include "velqor/secp256k1/field.h"
#include "velqor/secp256k1/field_kernels.h"

namespace {

using velqor::secp256k1::Field;

constexpr std::array<std::uint8_t, 32> kA = {
    0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
constexpr std::array<std::uint8_t, 32> kB = {
    0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11, 0x08, 0xA8,
    0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};
constexpr std::array<std::uint8_t, 32> kP = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};

Field Load(const std::array<std::uint8_t, 32>& bytes) {
    Field f;
    f.SetB32(bytes);
    return f;
}

void BM_FieldMul(benchmark::State& state) {
    Field a = Load(kA);
    const Field b = Load(kB);
    for (auto _ : state) {
        a.Mul(a, b);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FieldMul);

void BM_FieldSqr(benchmark::State& state) {
    Field a = Load(kA);
    for (auto _ : state) {
        a.Sqr(a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FieldSqr);

// Two products at once, each result feeding the next pass: the latency of
// the pair kernel, to set beside twice that of Mul.
void BM_FieldMulPair(benchmark::State& state) {
    Field a = Load(kA), c = Load(kB);
    const Field b = Load(kB), d = Load(kA);
    for (auto _ : state) {
        velqor::secp256k1::MulPair(a, a, b, c, c, d);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_FieldMulPair);

// Each kernel on its own, latency as above: the portable kernel beside the
// AVX2 one (where the CPU has it).
template <velqor::secp256k1::field_detail::MulKernel kMul>
void BM_FieldMulKernel(benchmark::State& state) {
    Field a = Load(kA);
    const Field b = Load(kB);
    for (auto _ : state) {
        kMul(a, a, b);
        benchmark::DoNotOptimize(a);
    }
}

template <velqor::secp256k1::field_detail::SqrKernel kSqr>
void BM_FieldSqrKernel(benchmark::State& state) {
    Field a = Load(kA);
    for (auto _ : state) {
        kSqr(a, a);
        benchmark::DoNotOptimize(a);
    }
}

BENCHMARK(BM_FieldMulKernel<velqor::secp256k1::field_detail::MulPortable>)
    ->Name("BM_FieldMulPortable");
BENCHMARK(BM_FieldSqrKernel<velqor::secp256k1::field_detail::SqrPortable>)
    ->Name("BM_FieldSqrPortable");
#if VELQOR_FIELD_AVX2
BENCHMARK(BM_FieldMulKernel<velqor::secp256k1::field_detail::MulAvx2>)->Name("BM_FieldMulAvx2");
BENCHMARK(BM_FieldSqrKernel<velqor::secp256k1::field_detail::SqrAvx2>)->Name("BM_FieldSqrAvx2");
#endif
#if VELQOR_FIELD_WIDE
BENCHMARK(BM_FieldMulKernel<velqor::secp256k1::field_detail::MulWide>)->Name("BM_FieldMulWide");
BENCHMARK(BM_FieldSqrKernel<velqor::secp256k1::field_detail::SqrWide>)->Name("BM_FieldSqrWide");
#endif
#if VELQOR_FIELD_IFMA
BENCHMARK(BM_FieldMulKernel<velqor::secp256k1::field_detail::MulIfma>)->Name("BM_FieldMulIfma");
BENCHMARK(BM_FieldSqrKernel<velqor::secp256k1::field_detail::SqrIfma>)->Name("BM_FieldSqrIfma");
#endif

// Four products at once, each result an operand of the next pass (latency),
// through each kernel set's quad kernel; a set this CPU cannot run is skipped.
void BM_FieldMulQuad(benchmark::State& state) {
    const auto& set =
        velqor::secp256k1::field_detail::KernelSets()[static_cast<std::size_t>(state.range(0))];
    if (!set.usable()) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    state.SetLabel(set.name);
    Field x[4] = {Load(kA), Load(kB), Load(kA), Load(kB)};
    const velqor::secp256k1::FieldProduct p[4] = {
        {&x[0], &x[0], &x[1]}, {&x[1], &x[1], &x[2]}, {&x[2], &x[2], &x[3]}, {&x[3], &x[3], &x[0]}};
    for (auto _ : state) {
        set.mul_quad(p, 4);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_FieldMulQuad)
    ->DenseRange(0, static_cast<int>(velqor::secp256k1::field_detail::KernelSets().size()) - 1);

void BM_FieldNormalize(benchmark::State& state) {
    // All limbs at their maximum for magnitude 8: every carry and fold runs.
    Field in;
    for (int i = 0; i < 9; ++i) in.n[i] = 8 * 0x3FFFFFF;
    in.n[9] = 8 * 0x3FFFFF;
    for (auto _ : state) {
        Field f = in;
        f.Normalize();
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_FieldNormalize);

void BM_FieldSqrt(benchmark::State& state) {
    Field a = Load(kA);
    for (auto _ : state) {
        a.Sqrt(a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FieldSqrt);

void BM_FieldInvVar(benchmark::State& state) {
    Field a = Load(kA);
    for (auto _ : state) {
        a.InvVar(a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FieldInvVar);

struct OpenSslOperands {
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BIGNUM* p = BN_bin2bn(kP.data(), kP.size(), nullptr);
    BIGNUM* a = BN_bin2bn(kA.data(), kA.size(), nullptr);
    BIGNUM* b = BN_bin2bn(kB.data(), kB.size(), nullptr);

    OpenSslOperands() { BN_MONT_CTX_set(mont, p, ctx); }
    ~OpenSslOperands() {
        BN_free(b);
        BN_free(a);
        BN_free(p);
        BN_MONT_CTX_free(mont);
        BN_CTX_free(ctx);
    }
};

void BM_OpenSSL_BN_mod_mul_montgomery(benchmark::State& state) {
    OpenSslOperands o;
    for (auto _ : state) {
        BN_mod_mul_montgomery(o.a, o.a, o.b, o.mont, o.ctx);
        benchmark::DoNotOptimize(o.a);
    }
}
BENCHMARK(BM_OpenSSL_BN_mod_mul_montgomery);

void BM_OpenSSL_BN_mod_inverse(benchmark::State& state) {
    OpenSslOperands o;
    for (auto _ : state) {
        BN_mod_inverse(o.a, o.a, o.p, o.ctx);
        benchmark::DoNotOptimize(o.a);
    }
}
BENCHMARK(BM_OpenSSL_BN_mod_inverse);

}  // namespace
