// The script interpreter on any spend. Input: flags (4 bytes), amount (8),
// the kind of output (1: 0 the script as given, 1 P2WSH of the witness's
// last item, 2 a one-leaf Taproot tree of the second-to-last item with the
// last one made its control block, 3 P2SH of the script with its push added
// to the scriptSig), witness items (a count byte, then each with a 2-byte
// length), the scriptSig (2-byte length), the output script (the rest).
// Laws: every answer is one case of ScriptError, the same on a second run;
// a spend valid under a flag set stays valid with any one flag taken away
// (the flags only add rules); inputs of the limits' size run within the
// fuzzer's time limit.

#include <vector>

#include "fuzz/fuzz_util.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/sha256.h"

using namespace velqor;
using namespace velqor::btc;

namespace {

std::span<const std::uint8_t> Sized(fuzz::Reader& r) {
    const std::size_t n = r.Byte() | (std::size_t{r.Byte()} << 8);
    return r.Take(n % 1200);
}

std::uint64_t LE(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < b.size(); ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
}

// A flag set the interpreter is defined for: WITNESS only with P2SH,
// CLEANSTACK only with both.
std::uint32_t Consistent(std::uint32_t flags) {
    flags &= kAllScriptFlags;
    if ((flags & SCRIPT_VERIFY_P2SH) == 0) flags &= ~SCRIPT_VERIFY_WITNESS;
    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) flags &= ~SCRIPT_VERIFY_CLEANSTACK;
    return flags;
}

ScriptError Run(const Transaction& tx, const std::vector<TxOut>& spent, std::uint32_t flags) {
    const ScriptError e = VerifyInput(tx, 0, spent, flags);
    FUZZ_CHECK(!DescribeScriptError(e).name.empty());
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader r(data, size);
    const std::uint32_t flags = Consistent(static_cast<std::uint32_t>(LE(r.Take(4))));
    const std::uint64_t amount = LE(r.Take(8));
    const std::uint8_t kind = r.Byte() % 4;
    Witness witness;
    const std::size_t items = r.Byte() % 8;
    for (std::size_t i = 0; i < items; ++i) {
        const auto item = Sized(r);
        witness.emplace_back(item.begin(), item.end());
    }
    const auto sig = Sized(r);
    Bytes script_sig(sig.begin(), sig.end());
    const auto rest = r.Rest();
    Bytes script_pubkey(rest.begin(), rest.end());

    if (kind == 1 && !witness.empty()) {
        const auto h = platform::Sha256::Digest(witness.back());
        script_pubkey = {OP_0, 32};
        script_pubkey.insert(script_pubkey.end(), h.begin(), h.end());
    } else if (kind == 2 && witness.size() >= 2) {
        static const Bytes internal = [] {
            Bytes g(32);
            const std::uint8_t gx[32] = {0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac,
                                         0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
                                         0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9,
                                         0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
            std::copy(std::begin(gx), std::end(gx), g.begin());
            return g;
        }();
        const Bytes& script = witness[witness.size() - 2];
        const auto q = TaprootTweakPublicKey(internal, TapLeafHash(kTapscriptLeafVersion, script));
        FUZZ_CHECK(q);
        Bytes control{static_cast<std::uint8_t>(kTapscriptLeafVersion | (q->odd_y ? 1 : 0))};
        control.insert(control.end(), internal.begin(), internal.end());
        witness.back() = control;
        script_pubkey = {OP_1, 32};
        script_pubkey.insert(script_pubkey.end(), q->key.begin(), q->key.end());
    } else if (kind == 3) {
        const Bytes push = PushOf(script_pubkey);
        script_sig.insert(script_sig.end(), push.begin(), push.end());
        Bytes hash(20);
        RimpHash(script_pubkey, hash);
        script_pubkey = {OP_HASH160, 20};
        script_pubkey.insert(script_pubkey.end(), hash.begin(), hash.end());
        script_pubkey.push_back(OP_EQUAL);
    }

    Transaction tx;
    tx.version = 2;
    TxIn& in = tx.inputs.emplace_back();
    in.script_sig = script_sig;
    in.witness = witness;
    in.sequence = static_cast<std::uint32_t>(amount >> 32);
    tx.lock_time = static_cast<std::uint32_t>(amount);
    tx.outputs.push_back({amount, {}});
    const std::vector<TxOut> spent = {{amount, script_pubkey}};

    const ScriptError first = Run(tx, spent, flags);
    FUZZ_CHECK(Run(tx, spent, flags) == first);
    if (first == ScriptError::OK) {
        for (std::uint32_t bit = 1; bit <= kAllScriptFlags; bit <<= 1) {
            if ((flags & bit) == 0) continue;
            FUZZ_CHECK(Run(tx, spent, Consistent(flags & ~bit)) == ScriptError::OK);
        }
    }
    return 0;
}
