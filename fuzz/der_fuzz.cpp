// secp256k1::Signature::ParseBytes on any bytes. A parse reports how much it
// used and leaves the record alone when it fails; the minimal DER form of
// what it read parses to the same R and S, and is OpenSSL's form of them.

#include "fuzz/fuzz_util.h"
#include "tests/support/openssl_ecdsa.h"
#include "velqor/secp256k1/sig.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    secp256k1::Signature sig;
    sig.R.Int = 11;
    sig.S.Int = 13;
    const int used = sig.ParseBytes({data, size});
    if (used < 0) {
        FUZZ_CHECK(used == -1);
        FUZZ_CHECK(sig.R.Int == 11 && sig.S.Int == 13);
        return 0;
    }
    FUZZ_CHECK(static_cast<std::size_t>(used) <= size);
    FUZZ_CHECK(used == data[3] + data[data[3] + 5] + 6);

    const Bytes der = sig.Bytes();
    const std::size_t len_r = sig.R.Bytes().size() + (sig.R.Int == 0 || sig.R.Bytes()[0] >= 0x80);
    const std::size_t len_s = sig.S.Bytes().size() + (sig.S.Int == 0 || sig.S.Bytes()[0] >= 0x80);
    if (der.empty()) {
        // Only a pair too long for the one-byte sequence length has no form.
        FUZZ_CHECK(len_r + len_s + 4 > 255);
        return 0;
    }
    FUZZ_CHECK(der.size() == len_r + len_s + 6);

    secp256k1::Signature again;
    FUZZ_CHECK(again.ParseBytes(der) == static_cast<int>(der.size()));
    FUZZ_CHECK(again.R.Int == sig.R.Int && again.S.Int == sig.S.Int);
    // A trailing hash-type byte is allowed and not read.
    Bytes with_type = der;
    with_type.push_back(0x01);
    FUZZ_CHECK(again.ParseBytes(with_type) == static_cast<int>(der.size()));

    // OpenSSL writes positive integers the same minimal way; its encoder has
    // no single-byte limit, so compare where both have a form.
    if (sig.R.Int != 0 && sig.S.Int != 0 && der.size() < 128) {
        FUZZ_CHECK(test::openssl_ecdsa::Der(sig.R.Bytes(), sig.S.Bytes()) == der);
    }
    return 0;
}
