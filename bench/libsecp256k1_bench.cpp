// The engine beside the secp256k1 C library doing the same work in the same run.
// Each operation is a pair of benchmarks, ours registered right before theirs,
// named Peer/<operation>/velqor and Peer/<operation>/libsecp256k1;
// bench/compare.sh runs them in rounds and prints the ratios.
//
//   BaseMultiply  32-byte key to 33-byte compressed key; C: ec_pubkey_create
//                 and ec_pubkey_serialize
//   Sign          a digest with the nonce drawn as each draws it: btc::EcdsaSign
//                 (SHA-256 over key, digest and fresh randomness); C: ecdsa_sign
//                 with its default nonce (RFC 6979)
//   Verify        from bytes (33-byte key, DER signature, digest): Verify;
//                 C: ec_pubkey_parse, ecdsa_signature_parse_der, ecdsa_verify
//   Recover       from R, S, recovery id and digest to a 33-byte key:
//                 RecoverPublicKey and GetPublicKey; C: recoverable signature
//                 parse_compact, ecdsa_recover, ec_pubkey_serialize
//   ParseKey      a 33-byte compressed key to a point (a square root, mostly):
//                 XY::ParsePubkey; C: ec_pubkey_parse
//
// Without the C library's development files only the velqor half is built.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "velqor/btc/ecdsa.h"
#include "velqor/bytes.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/sig.h"
#include "velqor/secp256k1/xy.h"

#if VELQOR_HAVE_LIBSECP256K1
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#endif

namespace {

namespace ec = velqor::secp256k1;
namespace btc = velqor::btc;

constexpr std::size_t kInputs = 64;  // cycled, so that no branch learns one input

using Bytes32 = std::array<std::uint8_t, 32>;
using Pub33 = std::array<std::uint8_t, 33>;

// Keys, digests and their signatures, made once by the engine; both sides
// work on the same bytes.
struct Input {
    Bytes32 key{}, digest{}, r{}, s{};
    Pub33 pub{};
    velqor::Bytes der;
    int recid = 0;
};

Bytes32 RandomScalar(std::mt19937_64& rng) {
    Bytes32 b{};
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] &= 0x7F;  // below the group order
    b[31] |= 1;    // and not zero
    return b;
}

void CopyTo(const velqor::Bytes& from, Bytes32& to) {
    if (from.size() != to.size()) throw std::runtime_error("scalar is not 32 bytes");
    std::copy(from.begin(), from.end(), to.begin());
}

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = [] {
        std::mt19937_64 rng(20240611);
        std::vector<Input> v(kInputs);
        for (Input& in : v) {
            in.key = RandomScalar(rng);
            in.digest = RandomScalar(rng);
            if (!ec::BaseMultiply(in.key, in.pub)) throw std::runtime_error("BaseMultiply");
            const Bytes32 nonce = RandomScalar(rng);
            ec::Number k, m, d;
            d.SetBytes(in.key);
            m.SetBytes(in.digest);
            k.SetBytes(nonce);
            ec::Signature sig;
            if (sig.Sign(d, m, k, &in.recid) != 1) throw std::runtime_error("Sign");
            in.der = sig.Bytes();
            CopyTo(sig.R.get_bin(32), in.r);
            CopyTo(sig.S.get_bin(32), in.s);
        }
        return v;
    }();
    return inputs;
}

template <typename F>
void Loop(benchmark::State& state, F&& f) {
    const std::vector<Input>& in = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        f(in[i]);
        i = (i + 1) % kInputs;
    }
}

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
}

void Velqor_BaseMultiply(benchmark::State& state) {
    Pub33 out{};
    Loop(state, [&](const Input& in) {
        if (!ec::BaseMultiply(in.key, out)) Fail(state, "BaseMultiply");
        benchmark::DoNotOptimize(out);
    });
}

void Velqor_Sign(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        auto sig = btc::EcdsaSign(in.key, in.digest);
        if (!sig) Fail(state, "EcdsaSign");
        benchmark::DoNotOptimize(sig);
    });
}

void Velqor_Verify(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        if (!ec::Verify(in.pub, in.der, in.digest)) Fail(state, "Verify");
    });
}

