#include "cli/jsonl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cli {
namespace {

using velqor::BatchItem;
using velqor::Result;
using velqor::Verdict;

using namespace std::string_literals;

struct GoodLine {
    std::string line;
    BatchItem item;
};

TEST(Jsonl, ParseLine_WellFormed_GivesTheDecodedTexts) {
    const std::vector<GoodLine> cases = {
        {R"({"message":"m","signature":"s","address":"a"})", {"m", "s", "a"}},
        // Any order, blanks everywhere, a carriage return before the line feed.
        {" \t{ \"address\" : \"a\" ,\"signature\":\"s\",\n\"message\":\"m\" } \r", {"m", "s", "a"}},
        {R"({"message":"","signature":"","address":""})", {"", "", ""}},
        // Other fields of every kind are skipped.
        {R"({"id":17,"message":"m","x":[1,-2.5e+3,{"y":[true,false,null]},"\""],)"
         R"("signature":"s","z":{},"w":[],"address":"a","n":-0.0E9})",
         {"m", "s", "a"}},
        // A key spelled with escapes is the same key.
        {R"({"\u006dessage":"m","signature":"s","address":"a"})", {"m", "s", "a"}},
        {R"({"message":"\"\\\/\b\f\n\r\t","signature":"s","address":"a"})",
         {"\"\\/\b\f\n\r\t", "s", "a"}},
        {R"({"message":"\u0000\u001f\u00e9\u20AC\ud83d\ude00","signature":"s","address":"a"})",
         {"\0\x1f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, "s", "a"}},
        // Raw UTF-8 of every length and DEL are taken as they are.
        {"{\"message\":\"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\","
         "\"signature\":\"s\",\"address\":\"a\"}",
         {"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "s", "a"}},
    };
    for (const GoodLine& c : cases) {
        const Result<BatchItem> item = ParseLine(c.line);
        ASSERT_TRUE(item) << c.line << ": " << item.error().message();
        EXPECT_EQ(*item, c.item) << c.line;
    }
}

struct BadLine {
    std::string line;
    std::string error;
};

TEST(Jsonl, ParseLine_Malformed_GivesItsErrorText) {
    const std::string sa = R"("signature":"s","address":"a")";
    const std::vector<BadLine> cases = {
        {"", "empty line"},
        {" \t\r", "empty line"},
        {"[]", "bad JSON at offset 0: expected an object"},
        {R"("message")", "bad JSON at offset 0: expected an object"},
        {"{", "bad JSON at offset 1: expected a string"},
        {"{message:1}", "bad JSON at offset 1: expected a string"},
        {R"({"message" "m"})", "bad JSON at offset 11: expected ':'"},
        {R"({"message":"m" ")" + sa + "}", "bad JSON at offset 15: expected ',' or '}'"},
        {R"({"message":"m",)" + sa + ",}", "bad JSON at offset 45: expected a string"},
        {R"({"message":"m",)" + sa + "} x", "bad JSON at offset 46: text after the object"},
        {R"({"message":"m)", "bad JSON at offset 13: unterminated string"},
        {R"({"message":"m\)", "bad JSON at offset 14: unterminated string"},
        {"{\"message\":\"a\tb\"}", "bad JSON at offset 13: control character in a string"},
        {R"({"message":"a\x"})", "bad JSON at offset 13: invalid escape"},
        {R"({"message":"\u12G4"})", "bad JSON at offset 12: invalid \\u escape"},
        {R"({"message":"\u12)", "bad JSON at offset 12: invalid \\u escape"},
        {R"({"message":"\ud83d"})", "bad JSON at offset 12: unpaired surrogate"},
        {R"({"message":"\ud83dx"})", "bad JSON at offset 12: unpaired surrogate"},
        {R"({"message":"\ud83d\u0041"})", "bad JSON at offset 12: unpaired surrogate"},
        {R"({"message":"\ude00"})", "bad JSON at offset 12: unpaired surrogate"},
        {R"({"message":"\ud83d\uZ"})", "bad JSON at offset 18: invalid \\u escape"},
        // A lone continuation byte, an overlong form, a surrogate, a code
        // point above U+10FFFF, a cut-off character.
        {"{\"message\":\"\x80\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xC0\xAF\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xE0\x9F\xBF\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xED\xA0\x80\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xF0\x8F\xBF\xBF\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xF4\x90\x80\x80\"}", "bad JSON at offset 12: invalid UTF-8"},
        {"{\"message\":\"\xE2\x82\"}", "bad JSON at offset 12: invalid UTF-8"},
        {R"({"x":01})", "bad JSON at offset 6: expected ',' or '}'"},
        {R"({"x":-})", "bad JSON at offset 5: invalid number"},
        {R"({"x":1.})", "bad JSON at offset 5: invalid number"},
        {R"({"x":1e+})", "bad JSON at offset 5: invalid number"},
        {R"({"x":tru})", "bad JSON at offset 5: expected a value"},
        {R"({"x":})", "bad JSON at offset 5: expected a value"},
        {R"({"x":[1 2]})", "bad JSON at offset 8: expected ',' or ']'"},
        {R"({"x":{"y" 1}})", "bad JSON at offset 10: expected ':'"},
        {R"({"x":)" + std::string(64, '['), "bad JSON at offset 68: nesting deeper than 64"},
        {R"({"signature":"s","address":"a"})", "missing field \"message\""},
        {R"({"message":"m","address":"a"})", "missing field \"signature\""},
        {R"({"message":"m","signature":"s"})", "missing field \"address\""},
        {"{}", "missing field \"message\""},
        {R"({"message":1,)" + sa + "}", "field \"message\" is not a string"},
        {R"({"signature":null})", "field \"signature\" is not a string"},
        {R"({"address":["a"]})", "field \"address\" is not a string"},
        {R"({"message":"m","message":"m",)" + sa + "}", "field \"message\" given twice"},
    };
    for (const BadLine& c : cases) {
        const Result<BatchItem> item = ParseLine(c.line);
        ASSERT_FALSE(item) << c.line;
        EXPECT_EQ(item.error().message(), c.error) << c.line;
    }
}

TEST(Jsonl, ParseLine_NestingAtTheLimit_IsSkipped) {
    const std::string line = R"({"x":)" + std::string(kMaxDepth - 1, '[') +
                             std::string(kMaxDepth - 1, ']') +
                             R"(,"message":"m","signature":"s","address":"a"})";
    EXPECT_TRUE(ParseLine(line)) << ParseLine(line).error().message();
}

TEST(Jsonl, CheckJson_ValuesAndFaults) {
    for (const std::string_view good : {"1", " \"s\" ", "[]", "{\"a\":[1,{}]}", "null", "-0.5e3"})
        EXPECT_TRUE(CheckJson(good)) << good;
    const std::vector<BadLine> bad = {
        {"", "bad JSON at offset 0: expected a value"},
        {"1 2", "bad JSON at offset 2: text after the value"},
        {"{\"a\"}", "bad JSON at offset 4: expected ':'"},
    };
    for (const BadLine& c : bad) EXPECT_EQ(CheckJson(c.line).error().message(), c.error);
}

TEST(Jsonl, AppendString_EscapesWhatJsonNeedsAndRepairsUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\0\x01\x1f\x7f"s, "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 become U+FFFD, one each.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xFF\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\""},
    };
    for (const auto& [text, json] : cases) {
        std::string out = "x";
        AppendString(out, text);
        EXPECT_EQ(out, "x" + json) << text;
    }
}

