// Runs one engine operation a given number of times, for instruction counts
// under callgrind (bench/count-instructions.sh). Two runs with different
// repetition counts differ only in the loop, so their difference divided by
// the difference in repetitions is the cost of one operation: start-up, input
// preparation and the tables' first touch cancel.
//
//   velqor-count <operation> <repetitions>
//
// Operations: BaseMultiply (32-byte key to 33-byte public key), Sign (nonce
// given), Verify (compressed 33-byte key, DER signature, 32-byte digest) and
// RecoverPublicKey (R, S and digest as 32 bytes each), and the message-level
// SignMessage (WIF text in, Base64 out) and VerifySignature (Base64 and
// address in), both with compressed keys, and the message layer's
// SignMessageAs:TYPE:FORMAT and VerifyMessage:TYPE:FORMAT (TYPE P2PKH,
// P2SH_P2WPKH, P2WPKH or P2TR; FORMAT Compact, Simple or Full), and
// XOnlyTweakAdd (the x of a public key tweaked by a public 32-byte value, as
// a Taproot output key is) and XOnlyTweakAddCheck (the check of that key and
// its parity, as a Taproot script path makes it), SchnorrVerify (x-only key,
// 32-byte digest, signature), and VerifyMessageP2WSH:FORMAT (FORMAT Simple or
// Full: a 2-of-3 P2WSH multisig signed by its second and third keys, so the
// interpreter checks two signatures). Inputs are a fixed set of
// pseudo-random keys, cycled, so both runs see the same values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/btc/wallet.h"
#include "velqor/bytes.h"
#include "velqor/secp256k1/ec.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/schnorr.h"
#include "velqor/secp256k1/sig.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/velqor.h"

namespace {

namespace ec = velqor::secp256k1;

constexpr std::size_t kInputs = 64;
constexpr std::string_view kMessage = "This is an example of a signed message.";

using B32 = std::array<std::uint8_t, 32>;

struct Input {
    B32 key{};
    B32 digest{};
    B32 nonce{};
    ec::Number key_n, digest_n, nonce_n;
    std::array<std::uint8_t, 33> pub{};
    velqor::Bytes der;
    B32 r{}, s{};
    int recid = 0;
    std::string wif, address, signature;
};

B32 Random(std::mt19937_64& rng) {
    B32 b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] &= 0x7F;  // below the group order
    b[31] |= 1;    // and not zero
    return b;
}

std::vector<Input> MakeInputs() {
    std::mt19937_64 rng(20240601);
    std::vector<Input> in(kInputs);
    for (Input& x : in) {
        x.key = Random(rng);
        x.digest = Random(rng);
        x.nonce = Random(rng);
        x.key_n.SetBytes(x.key);
        x.digest_n.SetBytes(x.digest);
        x.nonce_n.SetBytes(x.nonce);
        if (!ec::BaseMultiply(x.key, x.pub)) std::abort();
        ec::Signature sig;
        if (sig.Sign(x.key_n, x.digest_n, x.nonce_n, &x.recid) != 1) std::abort();
        x.der = sig.Bytes();
        const velqor::Bytes r = sig.R.get_bin(32), s = sig.S.get_bin(32);
        std::copy(r.begin(), r.end(), x.r.begin());
        std::copy(s.begin(), s.end(), x.s.begin());
        velqor::btc::PrivateAddr pa = velqor::btc::NewPrivateAddr(x.key, 128, true);
        x.wif = pa.String();
        x.address = pa.BtcAddr.String();
        velqor::Result<std::string> text = velqor::SignMessage(kMessage, x.wif);
        if (!text) std::abort();
        x.signature = *text;
    }
    return in;
}