void Velqor_Recover(benchmark::State& state) {
    Pub33 out{};
    Loop(state, [&](const Input& in) {
        ec::XY q;
        if (!ec::RecoverPublicKey(in.r, in.s, in.digest, in.recid, q)) Fail(state, "Recover");
        q.GetPublicKey(out);
        benchmark::DoNotOptimize(out);
    });
}

void Velqor_ParseKey(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        ec::XY q;
        if (!q.ParsePubkey(in.pub)) Fail(state, "ParsePubkey");
        benchmark::DoNotOptimize(q);
    });
}

#if VELQOR_HAVE_LIBSECP256K1

// One context for the process, randomised as a signer's would be.
const secp256k1_context* Ctx() {
    static secp256k1_context* const ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        const Bytes32 seed{7};
        if (c == nullptr || secp256k1_context_randomize(c, seed.data()) != 1)
            throw std::runtime_error("secp256k1 context");
        return c;
    }();
    return ctx;
}

void C_BaseMultiply(benchmark::State& state) {
    Pub33 out{};
    Loop(state, [&](const Input& in) {
        secp256k1_pubkey pk;
        std::size_t len = out.size();
        if (secp256k1_ec_pubkey_create(Ctx(), &pk, in.key.data()) != 1 ||
            secp256k1_ec_pubkey_serialize(Ctx(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED) !=
                1)
            Fail(state, "ec_pubkey_create");
        benchmark::DoNotOptimize(out);
    });
}

void C_Sign(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        secp256k1_ecdsa_signature sig;
        if (secp256k1_ecdsa_sign(Ctx(), &sig, in.digest.data(), in.key.data(), nullptr, nullptr) !=
            1)
            Fail(state, "ecdsa_sign");
        benchmark::DoNotOptimize(sig);
    });
}

void C_Verify(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        secp256k1_pubkey pk;
        secp256k1_ecdsa_signature sig;
        if (secp256k1_ec_pubkey_parse(Ctx(), &pk, in.pub.data(), in.pub.size()) != 1 ||
            secp256k1_ecdsa_signature_parse_der(Ctx(), &sig, in.der.data(), in.der.size()) != 1 ||
            secp256k1_ecdsa_verify(Ctx(), &sig, in.digest.data(), &pk) != 1)
            Fail(state, "ecdsa_verify");
    });
}

void C_Recover(benchmark::State& state) {
    Pub33 out{};
    Loop(state, [&](const Input& in) {
        std::array<std::uint8_t, 64> rs{};
        std::copy(in.r.begin(), in.r.end(), rs.begin());
        std::copy(in.s.begin(), in.s.end(), rs.begin() + 32);
        secp256k1_ecdsa_recoverable_signature sig;
        secp256k1_pubkey pk;
        std::size_t len = out.size();
        if (secp256k1_ecdsa_recoverable_signature_parse_compact(Ctx(), &sig, rs.data(), in.recid) !=
                1 ||
            secp256k1_ecdsa_recover(Ctx(), &pk, &sig, in.digest.data()) != 1 ||
            secp256k1_ec_pubkey_serialize(Ctx(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED) !=
                1)
            Fail(state, "ecdsa_recover");
        benchmark::DoNotOptimize(out);
    });
}

void C_ParseKey(benchmark::State& state) {
    Loop(state, [&](const Input& in) {
        secp256k1_pubkey pk;
        if (secp256k1_ec_pubkey_parse(Ctx(), &pk, in.pub.data(), in.pub.size()) != 1)
            Fail(state, "ec_pubkey_parse");
        benchmark::DoNotOptimize(pk);
    });
}

#endif

// Ours right before theirs, operation by operation.
#if VELQOR_HAVE_LIBSECP256K1
#define VELQOR_PEER_PAIR(op)                             \
    BENCHMARK(Velqor_##op)->Name("Peer/" #op "/velqor"); \
    BENCHMARK(C_##op)->Name("Peer/" #op "/libsecp256k1")
#else
#define VELQOR_PEER_PAIR(op) BENCHMARK(Velqor_##op)->Name("Peer/" #op "/velqor")
#endif

VELQOR_PEER_PAIR(BaseMultiply);
VELQOR_PEER_PAIR(Sign);
VELQOR_PEER_PAIR(Verify);
VELQOR_PEER_PAIR(Recover);
VELQOR_PEER_PAIR(ParseKey);

}  // namespace