TEST(Jsonl, VerdictLine_EachStateWithItsFields) {
    using velqor::ErrorKind;
    Verdict valid;
    valid.check =
        velqor::MessageCheck{velqor::AddressType::P2WPKH, velqor::SignatureFormat::Bip322Simple};
    const auto failed = [](ErrorKind kind, std::string text, bool malformed = false) {
        Verdict v;
        v.check = velqor::Error(kind, std::move(text));
        v.malformed = malformed;
        return v;
    };
    EXPECT_EQ(VerdictLine(1, "", valid),
              "{\"v\":2,\"line\":1,\"valid\":true,\"state\":\"valid\",\"type\":\"P2WPKH\","
              "\"format\":\"bip322-simple\",\"lock_time\":0,\"sequence\":0}\n");
    EXPECT_EQ(VerdictLine(3, "\"a\\\"b\"", failed(ErrorKind::Invalid, "BAD signature for 1A")),
              "{\"v\":2,\"line\":3,\"id\":\"a\\\"b\",\"valid\":false,\"state\":\"invalid\","
              "\"error\":\"BAD signature for 1A\"}\n");
    EXPECT_EQ(VerdictLine(4, "[1,{}]", failed(ErrorKind::Inconclusive, "Unsupported \"x\"")),
              "{\"v\":2,\"line\":4,\"id\":[1,{}],\"valid\":false,\"state\":\"inconclusive\","
              "\"error\":\"Unsupported \\\"x\\\"\"}\n");
    // What the library does not do is not checked either: inconclusive.
    EXPECT_NE(
        VerdictLine(5, "", failed(ErrorKind::Unsupported, "u")).find("\"state\":\"inconclusive\""),
        std::string::npos);
    EXPECT_EQ(
        VerdictLine(18446744073709551615u, "",
                    failed(ErrorKind::Malformed, "bad JSON at offset 0: expected an object", true)),
        "{\"v\":2,\"line\":18446744073709551615,\"valid\":false,\"state\":\"malformed\","
        "\"error\":\"bad JSON at offset 0: expected an object\"}\n");
    // A library error of the malformed kind (a signature that does not read) is malformed too.
    EXPECT_NE(VerdictLine(6, "", failed(ErrorKind::Malformed, "nv out of range"))
                  .find("\"state\":\"malformed\""),
              std::string::npos);
}

