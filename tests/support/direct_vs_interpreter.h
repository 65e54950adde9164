#pragma once

// The single-key spends the signed-message core decides on its direct path,
// signed here, changed by a stream of bytes, and judged by both the direct
// path and the interpreter: the differential test and its fuzz target share
// these.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velqor/btc/bip322.h"
#include "velqor/btc/bip322_script.h"
#include "velqor/btc/interpreter.h"
#include "velqor/btc/message.h"
#include "velqor/btc/script_sign.h"
#include "velqor/btc/wallet.h"
#include "velqor/bytes.h"

namespace velqor::test {

struct SignedSpend {
    btc::Address address;
    btc::Transaction to_spend;
    btc::Transaction to_sign;
};

inline constexpr const char* kDifferentialKey =
    "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k";

// A full signature of message for each single-key type, and for the P2WSH
// script <key> OP_CHECKSIG: P2PKH, P2SH-P2WPKH, P2WPKH, P2TR, P2WSH.
inline std::vector<SignedSpend> SignedSpends(std::string_view message) {
    const auto key = btc::DecodeWifKey(kDifferentialKey);
    std::vector<SignedSpend> out;
    const auto add = [&](btc::ScriptType type, const std::string& sig) {
        const btc::Address a = *btc::ParseAddress(*btc::AddressOfKey(*key, type));
        out.push_back({a, btc::ToSpend(AsBytes(message), a.ScriptPubKey()),
                       *btc::DecodeFull(std::string_view(sig).substr(3))});
    };
    for (const btc::ScriptType t : {btc::ScriptType::P2PKH, btc::ScriptType::P2SH_P2WPKH,
                                    btc::ScriptType::P2WPKH, btc::ScriptType::P2TR}) {
        add(t, *btc::SignAs(AsBytes(message), *key, t, btc::SignatureForm::Full, {}));
    }
    Bytes script = btc::PushOf(*btc::PublicFromPrivate(key->Key, true));
    script.push_back(0xac);  // OP_CHECKSIG
    const std::string sig =
        *btc::SignForScript(AsBytes(message), std::span(&*key, 1), script, btc::ScriptWrap::P2WSH,
                            btc::SignatureForm::Full, {});
    const btc::Address a = *btc::ParseAddress(
        *btc::AddressOfScript(script, btc::ScriptWrap::P2WSH, btc::Network::Main));
    out.push_back({a, btc::ToSpend(AsBytes(message), a.ScriptPubKey()),
                   *btc::DecodeFull(std::string_view(sig).substr(3))});
    return out;
}

// Changes to_sign's input and fields as the bytes say, a few changes at most:
// bits flipped, hash types set, items cut, dropped, added or replaced, the
// scriptSig changed, the version, lock time and sequence set.
inline void Mutate(btc::Transaction& tx, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
    btc::TxIn& in = tx.inputs[0];
    for (int changes = 0; changes < 6 && at < bytes.size(); ++changes) {
        const std::uint8_t op = next() % 10;
        // The item changed: a witness item, or with no witness the scriptSig.
        Bytes* item = &in.script_sig;
        if (!in.witness.empty() && op != 1) item = &in.witness[next() % in.witness.size()];
        switch (op) {
            case 0:
            case 1:
                if (!item->empty()) (*item)[next() % item->size()] ^= 1u << (next() % 8);
                break;
            case 2:
                if (!item->empty()) item->back() = next();
                break;
            case 3:
                if (!in.witness.empty())
                    in.witness.erase(in.witness.begin() + next() % in.witness.size());
                break;
            case 4: {
                Bytes extra(next() % 80);
                for (auto& b : extra) b = next();
                in.witness.insert(in.witness.begin() + next() % (in.witness.size() + 1), extra);
                break;
            }
            case 5:
                tx.version = next() % 4;
                break;
            case 6:
                tx.lock_time = next() * 0x01010101u;
                in.sequence = next() * 0x01010101u;
                break;
            case 7:
                item->resize(item->size() * next() / 256);
                break;
            case 8:
                for (auto& b : *item) b = next();
                break;
            case 9:
                in.script_sig.push_back(next());
                break;
        }
    }
}

// The verdict class of each path on the same spend; agreed is false where
// they differ. The pre-2.0 simple form of P2SH-P2WPKH (an empty scriptSig,
// the redeem script implied by the witness's key) has no interpreter
// counterpart and is left out (skip).
struct Verdicts {
    btc::ScriptVerdict direct;
    btc::ScriptVerdict interpreter;
    bool skip = false;
};

inline btc::ScriptVerdict ClassOf(const Result<btc::ScriptType>& r) {
    if (r) return btc::ScriptVerdict::Valid;
    return r.error().kind() == ErrorKind::Inconclusive ? btc::ScriptVerdict::Inconclusive
                                                       : btc::ScriptVerdict::Invalid;
}

inline Verdicts JudgeBoth(const SignedSpend& s, const btc::Transaction& to_sign) {
    Verdicts v{ClassOf(btc::CheckMessageSpend(s.address, to_sign, s.to_spend.outputs)),
               btc::CheckBip322Input(to_sign, 0, s.to_spend.outputs).verdict};
    v.skip = s.address.type == btc::ScriptType::P2SH && to_sign.inputs[0].script_sig.empty();
    return v;
}

}  // namespace velqor::test
