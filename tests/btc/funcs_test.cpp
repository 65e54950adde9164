#include "velqor/btc/funcs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velqor/platform/base64.h"

namespace velqor::btc {
namespace {

// A compact signature with header nv, R = 1..32 and S = 33..64 byte by byte.
Bytes Compact(std::uint8_t nv) {
    Bytes raw(kCompactSignatureSize);
    raw[0] = nv;
    for (std::size_t i = 1; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
    return raw;
}

Bytes Field(const Bytes& raw, std::size_t offset) {
    return Bytes(raw.begin() + static_cast<std::ptrdiff_t>(offset),
                 raw.begin() + static_cast<std::ptrdiff_t>(offset + kCompactScalarSize));
}

void ExpectCarries(const MessageSignature& m, const Bytes& raw) {
    EXPECT_EQ(m.nv, raw[0]);
    ASSERT_TRUE(m.sig.has_value());
    EXPECT_EQ(m.sig->Signature.R.Bytes(), Field(raw, 1));
    EXPECT_EQ(m.sig->Signature.S.Bytes(), Field(raw, 33));
    EXPECT_EQ(m.sig->HashType, 0);
}

TEST(Funcs_ParseMessageSignature, HeaderBytesInRange_AreAcceptedWithRAndS) {
    for (int nv = kCompactHeaderMin; nv <= kCompactHeaderMax; ++nv) {
        SCOPED_TRACE(nv);
        const Bytes raw = Compact(static_cast<std::uint8_t>(nv));
        const std::string text = platform::Base64Encode(raw);
        ASSERT_EQ(text.size(), 88u);
        MessageSignature m = ParseMessageSignature(text);
        EXPECT_TRUE(m.ok()) << m.err->message();
        ExpectCarries(m, raw);
    }
}

TEST(Funcs_ParseMessageSignature, HeaderBytesOutOfRange_ErrorComesWithNvAndSignature) {
    for (std::uint8_t nv :
         {std::uint8_t{0}, std::uint8_t{26}, std::uint8_t{35}, std::uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(nv));
        const Bytes raw = Compact(nv);
        MessageSignature m = ParseMessageSignature(platform::Base64Encode(raw));
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.err->message(), "nv out of range");
        ExpectCarries(m, raw);
    }
}

TEST(Funcs_ParseMessageSignature, UndecodableOrWrongLength_ErrorWithoutNvOrSignature) {
    const std::string good = platform::Base64Encode(Compact(31));
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {platform::Base64Encode(Bytes(64, 31)), "The decoded signature is not 65 bytes long"},
        {platform::Base64Encode(Bytes(66, 31)), "The decoded signature is not 65 bytes long"},
        {"", "The decoded signature is not 65 bytes long"},
        {"AAAA*AAA", "illegal base64 data at input byte 4"},
        {good.substr(0, 87), "illegal base64 data at input byte 84"},
        {"\r\n" + good.substr(0, 10) + "!" + good.substr(11),
         "illegal base64 data at input byte 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MessageSignature m = ParseMessageSignature(c.text);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.err->message(), c.error);
        EXPECT_EQ(m.nv, 0);
        EXPECT_FALSE(m.sig.has_value());
    }
}

TEST(Funcs_ParseMessageSignature, LineBreaksInsideText_AreIgnored) {
    const Bytes raw = Compact(32);
    const std::string text = platform::Base64Encode(raw);
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 20 == 0) broken += "\r\n";
        if (i % 33 == 7) broken += '\n';
        broken += text[i];
    }
    broken += "\n";
    MessageSignature m = ParseMessageSignature(broken);
    EXPECT_TRUE(m.ok()) << m.err->message();
    ExpectCarries(m, raw);
}

TEST(Funcs_ParseMessageSignature, AllZeroROrS_ParsesThenRecoversNoKey) {
    const Bytes digest(32, 0x5a);
    for (std::size_t zeroed : {std::size_t{1}, std::size_t{33}}) {
        SCOPED_TRACE(zeroed);
        Bytes raw = Compact(31);
        std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(zeroed), kCompactScalarSize, 0);
        MessageSignature m = ParseMessageSignature(platform::Base64Encode(raw));
        ASSERT_TRUE(m.ok()) << m.err->message();
        ASSERT_TRUE(m.sig.has_value());
        for (int recid = 0; recid <= kMaxRecoveryId; ++recid) {
            EXPECT_FALSE(m.sig->RecoverPublicKey(digest, recid).has_value()) << recid;
        }
    }
}

}  // namespace
}  // namespace velqor::btc
