#include "velqor/secp256k1/ec.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/engine_bytes.h"
#include "tests/support/openssl_ec.h"
#include "velqor/bytes.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secp256k1/tables.h"
#include "velqor/secp256k1/xy.h"
#include "velqor/secp256k1/xyz.h"

namespace velqor::secp256k1 {
namespace {

namespace oracle = velqor::test::openssl_ec;
using velqor::test::Be32;
using velqor::test::Encode;
using velqor::test::Num;

mpz_class Order() {
    return TheCurve().Order.Int;
}

// Public key by BaseMultiply, empty when it reports no key.
Bytes PublicKey(const Bytes& key, std::size_t size) {
    Bytes out(size, 0xAA);
    if (!BaseMultiply(key, out)) return {};
    return out;
}

struct Named {
    std::string name;
    mpz_class k;
};

// Scalars where the comb meets its special cases: low digits that make the
// running sum equal to the next addend, the order and its neighbours, all
// ones, every single bit.
std::vector<Named> NamedScalars() {
    const mpz_class n = Order();
    std::vector<Named> v = {{"1", 1},
                            {"2", 2},
                            {"15", 15},
                            {"16", 16},
                            {"n-1", n - 1},
                            {"n+1", n + 1},
                            {"2^256-1", (mpz_class(1) << 256) - 1}};
    for (unsigned i = 0; i < 256; ++i) v.push_back({"2^" + std::to_string(i), mpz_class(1) << i});
    for (int i = 2; i <= 32; ++i) v.push_back({"n+" + std::to_string(i), n + i});
    return v;
}

TEST(ECmultGen, NamedScalars_MatchOpenSslInBothEncodings) {
    for (const Named& s : NamedScalars()) {
        SCOPED_TRACE(s.name);
        const Bytes k = Be32(s.k);
        XYZ r;
        ECmultGen(r, Num(s.k));
        ASSERT_FALSE(r.Infinity);
        EXPECT_EQ(Encode(r, true), oracle::MulG(k, true));
        EXPECT_EQ(Encode(r, false), oracle::MulG(k, false));
    }
}

TEST(ECmultGen, ZeroAndOrder_GiveThePointAtInfinity) {
    for (const mpz_class& k : {mpz_class(0), Order()}) {
        XYZ r;
        ECmultGen(r, Num(k));
        EXPECT_TRUE(r.Infinity);
    }
}

TEST(ECmultGen, ScalarAbove2To256_ReadsOnlyItsLow256Bits) {
    const mpz_class low = (mpz_class(0x1234567) << 200) + 99;
    XYZ r;
    ECmultGen(r, Num((mpz_class(5) << 256) + low));
    EXPECT_EQ(Encode(r, true), oracle::MulG(Be32(low), true));
}

TEST(ECmultGen, NegativeScalar_UsesItsTwosComplementDigits) {
    // Outside the contract, but exact all the same: the digits of a negative
    // scalar are those of its two's complement below 2^256.
    const mpz_class two256 = mpz_class(1) << 256;
    for (const mpz_class& k : {mpz_class(-1), mpz_class(-16), mpz_class(5 - Order())}) {
        XYZ r;
        ECmultGen(r, Num(k));
        EXPECT_EQ(Encode(r, true), oracle::MulG(Be32(two256 + k), true)) << k.get_str();
    }
}

TEST(BaseMultiply, RandomKeys_MatchOpenSsl) {
    std::mt19937_64 rng(0x5EC9256B1);
    Bytes key(32);
    for (int i = 0; i < 3000; ++i) {
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        SCOPED_TRACE(i);
        ASSERT_EQ(PublicKey(key, 33), oracle::MulG(key, true));
        if (i % 8 == 0) {
            ASSERT_EQ(PublicKey(key, 65), oracle::MulG(key, false));
        }
    }
}

TEST(BaseMultiply, NamedKeys_MatchOpenSslInBothEncodings) {
    for (const Named& s : NamedScalars()) {
        SCOPED_TRACE(s.name);
        const Bytes k = Be32(s.k);
        EXPECT_EQ(PublicKey(k, 33), oracle::MulG(k, true));
        EXPECT_EQ(PublicKey(k, 65), oracle::MulG(k, false));
    }
}

TEST(BaseMultiply, KeysZeroModuloOrder_ReturnFalseAndLeaveOutUntouched) {
    for (const mpz_class& k : {mpz_class(0), Order()}) {
        for (std::size_t size : {33u, 65u}) {
            Bytes out(size, 0xAA);
            EXPECT_FALSE(BaseMultiply(Be32(k), out));
            EXPECT_EQ(out, Bytes(size, 0xAA));
        }
    }
}

TEST(BaseMultiply, KeysOfAnyLength_ReadAsUnsignedBigEndian) {
    EXPECT_EQ(PublicKey(Bytes{0x01}, 33), oracle::Generator(true));
    EXPECT_EQ(PublicKey(Bytes{0x00, 0x00, 0x07}, 65), oracle::MulG(Bytes{0x07}, false));
    EXPECT_EQ(PublicKey(Bytes{}, 33), Bytes{});
    // 33 bytes: the value is 2^256 + k, and bits from 256 up are never read.
    const Bytes k = Be32((mpz_class(0xC0FFEE) << 100) + 3);
    Bytes longer = {0x01};
    longer.insert(longer.end(), k.begin(), k.end());
    EXPECT_EQ(PublicKey(longer, 33), oracle::MulG(k, true));
}

TEST(CombTables, CheckValues_AreG16GAnd2To252G) {
    EXPECT_EQ(Encode(prec[0][0], false), oracle::Generator(false));
    const Bytes g16 = oracle::MulG(Bytes{16}, false);
    EXPECT_EQ(Encode(prec[0][15], false), g16);
    EXPECT_EQ(Encode(prec[1][0], false), g16);
    EXPECT_EQ(Encode(prec[63][0], false), oracle::MulG(Be32(mpz_class(1) << 252), false));
}

TEST(CombTables, EveryEntryAndFin_MatchOpenSsl) {
    for (unsigned j = 0; j < 64; ++j) {
        for (unsigned i = 0; i < 16; ++i) {
            SCOPED_TRACE("prec[" + std::to_string(j) + "][" + std::to_string(i) + "]");
            ASSERT_FALSE(prec[j][i].Infinity);
            // 16 * 16^63 = 2^256 is the one multiple that needs reducing to fit 32 bytes.
            const mpz_class k = (mpz_class(i + 1) << (4 * j)) % Order();
            ASSERT_EQ(Encode(prec[j][i], false), oracle::MulG(Be32(k), false));
        }
    }
    // fin = -S * G, S = 16^0 + ... + 16^63: the hex number of 64 ones.
    const mpz_class s = ((mpz_class(1) << 256) - 1) / 15;
    EXPECT_FALSE(fin.Infinity);
    EXPECT_EQ(Encode(fin, false), oracle::MulG(Be32(Order() - s), false));
}

}  // namespace
}  // namespace velqor::secp256k1
