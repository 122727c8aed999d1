// nametable.h - words that name values, looked up in a table.  Internal.
//
// The options, commands and arguments that take a word for a value (a
// background, a picture format) keep their words in a table of rows, each
// with a `name` and the value it stands for; ValueOfName is the one lookup.

#ifndef TAMRIN_SUPPORT_NAMETABLE_H
#define TAMRIN_SUPPORT_NAMETABLE_H

#include <cstddef>
#include <string_view>

namespace tamrin {

// The value (member field) of the row of rows whose name is name, into
// value; false, value unchanged, when no row has that name.
template <class Row, std::size_t N, class Value>
bool ValueOfName(const Row (&rows)[N], Value Row::*field, std::string_view name, Value &value) {
    for (const Row &row : rows) {
        if (name == row.name) {
            value = row.*field;
            return true;
        }
    }
    return false;
}

}  // namespace tamrin

#endif  // TAMRIN_SUPPORT_NAMETABLE_H
