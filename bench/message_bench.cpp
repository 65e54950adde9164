// The operations users call, for bench/compare.sh to set beside bitcoinjs-message
// and Electrum (bench/peers/): SignMessage (WIF and text in, Base64 out) and
// VerifySignature (text, Base64 and address in), for compressed P2PKH keys;
// the same pair for uncompressed keys under Uncompressed/, for our own figures.
// The message layer, SignMessageAs and VerifyMessage, for every (type, format)
// pair it signs, under MessageAs/ (our own figures, compared before and after a
// change), and a 2-of-3 P2WSH multisig signed and verified on the interpreter.
// Every side uses the same 16 keys, SHA-256 of "velqor bench key <i>", and the
// message in VELQOR_BENCH_MESSAGE (a fixed text when it is unset).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "velqor/btc/hash.h"
#include "velqor/btc/wallet.h"
#include "velqor/velqor.h"

namespace {

// Prepares signed fixtures from fixed keys, then times one signing or verification per iteration
// while cycling through them. The basic signers are built once and shared, and the compressed set
// also supplies the keys for the address-type pairs and the multisigs. Those two fixture kinds are
// rebuilt on every call of a benchmark function, before its timed loop starts. Signing and
// verifying read the same cached message, so a stored signature matches the text it is checked
// against. Fixed benchmarks register through macros, and the pair table registers through a static
// initialiser.
constexpr int kKeys = 16;
// The version byte that leads a mainnet private key in WIF.
constexpr std::uint8_t kMainnetSecret = 0x80;

struct Signer {
    std::string wif, address, signature;
};

// The environment is read on the first call only, and later calls return the same string. A
// variable that is set but empty gives an empty message, because only a null result selects the
// fixed text.
const std::string& Message() {
    static const std::string text = [] {
        const char* env = std::getenv("VELQOR_BENCH_MESSAGE");
        return std::string(env != nullptr ? env
                                          : "The same text for every signer in the benchmark.");
    }();
    return text;
}

// Keys depend on the index alone, so every run signs with the same ones. The compression choice
// goes into the key object, from which both the WIF and the address are taken.
std::vector<Signer> MakeSigners(bool compressed) {
    std::vector<Signer> v;
    for (int i = 0; i < kKeys; ++i) {
        const std::string seed = "velqor bench key " + std::to_string(i);
        // Pointer and length cover the characters without the terminating null: 18 bytes for key
        // 0, 19 for key 15.
        const auto secret =
            velqor::btc::Sha2Sum({reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()});
        velqor::btc::PrivateAddr key =
            velqor::btc::NewPrivateAddr(secret, kMainnetSecret, compressed);
        // The signature starts empty because signing needs the WIF stored in this same object.
        Signer s{key.String(), key.BtcAddr.String(), ""};
        auto sig = velqor::SignMessage(Message(), s.wif);
        if (!sig) throw std::runtime_error(sig.error().message());
        s.signature = *sig;
        v.push_back(std::move(s));
    }
    return v;
}

// Both sets are built on the first call whichever one is asked for, so that call makes 32
// signatures. The returned reference stays valid until the program exits.
const std::vector<Signer>& Signers(bool compressed = true) {
    static const std::vector<Signer> with_compressed = MakeSigners(true);
    static const std::vector<Signer> with_uncompressed = MakeSigners(false);
    return compressed ? with_compressed : with_uncompressed;
}

void Velqor_SignMessage(benchmark::State& state, bool compressed) {
    // Fetched ahead of the loop, so that building the signers is not timed.
    const std::vector<Signer>& s = Signers(compressed);
    int i = 0;
    for (auto _ : state) {
        auto sig = velqor::SignMessage(Message(), s[static_cast<std::size_t>(i)].wif);
        if (!sig) state.SkipWithError(sig.error().message().c_str());
        benchmark::DoNotOptimize(sig);
        // Wraps from 15 back to 0, so successive iterations use different keys.
        i = (i + 1) % kKeys;
    }
}
BENCHMARK_CAPTURE(Velqor_SignMessage, compressed, true)->Name("Message/SignMessage/velqor");
BENCHMARK_CAPTURE(Velqor_SignMessage, uncompressed, false)->Name("Uncompressed/SignMessage/velqor");

void Velqor_VerifySignature(benchmark::State& state, bool compressed) {
    const std::vector<Signer>& s = Signers(compressed);
    int i = 0;
    for (auto _ : state) {
        const Signer& x = s[static_cast<std::size_t>(i)];
        // Uses the signature stored by MakeSigners, so no signing is timed here.
        auto ok = velqor::VerifySignature(Message(), x.signature, x.address);
        if (!ok) state.SkipWithError(ok.error().message().c_str());
        i = (i + 1) % kKeys;
    }
}
BENCHMARK_CAPTURE(Velqor_VerifySignature, compressed, true)->Name("Message/VerifySignature/velqor");
BENCHMARK_CAPTURE(Velqor_VerifySignature, uncompressed, false)
    ->Name("Uncompressed/VerifySignature/velqor");

// The pairs SignMessageAs signs, with the signatures it made for each key.
struct Pair {
    velqor::AddressType type;
    velqor::SignatureFormat format;
    // Ends the names of both benchmarks registered for this pair.
    const char* name;
};
// Nine rows, each giving one signing and one verifying benchmark, 18 in all. A row that
// SignMessageAs refuses makes MakePairSigners throw when its benchmark runs, not at registration.
constexpr Pair kPairs[] = {
    {velqor::AddressType::P2PKH, velqor::SignatureFormat::Compact, "P2PKH/Compact"},
    {velqor::AddressType::P2PKH, velqor::SignatureFormat::Bip322Full, "P2PKH/Full"},
    {velqor::AddressType::P2SH_P2WPKH, velqor::SignatureFormat::Compact, "P2SH_P2WPKH/Compact"},
    {velqor::AddressType::P2SH_P2WPKH, velqor::SignatureFormat::Bip322Full, "P2SH_P2WPKH/Full"},
    {velqor::AddressType::P2WPKH, velqor::SignatureFormat::Compact, "P2WPKH/Compact"},
    {velqor::AddressType::P2WPKH, velqor::SignatureFormat::Bip322Simple, "P2WPKH/Simple"},
    {velqor::AddressType::P2WPKH, velqor::SignatureFormat::Bip322Full, "P2WPKH/Full"},
    {velqor::AddressType::P2TR, velqor::SignatureFormat::Bip322Simple, "P2TR/Simple"},
    {velqor::AddressType::P2TR, velqor::SignatureFormat::Bip322Full, "P2TR/Full"},
};

// The address is the one for the pair's type, so it can differ from the Signer's address for the
// same WIF.
struct PairSigner {
    std::string wif, address, signature;
};

std::vector<PairSigner> MakePairSigners(const Pair& p) {
    std::vector<PairSigner> v;
    for (const Signer& s : Signers()) {
        auto address = velqor::AddressOf(s.wif, p.type);
        auto sig = velqor::SignMessageAs(Message(), s.wif, p.type, p.format);
        if (!address || !sig) throw std::runtime_error("cannot sign for the message benchmark");
        v.push_back({s.wif, *address, *sig});
    }
    return v;
}

void Velqor_SignMessageAs(benchmark::State& state, Pair p) {
    // A local copy made on each call, and the library may call this function several times while
    // settling the iteration count. The cost stays outside the timed loop.
    const std::vector<PairSigner> s = MakePairSigners(p);
    int i = 0;
    for (auto _ : state) {
        auto sig =
            velqor::SignMessageAs(Message(), s[static_cast<std::size_t>(i)].wif, p.type, p.format);
        if (!sig) state.SkipWithError(sig.error().message().c_str());
        benchmark::DoNotOptimize(sig);
        i = (i + 1) % kKeys;
    }
}

void Velqor_VerifyMessage(benchmark::State& state, Pair p) {
    const std::vector<PairSigner> s = MakePairSigners(p);
    int i = 0;
    for (auto _ : state) {
        const PairSigner& x = s[static_cast<std::size_t>(i)];
        // Neither type nor format is passed, so the verifier has only the address and signature to
        // go by.
        auto ok = velqor::VerifyMessage(Message(), x.signature, x.address);
        if (!ok) state.SkipWithError(ok.error().message().c_str());
        benchmark::DoNotOptimize(ok);
        i = (i + 1) % kKeys;
    }
}

// A 2-of-3 P2WSH multisig of three of the keys, signed in full by two of them
// (the second and third, so CHECKMULTISIG checks two signatures): the
// interpreter's path through VerifyMessage, and SignMessageAsScript.
struct MultisigSigner {
    // The two signing keys only; the third key appears just as a public key in the script.
    std::vector<std::string> wifs;
    std::vector<std::uint8_t> script;
    std::string address, signature;
};

std::vector<MultisigSigner> MakeMultisigSigners() {
    std::vector<MultisigSigner> v;
    const std::vector<Signer>& all = Signers();
    for (int i = 0; i < kKeys; ++i) {
        MultisigSigner m;
        std::vector<velqor::Bytes> pubs;
        for (int j = 0; j < 3; ++j) {
            // The three-key window wraps: for i = 15 it takes keys 15, 0 and 1, and keys 0 and 1
            // sign.
            const std::string& wif = all[static_cast<std::size_t>((i + j) % kKeys)].wif;
            auto key = velqor::btc::DecodeWifKey(wif);
            // Compressed form, matching the WIFs from Signers() and the usual requirement for keys
            // in witness scripts.
            auto pub = velqor::btc::PublicFromPrivate(key->Key, true);
            if (!pub) throw std::runtime_error("cannot derive a key for the multisig benchmark");
            pubs.push_back(*pub);
            // Skips the first key and keeps the signers in the same order as their public keys in
            // the script.
            if (j > 0) m.wifs.push_back(wif);
        }
        m.script = *velqor::MultisigScript(2, pubs, false);
        // A P2WSH address commits to a hash of the script, so the script must be complete first.
        m.address = *velqor::AddressOfScript(m.script, velqor::ScriptWrapping::P2WSH,
                                             velqor::Network::Main);
        auto sig =
            velqor::SignMessageAsScript(Message(), m.wifs, m.script, velqor::ScriptWrapping::P2WSH,
                                        velqor::SignatureFormat::Bip322Full);
        if (!sig) throw std::runtime_error("cannot sign for the multisig benchmark");
        m.signature = *sig;
        v.push_back(std::move(m));
    }
    return v;
}

void Velqor_VerifyMessageMultisig(benchmark::State& state) {
    const std::vector<MultisigSigner> s = MakeMultisigSigners();
    int i = 0;
    for (auto _ : state) {
        const MultisigSigner& x = s[static_cast<std::size_t>(i)];
        // The script is not passed in; a P2WSH spend carries it in the witness, here inside the
        // full signature.
        auto ok = velqor::VerifyMessage(Message(), x.signature, x.address);
        if (!ok) state.SkipWithError(ok.error().message().c_str());
        benchmark::DoNotOptimize(ok);
        i = (i + 1) % kKeys;
    }
}
BENCHMARK(Velqor_VerifyMessageMultisig)->Name("MessageAs/VerifyMessage/P2WSH_2of3/Full");

void Velqor_SignMessageAsScriptMultisig(benchmark::State& state) {
    const std::vector<MultisigSigner> s = MakeMultisigSigners();
    int i = 0;
    for (auto _ : state) {
        const MultisigSigner& x = s[static_cast<std::size_t>(i)];
        auto sig =
            velqor::SignMessageAsScript(Message(), x.wifs, x.script, velqor::ScriptWrapping::P2WSH,
                                        velqor::SignatureFormat::Bip322Full);
        if (!sig) state.SkipWithError(sig.error().message().c_str());
        benchmark::DoNotOptimize(sig);
        i = (i + 1) % kKeys;
    }
}
BENCHMARK(Velqor_SignMessageAsScriptMultisig)
    ->Name("MessageAs/SignMessageAsScript/P2WSH_2of3/Full");

// Runs during static initialisation, before main, so the table's benchmarks are registered by the
// time the library runs them. No keys or signatures are made here.
const bool kRegistered = [] {
    for (const Pair& p : kPairs) {
        // The first row becomes MessageAs/SignMessageAs/P2PKH/Compact. The temporary string lives
        // only to the end of this statement, which is enough because the library keeps its own
        // copy of the name.
        benchmark::RegisterBenchmark((std::string("MessageAs/SignMessageAs/") + p.name).c_str(),
                                     Velqor_SignMessageAs, p);
        benchmark::RegisterBenchmark((std::string("MessageAs/VerifyMessage/") + p.name).c_str(),
                                     Velqor_VerifyMessage, p);
    }
    // The value only gives the constant something to hold; the registrations are the purpose.
    return true;
}();

}  // namespace
