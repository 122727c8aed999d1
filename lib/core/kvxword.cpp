// kvxword.cpp - the general conversion of a KVX data word.

#include "kvxword.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

double KvxConvertWord(const char *p, std::size_t n, bool &not_a_number) {
    using kvxword_internal::IsDigit;
    not_a_number = false;
    unsigned char c0 = p[0];
    bool plain = IsDigit(c0) || c0 == '.' || (c0 == '-' && n > 1 && (IsDigit(p[1]) || p[1] == '.'));
    double value = 0.0;
    if (plain) {
        std::from_chars_result r = std::from_chars(p, p + n, value);
        if (r.ec == std::errc() && r.ptr == p + n) return value;
    }
    // The exact path: "d" and "D" read as "e", the word ends at a NUL byte
    // as it would in a C string.
    char word[KVX_WORD_LIMIT + 1];
    for (std::size_t i = 0; i < n; ++i) word[i] = (p[i] == 'd' || p[i] == 'D') ? 'e' : p[i];
    word[n] = '\0';
    char *end = nullptr;
    value = std::strtod(word, &end);
    not_a_number = end == word;
    return value;
}
