// The batch line format on any bytes.
//
// The whole input is one input line: ParseLine never crashes, refuses with
// one of its texts (an offset inside the line), and what it accepts is JSON
// whose item the writer turns into a line that parses back to the same item.
// The input is also read as three counted strings and a rest (fuzz_util.h):
// the writer's line of the three strings parses back to them, with each byte
// that is not part of a UTF-8 character read as U+FFFD, and a verdict line
// carrying the rest is one UTF-8 line of valid JSON.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/jsonl.h"
#include "fuzz/fuzz_util.h"

using velqor::BatchItem;
using velqor::Result;
using velqor::Verdict;
namespace fuzz = velqor::fuzz;

namespace {

// A second reading of UTF-8, by code point value rather than by byte ranges:
// the well-formed character at s[i] as its length, or 0.
std::size_t CharLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(std::uint8_t(s[i + k]));
    };
    const std::uint32_t lead = b(0);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0)
        n = 2, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        n = 3, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        n = 4, cp = lead & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(k) & 0x3F);
    }
    constexpr std::array<std::uint32_t, 5> kShortest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
    return n;
}

// The text with every byte outside a well-formed character replaced by U+FFFD.
std::string Repaired(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = CharLength(s, i);
        out += n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(i, n);
        i += n == 0 ? 1 : n;
    }
    return out;
}

bool IsUtf8(std::string_view s) {
    return Repaired(s) == s;
}

bool KnownRefusal(const std::string& e, std::size_t size) {
    if (e == "give either \"message\" or \"message_hex\", not both" ||
        e == "field \"message_hex\" is not hexadecimal" || e == "field \"id\" given twice")
        return true;
    for (const char* field : {"message", "message_hex", "signature", "address"}) {
        const std::string quoted = std::string("\"") + field + "\"";
        if (e == "missing field " + quoted || e == "field " + quoted + " is not a string" ||
            e == "field " + quoted + " given twice")
            return true;
    }
    if (e == "empty line") return true;
    constexpr std::string_view kPrefix = "bad JSON at offset ";
    if (!e.starts_with(kPrefix)) return false;
    const std::size_t colon = e.find(": ");
    if (colon == std::string::npos) return false;
    const std::string offset = e.substr(kPrefix.size(), colon - kPrefix.size());
    if (offset.empty() || offset.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(offset) > size)
        return false;
    const std::string what = e.substr(colon + 2);
    for (const char* known :
         {"expected an object", "expected a string", "expected ':'", "expected ',' or '}'",
          "expected ',' or ']'", "expected a value", "unterminated string",
          "control character in a string", "invalid escape", "invalid \\u escape",
          "unpaired surrogate", "invalid UTF-8", "invalid number", "nesting deeper than 64",
          "text after the object"}) {
        if (what == known) return true;
    }
    return false;
}

// The line without its line feed, which must be its one and last.
std::string_view Body(const std::string& line) {
    FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1);
    return std::string_view(line).substr(0, line.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::AsText({data, size});
    const Result<BatchItem> item = cli::ParseLine(line);
    if (item) {
        FUZZ_CHECK(cli::CheckJson(line));
        FUZZ_CHECK(IsUtf8(item->message) && IsUtf8(item->signature) && IsUtf8(item->address));
        const Result<BatchItem> again = cli::ParseLine(Body(cli::ItemLine(*item)));
        FUZZ_CHECK(again && *again == *item);
    } else {
        FUZZ_CHECK(KnownRefusal(item.error().message(), size));
    }

    fuzz::Reader in(data, size);
    const BatchItem written{std::string(fuzz::AsText(in.Counted())),
                            std::string(fuzz::AsText(in.Counted())),
                            std::string(fuzz::AsText(in.Counted()))};
    const Result<BatchItem> back = cli::ParseLine(Body(cli::ItemLine(written)));
    FUZZ_CHECK(back);
    // A message that is not UTF-8 travels in hexadecimal, unchanged.
    FUZZ_CHECK(back->message == written.message);
    FUZZ_CHECK(back->signature == Repaired(written.signature));
    FUZZ_CHECK(back->address == Repaired(written.address));

    const std::string_view rest = fuzz::AsText(in.Rest());
    Verdict verdict;
    if (size % 2 == 0)
        verdict.check = velqor::MessageCheck{static_cast<velqor::AddressType>(size % 4),
                                             static_cast<velqor::SignatureFormat>(size % 3)};
    else
        verdict.check = velqor::Error(static_cast<velqor::ErrorKind>(size % 5), written.message);
    verdict.malformed = size % 5 == 0;
    // An id as the input gave it: a JSON value checked by the parser.
    std::string id;
    const std::string id_line = "{\"id\":" + std::string(rest) + "}";
    (void)cli::ParseLine(id_line, &id);
    if (!id.empty()) FUZZ_CHECK(cli::CheckJson(id));
    const std::string out = cli::VerdictLine(size * 0x9E3779B97F4A7C15u, id, verdict);
    FUZZ_CHECK(IsUtf8(out));
    FUZZ_CHECK(cli::CheckJson(Body(out)));
    return 0;
}