TEST(Jsonl, ParseLine_IdAndMessageHex) {
    const struct {
        std::string line;
        std::string id;
        std::string message;  // empty with `error`
        std::string error;
    } cases[] = {
        {R"({"id":17,"message":"m","signature":"s","address":"a"})", "17", "m", ""},
        // The id's value as written, less the blanks between its tokens (a
        // tab or carriage return inside it would break the output's line);
        // those inside its strings stay.
        {"{\"message\":\"m\",\"id\" : {\"k\":[1,\t\r \"x y\"]} "
         ",\"signature\":\"s\",\"address\":\"a\"}",
         R"({"k":[1,"x y"]})", "m", ""},
        {R"({"message_hex":"00ff0D","signature":"s","address":"a","id":"q"})", "\"q\"",
         std::string("\x00\xff\r", 3), ""},
        {R"({"message_hex":"","signature":"s","address":"a"})", "", "", ""},
        // The id is known even when the item is refused after it.
        {R"({"id":null,"message":"m","address":"a"})", "null", "", R"(missing field "signature")"},
        {R"({"message":"m","message_hex":"00","signature":"s","address":"a"})", "", "",
         R"(give either "message" or "message_hex", not both)"},
        {R"({"message_hex":"0","signature":"s","address":"a"})", "", "",
         R"(field "message_hex" is not hexadecimal)"},
        {R"({"message_hex":"zz","signature":"s","address":"a"})", "", "",
         R"(field "message_hex" is not hexadecimal)"},
        {R"({"message_hex":1,"signature":"s","address":"a"})", "", "",
         R"(field "message_hex" is not a string)"},
        {R"({"id":1,"id":2,"message":"m","signature":"s","address":"a"})", "1", "",
         R"(field "id" given twice)"},
    };
    for (const auto& c : cases) {
        std::string id;
        const Result<BatchItem> item = ParseLine(c.line, &id);
        EXPECT_EQ(id, c.id) << c.line;
        if (c.error.empty()) {
            ASSERT_TRUE(item) << c.line << ": " << item.error().message();
            EXPECT_EQ(item->message, c.message) << c.line;
        } else {
            ASSERT_FALSE(item) << c.line;
            EXPECT_EQ(item.error().message(), c.error) << c.line;
        }
    }
}

TEST(Jsonl, ItemLine_ParsesBackToTheSameItem) {
    const std::vector<BatchItem> items = {
        {"", "", ""},
        {"Hello\r\nWorld\t\"\\\0\x01"s, "H+/=", "1A"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F", "s", "bc1q"},
        // A message that is not UTF-8 goes in hexadecimal and comes back byte for byte.
        {"\xFF\x00\xC3", "s", "1A"},
    };
    for (const BatchItem& item : items) {
        const std::string line = ItemLine(item);
        ASSERT_TRUE(line.ends_with('\n'));
        const Result<BatchItem> back = ParseLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, item);
    }
    EXPECT_EQ(ItemLine({"m", "s", "a"}), R"({"message":"m","signature":"s","address":"a"})"
                                         "\n");
}

}  // namespace
}  // namespace cli
