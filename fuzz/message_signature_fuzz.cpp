// ParseMessageSignature on any text. A parsed signature carries the 65
// decoded bytes exactly: writing them back as Base64 parses to the same
// header, R and S; every refusal carries one of the parser's messages.

#include <array>
#include <cctype>

#include "fuzz/fuzz_util.h"
#include "velqor/btc/funcs.h"
#include "velqor/platform/base64.h"

using namespace velqor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText({data, size});
    const btc::MessageSignature m = btc::ParseMessageSignature(text);
    const Result<Bytes> raw = platform::Base64Decode(text);

    if (!raw) {
        FUZZ_CHECK(!m.ok() && m.err->message() == raw.error().message());
        FUZZ_CHECK(m.err->message().starts_with("illegal base64 data at input byte "));
        FUZZ_CHECK(m.nv == 0 && !m.sig.has_value());
        return 0;
    }
    if (raw->size() != 65) {
        FUZZ_CHECK(!m.ok() && m.err->message() == "The decoded signature is not 65 bytes long");
        FUZZ_CHECK(m.nv == 0 && !m.sig.has_value());
        return 0;
    }

    FUZZ_CHECK(m.sig.has_value());
    FUZZ_CHECK(m.nv == (*raw)[0]);
    const bool in_range = m.nv >= 27 && m.nv <= 34;
    FUZZ_CHECK(m.ok() == in_range);
    if (!in_range) FUZZ_CHECK(m.err->message() == "nv out of range");
    FUZZ_CHECK(m.sig->HashType == 0);

    // R and S are the two 32-byte fields, whatever their value.
    std::array<std::uint8_t, 65> compact{};
    compact[0] = m.nv;
    const Bytes r = m.sig->Signature.R.Bytes();
    const Bytes s = m.sig->Signature.S.Bytes();
    FUZZ_CHECK(r.size() <= 32 && s.size() <= 32);
    std::copy(r.begin(), r.end(), compact.begin() + 33 - static_cast<std::ptrdiff_t>(r.size()));
    std::copy(s.begin(), s.end(), compact.end() - static_cast<std::ptrdiff_t>(s.size()));
    FUZZ_CHECK(std::equal(compact.begin(), compact.end(), raw->begin()));

    const std::string text2 = platform::Base64Encode(compact);
    FUZZ_CHECK(text2.size() == 88 && text2.back() == '=');
    const btc::MessageSignature m2 = btc::ParseMessageSignature(text2);
    FUZZ_CHECK(m2.nv == m.nv && m2.ok() == m.ok() && m2.sig.has_value());
    FUZZ_CHECK(m2.sig->Signature.R.Int == m.sig->Signature.R.Int);
    FUZZ_CHECK(m2.sig->Signature.S.Int == m.sig->Signature.S.Int);
    return 0;
}
