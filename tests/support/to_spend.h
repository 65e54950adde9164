#pragma once

// The signed-message vectors' outputs: an address's output script and
// BIP-322's to_spend, built here so that the interpreter and PSBT tests do
// not lean on the message layer they will serve.

#include <gtest/gtest.h>

#include <string>

#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/script.h"
#include "velqor/btc/tx.h"
#include "velqor/platform/sha256.h"

namespace velqor::test {

// The output script of an address of the signed-message vectors.
inline Bytes ScriptOfAddress(const std::string& address) {
    if (address.rfind("bc1", 0) == 0) {
        const auto wp = btc::bech32::DecodeWitnessAddress("bc", address);
        EXPECT_TRUE(wp) << address;
        Bytes script{
            static_cast<std::uint8_t>(wp->version == 0 ? btc::OP_0 : btc::OP_1 + wp->version - 1)};
        btc::PutVarBytes(script, wp->program);
        return script;
    }
    const auto a = btc::ParseAddress(address);
    EXPECT_TRUE(a) << address;
    return a->ScriptPubKey();
}

// BIP-322's to_spend of a message to an output script.
inline btc::Transaction ToSpendOf(const std::string& message, const Bytes& script_pubkey) {
    btc::Transaction t;
    btc::TxIn& in = t.inputs.emplace_back();
    in.prevout.index = 0xffffffff;
    const auto hash = platform::TaggedHash("BIP0322-signed-message", AsBytes(message));
    in.script_sig = {btc::OP_0, 32};
    in.script_sig.insert(in.script_sig.end(), hash.begin(), hash.end());
    t.outputs.push_back({0, script_pubkey});
    return t;
}

}  // namespace velqor::test
