/*
 * Compares RIPEMD-160 digests with the standard vectors, each hashed in one call and turned into
 * 40 hex digits for the comparison.
 */
#include "velqor/platform/ripemd160.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "velqor/platform/hex.h"

namespace {

using velqor::platform::HexEncode;
using velqor::platform::Ripemd160;
using velqor::test::AsBytes;

TEST(Ripemd160, Digest_StandardVectors_Match) {
    struct Vector {
        // An owning string, because two of the inputs are built at run time.
        std::string input;
        const char* digest;
    };
    // The lengths matter as much as the contents. Padding takes at least 9 bytes of a 64-byte
    // block, so the 56-byte input already needs a second block. A million bytes fill exactly 15625
    // blocks, which leaves the padding a block of its own.
    const Vector vectors[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {[] {
             std::string s;
             for (int i = 0; i < 8; ++i) s += "1234567890";
             return s;
         }(),
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(HexEncode(Ripemd160(AsBytes(v.input))), v.digest)
            << "input length " << v.input.size();
    }
}

}  // namespace