// The (type, format) an operation name such as "VerifyMessage:P2WPKH:Simple" names.
bool MessagePair(std::string_view op, std::string_view head, velqor::AddressType& type,
                 velqor::SignatureFormat& format) {
    if (!op.starts_with(head)) return false;
    const std::string_view rest = op.substr(head.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view t = rest.substr(0, colon);
    const std::string_view f = rest.substr(colon + 1);
    using velqor::AddressType;
    using velqor::SignatureFormat;
    if (t == "P2PKH")
        type = AddressType::P2PKH;
    else if (t == "P2SH_P2WPKH")
        type = AddressType::P2SH_P2WPKH;
    else if (t == "P2WPKH")
        type = AddressType::P2WPKH;
    else if (t == "P2TR")
        type = AddressType::P2TR;
    else
        return false;
    if (f == "Compact")
        format = SignatureFormat::Compact;
    else if (f == "Simple")
        format = SignatureFormat::Bip322Simple;
    else if (f == "Full")
        format = SignatureFormat::Bip322Full;
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velqor-count "
                     "BaseMultiply|Sign|Verify|RecoverPublicKey|XOnlyTweakAdd|XOnlyTweakAddCheck|"
                     "SchnorrVerify|SignMessage|"
                     "VerifySignature "
                     "repetitions\n";
        return 2;
    }
    const std::string_view op = argv[1];
    const long reps = std::strtol(argv[2], nullptr, 10);
    if (reps < 0) return 2;

    const std::vector<Input> in = MakeInputs();
    // Every result is checked, so that a broken build cannot count as a fast one.
    long good = 0;
    velqor::AddressType type{};
    velqor::SignatureFormat format{};
    if (op == "BaseMultiply") {
        std::array<std::uint8_t, 33> out{};
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            good += ec::BaseMultiply(x.key, out) && out == x.pub;
        }
    } else if (op == "Sign") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            ec::Signature sig;
            int recid = 0;
            good += sig.Sign(x.key_n, x.digest_n, x.nonce_n, &recid) == 1 && recid == x.recid;
        }
    } else if (op == "Verify") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            good += ec::Verify(x.pub, x.der, x.digest);
        }
    } else if (op == "RecoverPublicKey") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            ec::XY q;
            const bool ok = ec::RecoverPublicKey(x.r, x.s, x.digest, x.recid, q);
            // The key is compared on the first lap over the inputs only: every
            // run makes that lap, so the encoding's cost cancels too.
            good += ok && (i >= static_cast<long>(kInputs) ||
                           q.Bytes(true) == velqor::Bytes(x.pub.begin(), x.pub.end()));
        }
    } else if (op == "XOnlyTweakAdd") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            const std::span<const std::uint8_t> xonly(x.pub.data() + 1, 32);
            good += ec::XOnlyTweakAdd(xonly, x.digest).has_value();
        }
    } else if (op == "XOnlyTweakAddCheck") {
        // The check of the key XOnlyTweakAdd gives, as a Taproot script path
        // checks its output key.
        std::vector<ec::TweakedKey> outputs;
        for (const Input& x : in) {
            const auto q =
                ec::XOnlyTweakAdd(std::span<const std::uint8_t>(x.pub.data() + 1, 32), x.digest);
            if (!q) std::abort();
            outputs.push_back(*q);
        }
        for (long i = 0; i < reps; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) % kInputs;
            const std::span<const std::uint8_t> xonly(in[k].pub.data() + 1, 32);
            good += ec::XOnlyTweakAddCheck(xonly, in[k].digest, outputs[k].key, outputs[k].odd_y);
        }
    } else if (op == "SchnorrVerify") {
        std::vector<ec::SchnorrSignature> sigs;
        for (const Input& x : in) {
            const auto sig = ec::SchnorrSign(x.digest, x.key, x.nonce);
            if (!sig) std::abort();
            sigs.push_back(*sig);
        }
        for (long i = 0; i < reps; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) % kInputs;
            const std::span<const std::uint8_t> xonly(in[k].pub.data() + 1, 32);
            good += ec::SchnorrVerify(xonly, in[k].digest, sigs[k]);
        }
    } else if (op == "SignMessage") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            good += velqor::SignMessage(kMessage, x.wif).has_value();
        }
    } else if (op == "VerifySignature") {
        for (long i = 0; i < reps; ++i) {
            const Input& x = in[static_cast<std::size_t>(i) % kInputs];
            good += velqor::VerifySignature(kMessage, x.signature, x.address).has_value();
        }
    } else if (MessagePair(op, "SignMessageAs:", type, format) ||
               MessagePair(op, "VerifyMessage:", type, format)) {
        const bool sign = op.starts_with("SignMessageAs:");
        std::vector<std::string> addresses, signatures;
        for (const Input& x : in) {
            velqor::Result<std::string> a = velqor::AddressOf(x.wif, type);
            velqor::Result<std::string> s = velqor::SignMessageAs(kMessage, x.wif, type, format);
            if (!a || !s) std::abort();
            addresses.push_back(*a);
            signatures.push_back(*s);
        }
        for (long i = 0; i < reps; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) % kInputs;
            good += sign ? velqor::SignMessageAs(kMessage, in[k].wif, type, format).has_value()
                         : velqor::VerifyMessage(kMessage, signatures[k], addresses[k]).has_value();
        }
    } else if (op == "VerifyMessageP2WSH:Simple" || op == "VerifyMessageP2WSH:Full") {
        format = op.ends_with(":Full") ? velqor::SignatureFormat::Bip322Full
                                       : velqor::SignatureFormat::Bip322Simple;
        std::vector<std::string> addresses, signatures;
        for (std::size_t k = 0; k < kInputs; ++k) {
            std::vector<velqor::Bytes> pubs;
            std::vector<std::string> wifs;
            for (std::size_t j = 0; j < 3; ++j) {
                const Input& x = in[(k + j) % kInputs];
                pubs.emplace_back(x.pub.begin(), x.pub.end());
                if (j > 0) wifs.push_back(x.wif);
            }
            velqor::Result<velqor::Bytes> script = velqor::MultisigScript(2, pubs, false);
            if (!script) std::abort();
            velqor::Result<std::string> a = velqor::AddressOfScript(
                *script, velqor::ScriptWrapping::P2WSH, velqor::Network::Main);
            velqor::Result<std::string> s = velqor::SignMessageAsScript(
                kMessage, wifs, *script, velqor::ScriptWrapping::P2WSH, format);
            if (!a || !s) std::abort();
            addresses.push_back(*a);
            signatures.push_back(*s);
        }
        for (long i = 0; i < reps; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) % kInputs;
            good += velqor::VerifyMessage(kMessage, signatures[k], addresses[k]).has_value();
        }
    } else {
        std::cerr << "unknown operation: " << op << "\n";
        return 2;
    }
    std::cout << op << ": " << good << " of " << reps << " correct\n";
    return good == reps ? 0 : 1;
}
