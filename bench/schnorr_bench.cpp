// BIP-340 signing and verification beside the secp256k1 C library's Schnorr
// module doing the same work, in the same run (when the library is installed:
// VELQOR_HAVE_LIBSECP256K1):
//
//   SchnorrSign    32-byte secret key, message and aux in, 64 bytes out. Ours
//                  derives the public point and verifies the signature before
//                  returning it; the C library: secp256k1_keypair_create and
//                  secp256k1_schnorrsig_sign32 (which does not verify). The
//                  counter c_sign_only_ns is sign32 alone on a prepared keypair.
//   SchnorrVerify  32-byte x-only key, 32-byte message and signature as bytes;
//                  the C library: secp256k1_xonly_pubkey_parse (its lift_x) and
//                  secp256k1_schnorrsig_verify. c_verify_only_ns is the verify
//                  alone on a parsed key.
//   TaprootTweakPublicKey  ours alone.
//
// Both sides are timed by hand in alternating rounds and each side's fastest
// round counts (other work on a shared machine only ever adds time); the
// counters give ns/op of each and the ratio ours / C library.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "velqor/btc/taproot.h"
#include "velqor/secp256k1/schnorr.h"

#if VELQOR_HAVE_LIBSECP256K1
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#endif

namespace {

namespace ec = velqor::secp256k1;

constexpr std::size_t kInputs = 64;  // cycled, so that no branch learns one input
constexpr int kRounds = 15;
constexpr int kOpsPerRound = 64;

using B32 = std::array<std::uint8_t, 32>;

struct Input {
    B32 key{}, msg{}, aux{};
    ec::XOnlyKey pub{};
    ec::SchnorrSignature sig{};
};

std::vector<Input> Inputs() {
    std::mt19937_64 rng(340);
    std::vector<Input> v(kInputs);
    for (Input& x : v) {
        for (B32* b : {&x.key, &x.msg, &x.aux}) {
            for (auto& byte : *b) byte = static_cast<std::uint8_t>(rng());
        }
        x.key[0] &= 0x7F;  // below the group order
        x.key[31] |= 1;    // and not zero
        const auto pub = ec::XOnlyPublicKey(x.key);
        const auto sig = ec::SchnorrSign(x.msg, x.key, x.aux);
        if (!pub || !sig) throw std::runtime_error("SchnorrSign");
        x.pub = *pub;
        x.sig = *sig;
    }
    return v;
}

template <typename F>
double NsPerOp(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOpsPerRound; ++i) f(static_cast<std::size_t>(i) % kInputs);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kOpsPerRound;
}

// The fastest of kRounds rounds of each side, the sides alternating.
template <typename Ours, typename Theirs>
std::array<double, 2> Compare(Ours&& ours, Theirs&& theirs) {
    std::array<double, 2> best{1e300, 1e300};
    for (int round = 0; round < kRounds; ++round) {
        best[0] = std::min(best[0], NsPerOp(ours));
        best[1] = std::min(best[1], NsPerOp(theirs));
    }
    return best;
}

template <typename F>
double Fastest(F&& f) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) best = std::min(best, NsPerOp(f));
    return best;
}

template <typename F>
void Loop(benchmark::State& state, F&& f) {
    std::size_t i = 0;
    for (auto _ : state) f(i++ % kInputs);
}

#if VELQOR_HAVE_LIBSECP256K1
struct CLibrary {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    CLibrary() {
        if (ctx == nullptr) throw std::runtime_error("secp256k1_context_create");
    }
    ~CLibrary() { secp256k1_context_destroy(ctx); }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;
};

void Report(benchmark::State& state, const std::array<double, 2>& t) {
    state.counters["velqor_ns"] = t[0];
    state.counters["c_ns"] = t[1];
    state.counters["ratio"] = t[0] / t[1];
}
#endif

