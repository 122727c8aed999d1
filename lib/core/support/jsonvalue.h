// jsonvalue.h - a small JSON reader, for the sidecars of NumPy files and
// the .series files of time series.
//
// ParseJson reads a whole text (RFC 8259: objects, arrays, strings with
// their escapes, numbers, true, false, null) into a tree of JsonValue.  It
// nests at most MAX_JSON_DEPTH deep, so that a hostile file cannot exhaust
// the stack.

#ifndef TAMRIN_JSONVALUE_H
#define TAMRIN_JSONVALUE_H

#include <string>
#include <string_view>
#include <vector>

namespace tamrin {

inline constexpr int MAX_JSON_DEPTH = 64;

struct JsonValue {
    enum Type { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
    Type type = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;              // STRING
    std::vector<JsonValue> items;  // ARRAY
    // OBJECT: the members' names and values, in file order.
    std::vector<std::string> keys;
    std::vector<JsonValue> values;

    // The member named key of an object (the first of that name), or nullptr.
    const JsonValue *Find(std::string_view key) const;
};

// Fills value from text.  Empty on success, else the cause with its place
// ("line 3: expected ',' or '}'").
std::string ParseJson(std::string_view text, JsonValue &value);

// text as a JSON string, quotes included: '"' and '\\' escaped, the
// control characters (and DEL) as \u00XX, every other byte as it is (a
// text from outside goes through ValidUtf8 first).
std::string JsonString(std::string_view text);

}  // namespace tamrin

#endif  // TAMRIN_JSONVALUE_H
