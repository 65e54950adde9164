#include "velqor/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/openssl_sha256.h"

namespace velqor {
namespace {

// The digest rebuilt with OpenSSL: SHA-256 twice over the magic, the length
// as a compact size (one byte below 253, else 0xfd and two bytes) and the text.
Bytes Expected(const std::string& message) {
    std::string data =
        "\x18"
        "Bitcoin Signed Message:\n";
    if (message.size() < 253) {
        data += static_cast<char>(message.size());
    } else {
        data += '\xfd';
        data += static_cast<char>(message.size() & 0xff);
        data += static_cast<char>(message.size() >> 8);
    }
    data += message;
    return test::OpenSslSha256(test::OpenSslSha256(data));
}

TEST(Digest, MessageDigest_EveryLengthForm_TheDoubleShaOfTheMagicLengthAndText) {
    for (const std::string& message :
         {std::string(), std::string("Hello, World!"), std::string("a\0b", 3),
          std::string(252, 'x'), std::string(253, 'y'), std::string(1000, 'z')}) {
        const auto digest = MessageDigest(message);
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), Expected(message)) << message.size();
    }
}

}  // namespace
}  // namespace velqor