void BM_SchnorrSign(benchmark::State& state) {
    const std::vector<Input> in = Inputs();
    const auto ours = [&](std::size_t i) {
        auto sig = ec::SchnorrSign(in[i].msg, in[i].key, in[i].aux);
        benchmark::DoNotOptimize(sig);
    };
    Loop(state, ours);
#if VELQOR_HAVE_LIBSECP256K1
    CLibrary c;
    unsigned char sig[64];
    const auto theirs = [&](std::size_t i) {
        secp256k1_keypair kp;
        if (secp256k1_keypair_create(c.ctx, &kp, in[i].key.data()) != 1 ||
            secp256k1_schnorrsig_sign32(c.ctx, sig, in[i].msg.data(), &kp, in[i].aux.data()) != 1) {
            throw std::runtime_error("C library signing failed");
        }
        benchmark::DoNotOptimize(sig);
    };
    // Both sides make the same signatures: BIP-340 fixes every byte.
    theirs(0);
    if (!std::equal(sig, sig + 64, in[0].sig.begin())) {
        throw std::runtime_error("the C library signs otherwise");
    }
    Report(state, Compare(ours, theirs));

    std::vector<secp256k1_keypair> kps(kInputs);
    for (std::size_t i = 0; i < kInputs; ++i) {
        if (secp256k1_keypair_create(c.ctx, &kps[i], in[i].key.data()) != 1) {
            throw std::runtime_error("secp256k1_keypair_create");
        }
    }
    const auto sign_only = [&](std::size_t i) {
        benchmark::DoNotOptimize(
            secp256k1_schnorrsig_sign32(c.ctx, sig, in[i].msg.data(), &kps[i], in[i].aux.data()));
        benchmark::ClobberMemory();
    };
    state.counters["c_sign_only_ns"] = Compare(ours, sign_only)[1];
#else
    state.counters["velqor_ns"] = Fastest(ours);
#endif
}
BENCHMARK(BM_SchnorrSign);

void BM_SchnorrVerify(benchmark::State& state) {
    const std::vector<Input> in = Inputs();
    int valid = 0;
    const auto ours = [&](std::size_t i) {
        valid += ec::SchnorrVerify(in[i].pub, in[i].msg, in[i].sig) ? 1 : 0;
    };
    Loop(state, ours);
#if VELQOR_HAVE_LIBSECP256K1
    CLibrary c;
    int c_valid = 0;
    const auto theirs = [&](std::size_t i) {
        secp256k1_xonly_pubkey pk;
        c_valid +=
            secp256k1_xonly_pubkey_parse(c.ctx, &pk, in[i].pub.data()) == 1 &&
            secp256k1_schnorrsig_verify(c.ctx, in[i].sig.data(), in[i].msg.data(), 32, &pk) == 1;
    };
    valid = 0;
    Report(state, Compare(ours, theirs));
    if (valid != kRounds * kOpsPerRound || c_valid != valid) {
        throw std::runtime_error("a signature was rejected");
    }

    std::vector<secp256k1_xonly_pubkey> pks(kInputs);
    for (std::size_t i = 0; i < kInputs; ++i) {
        if (secp256k1_xonly_pubkey_parse(c.ctx, &pks[i], in[i].pub.data()) != 1) {
            throw std::runtime_error("secp256k1_xonly_pubkey_parse");
        }
    }
    const auto verify_only = [&](std::size_t i) {
        benchmark::DoNotOptimize(
            secp256k1_schnorrsig_verify(c.ctx, in[i].sig.data(), in[i].msg.data(), 32, &pks[i]));
    };
    state.counters["c_verify_only_ns"] = Compare(ours, verify_only)[1];
#else
    state.counters["velqor_ns"] = Fastest(ours);
#endif
}
BENCHMARK(BM_SchnorrVerify);

void BM_TaprootTweakPublicKey(benchmark::State& state) {
    const std::vector<Input> in = Inputs();
    Loop(state, [&](std::size_t i) {
        auto q = velqor::btc::TaprootTweakPublicKey(in[i].pub);
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_TaprootTweakPublicKey);

}  // namespace
