#pragma once

// A small JSON reader for the published vector files under tests/vectors:
// objects, arrays, strings (escapes \" \\ \/ \b \f \n \r \t, \u written as
// UTF-8, surrogate pairs joined), numbers kept as their text, true, false and null. A file it
// cannot read stops the test that asked for it.

#include <cstddef>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velqor::test {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool Bool() const { return Expect(Kind::Bool).bool_; }
    const std::string& Str() const { return Expect(Kind::String).text_; }
    // A number without sign, fraction or exponent.
    unsigned long long UInt() const { return std::stoull(Expect(Kind::Number).text_); }
    // A number without fraction or exponent, with its sign.
    long long Int() const { return std::stoll(Expect(Kind::Number).text_); }
    // A number as it is written.
    const std::string& NumberText() const { return Expect(Kind::Number).text_; }
    const std::vector<Json>& Items() const { return Expect(Kind::Array).items_; }
    // A member of an object; throws when it is missing.
    const Json& operator[](std::string_view key) const {
        const auto& members = Expect(Kind::Object).members_;
        const auto it = members.find(std::string(key));
        if (it == members.end()) throw std::runtime_error("JSON: no member " + std::string(key));
        return *it->second;
    }
    bool Has(std::string_view key) const {
        return kind_ == Kind::Object && members_.count(std::string(key)) != 0;
    }

    static Json Parse(std::string_view text) {
        std::size_t at = 0;
        Json value = ParseValue(text, at);
        SkipSpace(text, at);
        if (at != text.size()) Fail("trailing text", at);
        return value;
    }

    // The file name is relative to the repository's tests/vectors folder.
    static Json Load(const std::string& name) {
        const std::string path = std::string(VELQOR_VECTORS_DIR) + "/" + name;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::ostringstream all;
        all << in.rdbuf();
        return Parse(all.str());
    }

private:
    const Json& Expect(Kind k) const {
        if (kind_ != k) throw std::runtime_error("JSON: value of another kind");
        return *this;
    }

    [[noreturn]] static void Fail(const char* what, std::size_t at) {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at));
    }

    static void SkipSpace(std::string_view t, std::size_t& at) {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t'))
            ++at;
    }

    static bool Take(std::string_view t, std::size_t& at, std::string_view word) {
        if (t.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }

    static unsigned long Hex4(std::string_view t, std::size_t& at) {
        if (at + 4 > t.size()) Fail("cut escape", at);
        const unsigned long v = std::stoul(std::string(t.substr(at, 4)), nullptr, 16);
        at += 4;
        return v;
    }

    static void AppendUtf8(std::string& out, unsigned long v) {
        const auto byte = [&](unsigned long b) { out.push_back(static_cast<char>(b)); };
        if (v < 0x80) {
            byte(v);
        } else if (v < 0x800) {
            byte(0xC0 | (v >> 6));
            byte(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            byte(0xE0 | (v >> 12));
            byte(0x80 | ((v >> 6) & 0x3F));
            byte(0x80 | (v & 0x3F));
        } else {
            byte(0xF0 | (v >> 18));
            byte(0x80 | ((v >> 12) & 0x3F));
            byte(0x80 | ((v >> 6) & 0x3F));
            byte(0x80 | (v & 0x3F));
        }
    }

    static std::string ParseString(std::string_view t, std::size_t& at) {
        if (at >= t.size() || t[at] != '"') Fail("string expected", at);
        ++at;
        std::string out;
        while (at < t.size() && t[at] != '"') {
            char c = t[at++];
            if (c == '\\') {
                if (at >= t.size()) Fail("cut escape", at);
                const char e = t[at++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        c = e;
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'u': {
                        unsigned long v = Hex4(t, at);
                        if (v >= 0xD800 && v < 0xDC00) {
                            if (!Take(t, at, "\\u")) Fail("lone surrogate", at);
                            const unsigned long low = Hex4(t, at);
                            if (low < 0xDC00 || low >= 0xE000) Fail("lone surrogate", at);
                            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                        }
                        AppendUtf8(out, v);
                        continue;
                    }
                    default:
                        Fail("unknown escape", at);
                }
            }
            out.push_back(c);
        }
        if (at >= t.size()) Fail("cut string", at);
        ++at;
        return out;
    }

    static Json ParseValue(std::string_view t, std::size_t& at) {
        SkipSpace(t, at);
        if (at >= t.size()) Fail("value expected", at);
        Json v;
        const char c = t[at];
        if (c == '{') {
            v.kind_ = Kind::Object;
            ++at;
            SkipSpace(t, at);
            if (Take(t, at, "}")) return v;
            while (true) {
                SkipSpace(t, at);
                std::string key = ParseString(t, at);
                SkipSpace(t, at);
                if (!Take(t, at, ":")) Fail("':' expected", at);
                v.members_[key] = std::make_shared<Json>(ParseValue(t, at));
                SkipSpace(t, at);
                if (Take(t, at, "}")) return v;
                if (!Take(t, at, ",")) Fail("',' expected", at);
            }
        }
        if (c == '[') {
            v.kind_ = Kind::Array;
            ++at;
            SkipSpace(t, at);
            if (Take(t, at, "]")) return v;
            while (true) {
                v.items_.push_back(ParseValue(t, at));
                SkipSpace(t, at);
                if (Take(t, at, "]")) return v;
                if (!Take(t, at, ",")) Fail("',' expected", at);
            }
        }
        if (c == '"') {
            v.kind_ = Kind::String;
            v.text_ = ParseString(t, at);
            return v;
        }
        if (Take(t, at, "true")) {
            v.kind_ = Kind::Bool;
            v.bool_ = true;
            return v;
        }
        if (Take(t, at, "false")) {
            v.kind_ = Kind::Bool;
            return v;
        }
        if (Take(t, at, "null")) return v;
        const std::size_t start = at;
        while (at < t.size() &&
               std::string_view("+-0123456789.eE").find(t[at]) != std::string_view::npos)
            ++at;
        if (at == start) Fail("value expected", at);
        v.kind_ = Kind::Number;
        v.text_ = std::string(t.substr(start, at - start));
        return v;
    }

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<Json> items_;
    std::map<std::string, std::shared_ptr<Json>> members_;
};

}  // namespace velqor::test
