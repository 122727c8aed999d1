// jsonvalue.cpp - the JSON reader.

#include "support/jsonvalue.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tamrin {

// The scan is linear and stops at the first match, so of two members with the same name the
// earlier one is found. Index i links a name to its value, so keys and values must stay equally
// long; the parser appends to both together. A value it read as anything but an object has no keys
// and gives nullptr. The pointer is into values and holds only until that vector changes.
const JsonValue *JsonValue::Find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &values[i];
    return nullptr;
}

namespace {

// A recursive descent with p_ as its one cursor: Value looks at the next character, reads one
// value and calls itself for members and items. The first failure goes into error_, and every
// level returns once that is set. The characters of text are not copied, so they must outlive the
// parser.
class JsonParser {
  public:
    explicit JsonParser(std::string_view text)
        : p_(text.data()), begin_(p_), end_(p_ + text.size()) {}

    std::string Parse(JsonValue &v) {
        Value(v, 0);
        if (error_.empty()) {
            Blank();
            // Blanks may follow the top value, but nothing else: "1 2" fails here.
            if (p_ != end_) Fail("text after the value");
        }
        return error_;
    }

  private:
    void Fail(const std::string &what) {
        if (!error_.empty()) return;
        int line = 1;
        for (const char *q = begin_; q < p_ && q < end_; ++q) line += *q == '\n';
        error_ = "line " + std::to_string(line) + ": " + what;
    }
    void Blank() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool Word(std::string_view w) {
        // The length is tested first, so that the view never reaches past end_. What follows the
        // word is left to the caller: in "truex" the x fails as text after the value.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }
    // The lead byte tells the length, and each later byte carries six bits: 0xe9 gives 0xc0 | 3 =
    // 0xc3, then 0x80 | 0x29 = 0xa9.
    static void PutUtf8(std::string &out, uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    bool Hex4(uint32_t &c) {
        if (end_ - p_ < 4) return false;
        unsigned v = 0;
        // from_chars stops at the first character that is no hexadecimal digit, so reaching p_ + 4
        // proves that all four are digits. On failure p_ has not moved.
        const auto r = std::from_chars(p_, p_ + 4, v, 16);
        if (r.ptr != p_ + 4) return false;
        p_ += 4;
        c = v;
        return true;
    }
    bool String(std::string &out) {
        ++p_;  // the opening quote
        while (p_ < end_ && *p_ != '"') {
            const unsigned char ch = static_cast<unsigned char>(*p_);
            // Line breaks and tabs must come as escapes; bytes from 0x80 up pass through
            // unchanged.
            if (ch < 0x20) {
                Fail("a control character in a string");
                return false;
            }
            if (ch != '\\') {
                out += *p_++;
                continue;
            }
            // A backslash as the last character of the text leaves the loop and is reported below
            // as an unended string.
            if (++p_ == end_) break;
            const char e = *p_++;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t c;
                    if (!Hex4(c)) {
                        Fail("a bad \\u escape");
                        return false;
                    }
                    // A character above U+FFFF comes as two escapes, a high and a low surrogate.
                    // Six more characters must be there before p_[0] and p_[1] may be read.
                    if (c >= 0xd800 && c < 0xdc00 && end_ - p_ >= 6 && p_[0] == '\\' &&
                        p_[1] == 'u') {
                        const char *save = p_;
                        p_ += 2;
                        uint32_t low;
                        if (Hex4(low) && low >= 0xdc00 && low < 0xe000) {
                            // Each half gives ten bits: d83d and de00 make 0x10000 + (0x3d << 10)
                            // + 0x200 = 0x1f600.
                            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                        } else {
                            // The second escape is no low half, so it is given back and the next
                            // turn of the loop reads it by itself.
                            p_ = save;
                        }
                    }
                    PutUtf8(out, c);
                    break;
                }
                default:
                    Fail("a bad escape in a string");
                    return false;
            }
        }
        if (p_ == end_) {
            Fail("a string that does not end");
            return false;
        }
        ++p_;
        return true;
    }
    void Value(JsonValue &v, int depth) {
        // The top value has depth 0 and each level adds one; the test comes before any further
        // recursion, which bounds the stack used.
        if (depth > MAX_JSON_DEPTH) return Fail("nested too deep");
        Blank();
        if (p_ == end_) return Fail("a value expected");
        const char c = *p_;
        if (c == '{') {
            v.type = JsonValue::OBJECT;
            ++p_;
            Blank();
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return;
            }
            for (;;) {
                Blank();
                // A comma leads back here, so "{"a":1,}" fails for want of a name.
                if (p_ == end_ || *p_ != '"') return Fail("a member name expected");
                std::string key;
                if (!String(key)) return;
                Blank();
                if (p_ == end_ || *p_ != ':') return Fail("':' expected");
                ++p_;
                JsonValue member;
                Value(member, depth + 1);
                // member is appended only once it has been read whole, so keys and values stay
                // paired even when a read fails.
                if (!error_.empty()) return;
                v.keys.push_back(std::move(key));
                v.values.push_back(std::move(member));
                Blank();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    return;
                }
                return Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v.type = JsonValue::ARRAY;
            ++p_;
            Blank();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return;
            }
            for (;;) {
                JsonValue item;
                // After a comma a value must follow: in "[1,]" this call meets the bracket and
                // fails.
                Value(item, depth + 1);
                if (!error_.empty()) return;
                v.items.push_back(std::move(item));
                Blank();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    return;
                }
                return Fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v.type = JsonValue::STRING;
            // The result can be ignored, because String has recorded any failure in error_.
            String(v.text);
            return;
        }
        if (Word("true")) {
            v.type = JsonValue::BOOLEAN;
            v.boolean = true;
            return;
        }
        // boolean and, for null, type keep their defaults here, which is why v must come in fresh.
        if (Word("false")) {
            v.type = JsonValue::BOOLEAN;
            return;
        }
        if (Word("null")) return;
        // from_chars needs no terminating zero and ignores the locale. It also takes "inf" and
        // "nan", which the isfinite test below turns away.
        const auto r = std::from_chars(p_, end_, v.number);
        if (r.ec == std::errc::result_out_of_range) {
            v.number = *p_ == '-' ? -HUGE_VAL : HUGE_VAL;
        } else if (r.ec != std::errc() || !std::isfinite(v.number)) {
            return Fail("a value expected");
        }
        v.type = JsonValue::NUMBER;
        p_ = r.ptr;
    }

    const char *p_, *begin_, *end_;
    std::string error_;
};

}  // namespace

std::string ParseJson(std::string_view text, JsonValue &value) {
    // Value relies on the defaults and appends to the vectors, so what an earlier read left must
    // go first. After a failure value may hold part of the tree.
    value = JsonValue();
    return JsonParser(text).Parse(value);
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for < 0x20 and
        // be escaped by mistake.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace tamrin
