/*
 * Turns lines of JSON into batch items and verdicts into lines of JSON, with a hand-written parser
 * that builds no document tree. ParseLine drives a Parser over one line: the strings it wants are
 * decoded into optionals, the other values only checked and stepped over. A fault is thrown as
 * Malformed from wherever it is found, and ParseLine and CheckJson turn it into an Error at their
 * edge. On the way out VerdictLine wraps AppendCheck, and AppendString does the escaping for both
 * and for ItemLine. Utf8Length judges UTF-8 in both directions, so a string the parser accepts is
 * not altered by a replacement character when written again.
 */
#include "cli/jsonl.h"

#include <array>
#include <optional>
#include <utility>

#include "cli/outcome.h"

namespace cli {

using velqor::BatchItem;
using velqor::Error;
using velqor::Result;
using velqor::Verdict;

namespace {

// A line that is not what the format asks for; caught in the entry points.
struct Malformed {
    // The whole message for the user, offset included where there is one; the catch blocks pass it
    // on unchanged.
    std::string text;
};

// The order is a contract: ParseLine stores each text at its index here and moves 0, 1 and 2 into
// the BatchItem, and ItemLine lists its values the same way. Index 0 must stay the message, since
// a decoded "message_hex" is put there.
constexpr std::array<std::string_view, 3> kFields = {"message", "signature", "address"};
// The message's bytes in hexadecimal, for a message that is not UTF-8.
constexpr std::string_view kMessageHex = "message_hex";
// Any JSON value, echoed on the verdict's line.
constexpr std::string_view kId = "id";

// U+FFFD, written in place of a byte that is not part of a UTF-8 character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first code point of a surrogate pair's high half, of its low half, and
// the first code point after both.
constexpr unsigned kHighSurrogate = 0xD800;
// Each half spans 0x400 values and so carries ten bits, which is where the shift by 10 in Escape
// comes from.
constexpr unsigned kLowSurrogate = 0xDC00;
constexpr unsigned kPastSurrogates = 0xE000;

// Both bounds belong to the range.
bool InRange(unsigned char c, unsigned lo, unsigned hi) {
    return c >= lo && c <= hi;
}

// The length of the well-formed UTF-8 character (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF) that starts at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    // Beyond the end this gives 0, which is no continuation byte, so a character cut off by the
    // end of s fails its range check and nothing outside s is read.
    const auto at = [&](std::size_t k) -> unsigned char {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned char c = at(0);
    // An i at the end of s would also give 1, as at(0) is 0 there; callers test for the end first.
    if (c < 0x80) return 1;
    const auto cont = [&](std::size_t k) { return InRange(at(k), 0x80, 0xBF); };
    // C0 and C1 could only start overlong forms of ASCII, so two-byte characters begin at C2. A
    // stray continuation byte (80 to BF) matches no branch and ends at the final 0.
    if (InRange(c, 0xC2, 0xDF)) return cont(1) ? 2 : 0;
    // The second byte's range rules out overlong forms (E0, F0), surrogates
    // (ED) and code points above U+10FFFF (F4).
    unsigned lo = 0x80, hi = 0xBF;
    // E0 9F BF would be U+07FF, which fits in two bytes.
    if (c == 0xE0) lo = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (c == 0xED) hi = 0x9F;
    // F0 8F BF BF would be U+FFFF, which fits in three bytes.
    if (c == 0xF0) lo = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (c == 0xF4) hi = 0x8F;
    if (InRange(c, 0xE0, 0xEF)) return InRange(at(1), lo, hi) && cont(2) ? 3 : 0;
    if (InRange(c, 0xF0, 0xF4)) return InRange(at(1), lo, hi) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Expects a code point up to U+10FFFF that is no surrogate; nothing is checked here, Escape sees
// to it. Example: U+20AC takes the three-byte branch and gives 0xE0|0x2, 0x80|0x02, 0x80|0x2C,
// that is E2 82 AC.
void AppendUtf8(std::string& out, unsigned cp) {
    const auto put = [&](unsigned v) { out += static_cast<char>(v); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

// Gives 0 to 15, or -1 for another character; test for the negative value before combining digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Plain comparisons, so a negative char is simply no digit and the locale plays no part.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads JSON text front to back; a fault throws Malformed naming its offset
// (from 0, in bytes).
class Parser {
public:
    // Only a view is kept: the text must outlive the parser.
    explicit Parser(std::string_view text) : s_(text) {}

    // Equality is enough because pos_ never passes the size: each advance follows a look at the
    // bytes it steps over.
    bool AtEnd() const { return pos_ == s_.size(); }
    std::size_t Pos() const { return pos_; }
    // The next byte, or NUL at the end (which no rule accepts either).
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

    // Steps over c if it is next and tells whether it was. On false nothing has moved, so calls
    // can be tried one after another as alternatives.
    bool Take(char c) {
        if (AtEnd() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    void Blanks() {
        while (!AtEnd() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }

    // Blames the current position; FailAt serves faults noticed only after pos_ has moved on, such
    // as a bad escape.
    [[noreturn]] void Fail(std::string_view what) const { FailAt(pos_, what); }
    [[noreturn]] static void FailAt(std::size_t offset, std::string_view what) {
        throw Malformed{"bad JSON at offset " + std::to_string(offset) + ": " + std::string(what)};
    }

    // A string at the next byte, decoded into *out unless out is null.
    void String(std::string* out) {
        // Text is appended to *out, which is not cleared first, and a fault can leave it half
        // filled.
        if (!Take('"')) Fail("expected a string");
        for (;;) {
            // Plain ASCII is copied run by run. The inner loop stops at the bytes that need a
            // decision: a quote, a backslash, a control character or the start of a non-ASCII
            // character.
            const std::size_t run = pos_;
            while (!AtEnd()) {
                const auto c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            if (out != nullptr) out->append(s_.substr(run, pos_ - run));
            if (AtEnd()) Fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return;
            }
            // JSON allows control characters in a string only as escapes, so a raw tab is refused
            // too.
            if (c < 0x20) Fail("control character in a string");
            if (c >= 0x80) {
                const std::size_t n = Utf8Length(s_, pos_);
                if (n == 0) Fail("invalid UTF-8");
                if (out != nullptr) out->append(s_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            // Only the backslash is left at this point.
            Escape(out);
        }
    }

    // Any value, checked and dropped; `depth` containers enclose it.
    void Value(int depth) {
        // Blanks before the value are skipped here; those after it are left to the caller.
        Blanks();
        // At the end of the text Peek gives NUL, which lands in the default branch as "expected a
        // value".
        switch (Peek()) {
            case '"':
                String(nullptr);
                return;
            case '{':
            case '[':
                Container(depth);
                return;
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                if (Peek() == '-' || IsDigit(Peek())) return Number();
                Fail("expected a value");
        }
    }

private:
    // A backslash escape at the next byte.
    void Escape(std::string* out) {
        // Remembers the backslash, so that errors found further on point at the start of the
        // escape.
        const std::size_t start = pos_;
        ++pos_;
        const char e = Peek();
        // Asked of AtEnd rather than of e, since a NUL byte really present in the text looks the
        // same to Peek; that one falls to "invalid escape".
        if (AtEnd()) Fail("unterminated string");
        ++pos_;
        char plain = 0;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                unsigned cp = Hex4(start);
                // A low half that comes first has nothing to pair with.
                if (cp >= kLowSurrogate && cp < kPastSurrogates)
                    FailAt(start, "unpaired surrogate");
                if (cp >= kHighSurrogate && cp < kLowSurrogate) {
                    // The low half must follow as an escape of its own.
                    if (!(Take('\\') && Take('u'))) FailAt(start, "unpaired surrogate");
                    const unsigned low = Hex4(pos_ - 2);
                    if (low < kLowSurrogate || low >= kPastSurrogates)
                        FailAt(start, "unpaired surrogate");
                    cp = 0x10000 + ((cp - kHighSurrogate) << 10) + (low - kLowSurrogate);
                }
                if (out != nullptr) AppendUtf8(*out, cp);
                return;
            }
            default:
                FailAt(start, "invalid escape");
        }
        if (out != nullptr) *out += plain;
    }

    // The four hex digits of a \u escape that starts at `start`.
    unsigned Hex4(std::size_t start) {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = AtEnd() ? -1 : HexDigit(s_[pos_]);
            if (d < 0) FailAt(start, "invalid \\u escape");
            v = v * 16 + static_cast<unsigned>(d);
            ++pos_;
        }
        return v;
    }

    void Container(int depth) {
        // Bounds the recursion between Value and Container, and with it the stack a hostile line
        // can use. CheckJson starts at 0, so 64 nested containers pass and the 65th fails;
        // ParseLine starts at 1, which counts the line's own object.
        if (depth >= kMaxDepth) Fail("nesting deeper than " + std::to_string(kMaxDepth));
        const bool object = Peek() == '{';
        const char close = object ? '}' : ']';
        ++pos_;
        Blanks();
        // The only place where an empty container is accepted. After a comma another member must
        // follow, so "[1,]" fails in Value and a trailing comma in an object fails in String.
        if (Take(close)) return;
        for (;;) {
            if (object) {
                Blanks();
                // Keys in here are checked as strings but not compared, so a repeated key inside a
                // skipped value passes.
                String(nullptr);
                Blanks();
                if (!Take(':')) Fail("expected ':'");
            }
            Value(depth + 1);
            Blanks();
            if (Take(',')) continue;
            if (Take(close)) return;
            Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
    }

    void Word(std::string_view word) {
        // Compares a prefix only: "truex" gets past this and is refused by the caller, which finds
        // an x where a comma, a bracket or the end should be.
        if (!s_.substr(pos_).starts_with(word)) Fail("expected a value");
        pos_ += word.size();
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    void Number() {
        const std::size_t start = pos_;
        // Steps over a run of digits and tells whether there was at least one.
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
            return pos_ > from;
        };
        Take('-');
        // Nothing more is taken after a leading 0: in "01" the number ends behind the 0 and the
        // caller refuses the 1.
        if (!Take('0') && !digits()) FailAt(start, "invalid number");
        if (Take('.') && !digits()) FailAt(start, "invalid number");
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!digits()) FailAt(start, "invalid number");
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Escapes nothing; it is given only the format's own field names, which need no escaping.
std::string Quoted(std::string_view name) {
    std::string q(1, '"');
    q += name;
    q += '"';
    return q;
}

// A JSON value that parsed, without the blanks outside its strings (which
// JSON does not count as part of the value).
std::string WithoutBlanks(std::string_view value) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        if (in_string) {
            out += ch;
            // A backslash carries the next character along, so the quote in \" does not end the
            // string and blanks after it are kept.
            if (ch == '\\' && i + 1 < value.size()) {
                out += value[++i];
            } else if (ch == '"') {
                in_string = false;
            }
        } else if (ch == '"') {
            in_string = true;
            out += ch;
        } else if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
            out += ch;
        }
    }
    return out;
}

}  // namespace

// Empty text gives empty bytes, not none, so an empty "message_hex" is an empty message.
std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Example: "4a" gives 4 * 16 + 10 = 74, the letter J.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Result<BatchItem> ParseLine(std::string_view line, std::string* id) {
    Parser p(line);
    // Optionals tell a field that is absent from one given as "", which is accepted here.
    std::array<std::optional<std::string>, kFields.size()> fields;
    std::optional<std::string> message_hex;
    bool id_seen = false;
    try {
        p.Blanks();
        if (p.AtEnd()) return Error("empty line");
        if (!p.Take('{')) p.Fail("expected an object");
        p.Blanks();
        if (!p.Take('}')) {
            for (;;) {
                p.Blanks();
                std::string key;
                p.String(&key);
                p.Blanks();
                if (!p.Take(':')) p.Fail("expected ':'");
                p.Blanks();
                // Ends at kFields.size() when the key is none of the three; text is then
                // message_hex's slot or null.
                std::size_t which = 0;
                while (which < kFields.size() && kFields[which] != key) ++which;
                std::optional<std::string>* text = which < kFields.size() ? &fields[which]
                                                   : key == kMessageHex   ? &message_hex
                                                                          : nullptr;
                if (text == nullptr) {
                    const std::size_t start = p.Pos();
                    // Moves the parser past the value; its text is the stretch of the line between
                    // start and the new position.
                    p.Value(1);
                    if (key == kId) {
                        // A repeated "id" or wanted field is refused, since either copy could be
                        // the one meant; fields that are ignored may repeat.
                        if (id_seen) throw Malformed{"field " + Quoted(key) + " given twice"};
                        id_seen = true;
                        // Echoed as written, whatever JSON value it is, less the
                        // blanks between its tokens: the output stays one line.
                        if (id != nullptr) *id = WithoutBlanks(line.substr(start, p.Pos() - start));
                    }
                } else {
                    if (*text) throw Malformed{"field " + Quoted(key) + " given twice"};
                    // Checked before String so that the error names the field instead of an
                    // offset.
                    if (p.Peek() != '"')
                        throw Malformed{"field " + Quoted(key) + " is not a string"};
                    // emplace fills the optional before decoding starts, which is also what marks
                    // the field as given for the duplicate test.
                    p.String(&text->emplace());
                }
                p.Blanks();
                if (p.Take(',')) continue;
                if (p.Take('}')) break;
                p.Fail("expected ',' or '}'");
            }
        }
        p.Blanks();
        if (!p.AtEnd()) p.Fail("text after the object");
    } catch (const Malformed& m) {
        return Error(m.text);
    }
    // Settled only after the whole object is read, so the order of the fields in the line does not
    // matter.
    if (message_hex) {
        if (fields[0])
            return Error("give either " + Quoted(kFields[0]) + " or " + Quoted(kMessageHex) +
                         ", not both");
        fields[0] = FromHex(*message_hex);
        if (!fields[0]) return Error("field " + Quoted(kMessageHex) + " is not hexadecimal");
    }
    // Names the first missing field in the order of kFields; a line with neither form of the
    // message is told that "message" is missing.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!fields[i]) return Error("missing field " + Quoted(kFields[i]));
    }
    return BatchItem{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])};
}

Result<void> CheckJson(std::string_view text) {
    Parser p(text);
    try {
        p.Value(0);
        p.Blanks();
        if (!p.AtEnd()) p.Fail("text after the value");
    } catch (const Malformed& m) {
        return Error(m.text);
    }
    return {};
}

void AppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(text, i);
            if (n == 0) {
                // One replacement for each bad byte: a lone E2 82 becomes two of them, since after
                // the E2 the 82 is judged on its own.
                out += kReplacement;
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Adds neither braces nor a comma around the fields, so a caller can put them into an object of
// its own: VerdictLine after "line" and "id", `verify --json` as the whole object.
void AppendCheck(std::string& out, const Result<velqor::MessageCheck>& check, bool malformed) {
    out += "\"valid\":";
    out += check ? "true" : "false";
    out += ",\"state\":";
    AppendString(out, StateName(StateOf(check, malformed)));
    if (check) {
        out += ",\"type\":";
        AppendString(out, velqor::AddressTypeName(check->type));
        out += ",\"format\":";
        AppendString(out, velqor::SignatureFormatName(check->format));
        out += ",\"lock_time\":" + std::to_string(check->lock_time) +
               ",\"sequence\":" + std::to_string(check->sequence);
    } else {
        out += ",\"error\":";
        AppendString(out, check.error().message());
    }
}

// id is pasted in as it stands, so it must already be JSON text without line feeds; the one
// ParseLine gives qualifies, because its blanks are removed.
std::string VerdictLine(std::uint64_t line, std::string_view id, const Verdict& verdict) {
    std::string out =
        "{\"v\":" + std::to_string(kLineFormatVersion) + ",\"line\":" + std::to_string(line);
    if (!id.empty()) {
        out += ",\"id\":";
        out += id;
    }
    out += ',';
    AppendCheck(out, verdict.check, verdict.malformed);
    out += "}\n";
    return out;
}

std::string ItemLine(const BatchItem& item) {
    std::string out = "{";
    // Same order as kFields, which supplies the names in the loop.
    const std::string* values[] = {&item.message, &item.signature, &item.address};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (i != 0) out += ',';
        // A message that is not UTF-8 goes in hexadecimal, so that every
        // item reads back as it was.
        if (i == 0 && !IsUtf8(item.message)) {
            static constexpr char kHex[] = "0123456789abcdef";
            AppendString(out, kMessageHex);
            out += ":\"";
            // The cast comes before the shift because a char above 0x7F may be negative and would
            // index outside kHex.
            for (const char c : item.message) {
                out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 15];
            }
            out += '"';
            continue;
        }
        AppendString(out, kFields[i]);
        out += ':';
        AppendString(out, *values[i]);
    }
    out += "}\n";
    return out;
}

}  // namespace cli
