// kvxword_test.cpp - the KVX data words: every path of KvxReadWord gives
// strtod's value rounded to single precision and the word's length, the
// short path takes exactly the words it is meant for, and the white-space
// scans agree with IsWhiteSpace.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tamrin/cpus.h>

#include "read/kvxword.h"

using namespace tamrin;

namespace {

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// What the C library makes of a data word: "d" read as "e", strtod, then
// single precision; not_a_number when strtod takes nothing of it.
float Reference(const std::string &word, bool *not_a_number = nullptr) {
    std::string w = word;
    for (char &c : w)
        if (c == 'd' || c == 'D') c = 'e';
    char *end = nullptr;
    const float value = static_cast<float>(std::strtod(w.c_str(), &end));
    if (not_a_number != nullptr) *not_a_number = end == w.c_str();
    return value;
}

struct Read {
    std::size_t length;
    float value;
    bool not_a_number;
};

// The word followed by `after` and, when padded, by blanks enough for the
// short path; read with the whole text as the limit.
Read ReadOne(const std::string &word, char after = ' ', bool padded = true) {
    std::string text = word + after;
    if (padded) text += std::string(32, ' ');
    Read r{0, -12345.0f, false};
    r.length = KvxReadWord(text.data(), text.size(), r.value, r.not_a_number);
    return r;
}

// Whether the short path takes the word, and the value it gives.
bool Short(const std::string &word, float &value) {
    std::string text = word + std::string(32, ' ');
    kvxword_internal::ShortWord w;
    if (!kvxword_internal::ShortDecimal(text.data(), w)) return false;
    EXPECT_EQ(w.length, word.size()) << word;
    value = kvxword_internal::ShortWordValue(w);
    return true;
}

// Words of every form.
const char *const EVERY_FORM[] = {
    // Short plain decimals: signs, points, exponents, zeros.
    "0", "-0", "0.0", "-0.000", "00000", "5.", "-5.", ".5", "-.5", "1e5", "1E+05", "1e-5", "-1e-05",
    "1e0", "1e-0", "7e+000", "0e99", "-0e-99", "0.0e999", "1.", "123", "-987654321", "0.71207869",
    "-0.70209962", "3.2481603e-17", "0.00012345678", "-1.2345678e-05", "12345678", "1234567.8",
    "3.4028235e+38", "1.4e-45", "1.1754944e-38",
    // The limits of the short path: 15 characters, 15 digits, an
    // exponent of three digits, a decimal exponent of 22.
    "123456789012345", "-12345678901234", "1.2345678901234", "999999999999999", "0.0000000000001",
    "1e22", "1e-22", "-1e+22", "1e23", "1e-23", "9.99999999e-23", "123456789012e10",
    "123456789012e11", "1.23456789e-14", "1.234567891e-14", "5e-324", "1234567890123456",
    "12345678901234567", "1e100", "1e-100", "1e1000", "1e0005", "0.000000000000000000001",
    "0.0000000000000000000001",
    // Exponents beyond every counter's range: infinity or zero as strtod
    // gives them, never a wrapped-around exponent (2^32 + 1 read as 1).
    "1.00000000000000e4294967297", "1.00000000000000e-4294967297", "1e4294967297",
    "1.5e99999999999999999999", "-2.5e-99999999999999999999", "1.00000000000000d4294967297",
    // Single-precision midpoints and their neighbours.
    "16777217", "16777216.5", "1.00000006", "1.0000000596046448", "33554435e-1",
    "3.4028235677973366e38", "7.0064923216240854e-46",
    // Not short, not plain, or not numbers at all.
    "+1", "+1.5", "1e", "1e+", "1e-", "e5", "-e5", ".", "-", "-.", ".e1", "1.2.3", "1e5.", "1ee5",
    "1e5e", "--1", "1-", "1-2", "1e+-5", "0x10", "0X1P-3", "inf", "-Infinity", "nan", "1d5",
    "1.5D-3", "1,5", "1e5x", "abc", "#"};

}  // namespace

TEST(KvxReadWord, EveryFormAsStrtodWithAndWithoutRoomForTheShortPath) {
    for (const char *w : EVERY_FORM) {
        const std::string word = w;
        bool not_a_number = false;
        const float want = Reference(word, &not_a_number);
        for (const bool padded : {true, false}) {
            const Read r = ReadOne(word, ' ', padded);
            EXPECT_EQ(r.length, word.size()) << word;
            EXPECT_EQ(Bits(r.value), Bits(want)) << word << (padded ? "" : ", at the end");
            EXPECT_EQ(r.not_a_number, not_a_number) << word;
        }
    }
}

TEST(KvxReadWord, ShortPathTakesJustItsWords) {
    struct Case {
        const char *word;
        bool is_short;
    };
    const Case cases[] = {{"0.71207869", true},
                          {"-3.2481603e-07", true},
                          {"5.", true},
                          {".5", true},
                          {"-0", true},
                          {"1E+05", true},
                          {"123456789012345", true},
                          {"0e999", true},
                          {"1e22", true},
                          {"1234567890123456", false},  // 16 characters
                          {"1e1000", false},            // four exponent digits
                          {"1e23", false},              // outside the one exact operation
                          {"3.2481603e-17", false},     // likewise: 10^-24
                          {"+1", false},
                          {"1e", false},
                          {"1e+", false},
                          {".", false},
                          {"-", false},
                          {"1.2.3", false},
                          {"1e5.", false},
                          {"1ee5", false},
                          {"1-", false},
                          {"0x1", false},
                          {"1d5", false},
                          {"nan", false}};
    for (const Case &c : cases) {
        float value = 0;
        EXPECT_EQ(Short(c.word, value), c.is_short) << c.word;
        if (c.is_short) {
            EXPECT_EQ(Bits(value), Bits(Reference(c.word))) << c.word;
        }
    }
}

TEST(KvxReadWord, EndsAtAnyWhiteSpaceAndNotAtOtherBytes) {
    for (const char after : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        const Read r = ReadOne("-1.25e-3", after);
        EXPECT_EQ(r.length, 8u) << int(after);
        EXPECT_EQ(r.value, -1.25e-3f);
    }
    // A NUL byte or a byte of 0x80 and above is part of the word: the word
    // reads as strtod reads it up to a NUL, or is not a number.
    const std::string nul(
        "1.5\0"
        "7",
        5);
    const Read with_nul = ReadOne(nul);
    EXPECT_EQ(with_nul.length, 5u);
    EXPECT_EQ(with_nul.value, 1.5f);
    const Read high = ReadOne("1.5\xC3\xA9");
    EXPECT_EQ(high.length, 5u);
    EXPECT_EQ(high.value, 1.5f);
    // No white space within the limit: the limit comes back, nothing read.
    std::string text = "1.5";
    float value = 7;
    bool nan = false;
    EXPECT_EQ(KvxReadWord(text.data(), text.size(), value, nan), text.size());
    text = std::string(40, '1');
    EXPECT_EQ(KvxReadWord(text.data(), text.size(), value, nan), text.size());
    EXPECT_EQ(value, 7.0f);
}

TEST(KvxReadWord, RandomPlainDecimalsAsStrtod) {
    // Words built from the grammar of plain decimals, with lengths on both
    // sides of the short path's limits: sign, digits, point, digits,
    // exponent of up to four digits with or without a sign.
    std::mt19937_64 random(20261222);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    int taken_short = 0;
    constexpr int WORDS = 200000;
    for (int i = 0; i < WORDS; ++i) {
        std::string word;
        if (random() % 2) word += '-';
        word += digits(static_cast<int>(random() % 9));
        if (random() % 4) word += '.' + digits(static_cast<int>(random() % 10));
        if (word.find_first_of("0123456789") == std::string::npos) word += '7';
        if (random() % 3 == 0) {
            word += "eE"[random() % 2];
            const int sign = static_cast<int>(random() % 3);
            if (sign) word += "+-"[sign - 1];
            word += digits(1 + static_cast<int>(random() % 4));
        }
        const Read r = ReadOne(word, "  \n\t"[random() % 4]);
        ASSERT_EQ(r.length, word.size()) << word;
        ASSERT_EQ(Bits(r.value), Bits(Reference(word))) << word;
        ASSERT_FALSE(r.not_a_number) << word;
        float value;
        taken_short += Short(word, value);
    }
    // Most of them take the short path, so that the table tests it.
    EXPECT_GT(taken_short, WORDS / 2);
}

TEST(KvxWhiteSpace, ScansAgreeWithIsWhiteSpaceForEveryByte) {
    // Each byte value at each place of a block of 64, among blanks and
    // letters; the mask and the leading count must say what IsWhiteSpace
    // says of every place.
    for (const char fill : {' ', 'x'}) {
        for (int c = 0; c < 256; ++c) {
            for (int at = 0; at < 64; at += 7) {
                std::string block(80, fill);
                block[at] = static_cast<char>(c);
                uint64_t want = 0;
                for (int i = 0; i < 64; ++i)
                    want |= uint64_t{IsWhiteSpace(static_cast<unsigned char>(block[i]))} << i;
                ASSERT_EQ(KvxWhiteSpaceMask64(block.data()), want) << c << " at " << at;
                ASSERT_EQ(kvxword_internal::WhiteSpaceMask64Bytewise(block.data()), want)
                    << c << " at " << at;
                std::size_t lead = 0;
                while (lead < block.size() && IsWhiteSpace(static_cast<unsigned char>(block[lead])))
                    ++lead;
                ASSERT_EQ(KvxLeadingWhiteSpace(block.data(), block.size()), lead)
                    << c << " at " << at;
            }
        }
    }
    // Runs of mixed white space across the 16-character steps, and a text
    // of white space only.
    const std::string mixed = std::string(17, ' ') + "\t\r\n\v\f" + std::string(20, ' ') + "1 ";
    EXPECT_EQ(KvxLeadingWhiteSpace(mixed.data(), mixed.size()), mixed.size() - 2);
    EXPECT_EQ(KvxLeadingWhiteSpace(mixed.data(), 30), 30u);
    EXPECT_EQ(KvxLeadingWhiteSpace(mixed.data(), 0), 0u);
}

namespace {

// The words of a text and where each starts.
struct Text {
    std::string bytes;
    std::vector<uint32_t> at;
    void Add(const std::string &word, const std::string &space) {
        at.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += word + space;
    }
};

// What one pass over a text gives, batch after batch of at most `batch`
// words (the cache, when one is given, kept from batch to batch).
struct Pass {
    std::vector<float> values;
    std::vector<uint8_t> lengths;
    std::vector<int> runs;  // each batch's words before its first declined one
};

template <class Run>
Pass RunBatches(const Text &text, int batch, std::size_t avail, Run run) {
    Pass pass;
    const int words = static_cast<int>(text.at.size());
    pass.values.assign(text.at.size(), -1.0f);
    pass.lengths.assign(text.at.size(), 99);
    for (int first = 0; first < words; first += batch) {
        const int n = std::min(batch, words - first);
        pass.runs.push_back(run(text.bytes.data(), text.at.data() + first, n, avail,
                                pass.values.data() + first, pass.lengths.data() + first));
    }
    return pass;
}

// The same words, values and runs from the plain path, from the cache of
// shapes where the processor has AVX2, and from KvxShortDecimals.
void ExpectEveryPathAgrees(const Text &text, const char *what) {
    for (const int batch : {1, 7, 128, 300}) {
        const std::size_t avail = text.bytes.size();
        const Pass plain = RunBatches(text, batch, avail, kvxword_internal::ShortDecimalsPlain);
        KvxShapeCache chosen_cache;
        const Pass chosen = RunBatches(text, batch, avail,
                                       [&](const char *p, const uint32_t *at, int count,
                                           std::size_t limit, float *values, uint8_t *lengths) {
                                           return KvxShortDecimals(chosen_cache, p, at, count,
                                                                   limit, values, lengths);
                                       });
        std::vector<const Pass *> others{&chosen};
#if defined(__x86_64__)
        KvxShapeCache cache;
        Pass by_shape;
        if (CpuHasAvx2()) {
            by_shape = RunBatches(text, batch, avail,
                                  [&](const char *p, const uint32_t *at, int count,
                                      std::size_t limit, float *values, uint8_t *lengths) {
                                      return kvxword_internal::ShortDecimalsByShape(
                                          cache, p, at, count, limit, values, lengths);
                                  });
            others.push_back(&by_shape);
        }
#endif
        for (const Pass *other : others) {
            ASSERT_EQ(other->runs, plain.runs) << what << ", batches of " << batch;
            for (std::size_t j = 0; j < text.at.size(); ++j) {
                const std::string word = text.bytes.substr(text.at[j], 16);
                ASSERT_EQ(other->lengths[j], plain.lengths[j]) << what << ": " << word;
                if (plain.lengths[j] != 0) {
                    ASSERT_EQ(Bits(other->values[j]), Bits(plain.values[j]))
                        << what << ": " << word;
                }
            }
        }
        // Every word the plain path takes has strtod's value.
        for (std::size_t j = 0; j < text.at.size(); ++j) {
            if (plain.lengths[j] == 0) continue;
            const std::string word = text.bytes.substr(text.at[j], plain.lengths[j]);
            ASSERT_EQ(Bits(plain.values[j]), Bits(Reference(word))) << what << ": " << word;
        }
    }
}

}  // namespace

TEST(KvxShortDecimals, ShapesLookedUpGiveWhatEachWordGivesAlone) {
    // Pairs and runs of words that a lookup of shapes could confuse: the
    // same places of their non-digits with other characters there, or
    // another white space after them; each first met with other digits.
    const std::vector<std::string> confusable = {"1.5e+05",
                                                 "2.5e-05",
                                                 "3.5E-05",
                                                 "4.5e*05",
                                                 "5.5d-05",
                                                 "-1.25",
                                                 "+1.25",
                                                 "#1.25",
                                                 "0.5",
                                                 "0.7",
                                                 "12.5",
                                                 "12,5",
                                                 "1e5",
                                                 "1d5",
                                                 "1e5x",
                                                 "-.5",
                                                 "-5.",
                                                 "--5",
                                                 "5--",
                                                 "1e-5",
                                                 "1e--",
                                                 "0",
                                                 "-0",
                                                 "0.000",
                                                 "1e22",
                                                 "1e23",
                                                 "9e22",
                                                 "2e-22",
                                                 "2e-23",
                                                 "0e99",
                                                 "5e-99",
                                                 "123456789012345",
                                                 "12345678901234",
                                                 "1.2345678901234",
                                                 "1234567890123456"};
    Text pairs;
    const std::string spaces[] = {" ", "\t", "\n", "  ", "\r\n", "\v", "\f"};
    for (int round = 0; round < 3; ++round) {
        for (const char *w : EVERY_FORM) pairs.Add(w, spaces[round]);
        for (std::size_t i = 0; i < confusable.size(); ++i)
            pairs.Add(confusable[(i * 7 + round) % confusable.size()],
                      spaces[(i + round) % std::size(spaces)]);
    }
    pairs.bytes += std::string(32, ' ');
    ExpectEveryPathAgrees(pairs, "confusable words");

    // Many shapes, more than the cache has slots, with their digits drawn
    // at random, so that slots are taken over and met again.
    std::mt19937_64 random(20261222);
    const auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    Text many;
    for (int i = 0; i < 20000; ++i) {
        std::string word = random() % 2 ? "-" : "";
        word += digits(static_cast<int>(random() % 4));
        if (random() % 4) word += '.' + digits(static_cast<int>(random() % 9));
        if (word.find_first_of("0123456789") == std::string::npos) word += '3';
        if (random() % 3 == 0) {
            word += "eE"[random() % 2];
            const int sign = static_cast<int>(random() % 3);
            if (sign) word += "+-"[sign - 1];
            word += digits(1 + static_cast<int>(random() % 3));
        }
        many.Add(word, spaces[random() % std::size(spaces)]);
    }
    many.bytes += std::string(32, ' ');
    ExpectEveryPathAgrees(many, "random shapes");
}

#if defined(__x86_64__)
TEST(KvxShortDecimals, AWordMeetingAnotherShapeInItsSlotIsTakenAsItIs) {
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
    // Every slot holds the same shape, another word's; each word is then
    // read alone, so that it meets that shape whatever its hash.
    std::vector<std::string> words(std::begin(EVERY_FORM), std::end(EVERY_FORM));
    for (const char *w : {"125", "15", "1.5", "-5", "1e5", "1.5e-05", "1.5e+05", "1.5E-05", "0.25",
                          "2.5", "25.", ".25", "-.25", "-0.25"})
        words.push_back(w);
    for (const char tail : {'\0', '\x80', '\x89', '\xA0', '\xFF', '\x0E', '\x1F'}) {
        words.push_back(std::string("1.5") + tail);
        words.push_back(std::string("1") + tail + "5");
    }
    for (const char *shape :
         {"1.5", "125", "-5", "1e5", "1.5e-05", "1.5e+05", "0.25", "-0.25", "123456789012345"}) {
        std::string text = std::string(shape) + std::string(32, ' ');
        const uint32_t zero = 0;
        float value;
        uint8_t length;
        KvxShapeCache one;
        kvxword_internal::ShortDecimalsByShape(one, text.data(), &zero, 1, text.size(), &value,
                                               &length);
        ASSERT_EQ(length, std::strlen(shape)) << shape;
        const KvxShapeCache::Shape *filled = nullptr;
        for (const KvxShapeCache::Shape &s : one.shapes)
            if (s.length != 0) filled = &s;
        ASSERT_NE(filled, nullptr) << shape;
        for (const std::string &word : words) {
            for (const char after : {' ', '\n'}) {
                KvxShapeCache poisoned;
                for (KvxShapeCache::Shape &s : poisoned.shapes) s = *filled;
                const std::string w = word + after + std::string(32, ' ');
                float got = -1, want = -1;
                uint8_t got_length = 99, want_length = 99;
                kvxword_internal::ShortDecimalsByShape(poisoned, w.data(), &zero, 1, w.size(), &got,
                                                       &got_length);
                kvxword_internal::ShortDecimalsPlain(w.data(), &zero, 1, w.size(), &want,
                                                     &want_length);
                ASSERT_EQ(got_length, want_length) << word << " meeting " << shape;
                if (want_length != 0) {
                    ASSERT_EQ(Bits(got), Bits(want)) << word << " meeting " << shape;
                }
            }
        }
    }
}
#endif

TEST(KvxShortDecimals, WordsNearTheEndOfTheTextAreDeclined) {
    // A word with fewer than SHORT_DECIMAL_BYTES readable is left to the
    // other paths, as is every word after it; the run stops before it.
    Text text;
    for (int i = 0; i < 6; ++i) text.Add("0.25", " ");
    ExpectEveryPathAgrees(text, "unpadded");
    KvxShapeCache cache;
    float values[6];
    uint8_t lengths[6];
    const int run = KvxShortDecimals(cache, text.bytes.data(), text.at.data(), 6, text.bytes.size(),
                                     values, lengths);
    const int readable = static_cast<int>(
        (text.bytes.size() - kvxword_internal::SHORT_DECIMAL_BYTES) / 5 + 1);  // starts 5 apart
    EXPECT_EQ(run, readable);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(lengths[j], j < readable ? 4 : 0) << j;
}

TEST(KvxGatherWordStarts, EveryWayFindsTheStartsThatAByteScanFinds) {
    using Gather = int (*)(const char *, std::size_t &, std::size_t, std::size_t, uint64_t &,
                           uint32_t *, int, int);
    std::vector<Gather> ways{KvxGatherWordStarts, kvxword_internal::GatherWordStartsPlain};
#if defined(__x86_64__)
    if (CpuHasAvx2()) ways.push_back(kvxword_internal::GatherWordStartsAvx2);
#endif
    // The starts of the words of text[0, n) that begin a block taken, a
    // word starting at 0 when `before` says white space comes first.
    const auto scan = [](const std::string &text, std::size_t n, bool before) {
        std::vector<uint32_t> starts;
        for (std::size_t i = 0; i < n; ++i) {
            const bool space = IsWhiteSpace(static_cast<unsigned char>(text[i]));
            const bool after_space =
                i == 0 ? before : IsWhiteSpace(static_cast<unsigned char>(text[i - 1]));
            if (!space && after_space) starts.push_back(static_cast<uint32_t>(i));
        }
        return starts;
    };
    // Every byte value at places across three blocks, among blanks and
    // among letters, after white space or not.
    for (const Gather gather : ways) {
        for (const char fill : {' ', 'x'}) {
            for (int c = 0; c < 256; ++c) {
                for (int at = 0; at < 192; at += 13) {
                    std::string text(192, fill);
                    text[static_cast<std::size_t>(at)] = static_cast<char>(c);
                    for (const uint64_t before : {uint64_t{0}, uint64_t{1}}) {
                        uint32_t starts[128];
                        std::size_t b = 0;
                        uint64_t carry = before;
                        const int count =
                            gather(text.data(), b, 1000, text.size(), carry, starts, 0, 128);
                        ASSERT_EQ(b, 192u);
                        ASSERT_EQ(std::vector<uint32_t>(starts, starts + count),
                                  scan(text, 192, before != 0))
                            << "byte " << c << " at " << at;
                        ASSERT_EQ(carry,
                                  uint64_t{IsWhiteSpace(static_cast<unsigned char>(text[191]))});
                    }
                }
            }
        }
        // The stops: room for a block's 32 words, a block past `last`, a
        // block past avail.
        std::string ones;
        for (int i = 0; i < 512; ++i) ones += "1 ";
        struct Stop {
            std::size_t last, avail;
            int count, most;
            std::size_t b_after;
        };
        const Stop stops[] = {{1000, 1024, 0, 128, 256}, {1000, 1024, 10, 128, 192},
                              {100, 1024, 0, 128, 128},  {1000, 100, 0, 128, 64},
                              {1000, 1024, 97, 128, 0},  {63, 1024, 0, 128, 64}};
        for (const Stop &s : stops) {
            uint32_t starts[128];
            std::size_t b = 0;
            uint64_t carry = 1;
            const int count =
                gather(ones.data(), b, s.last, s.avail, carry, starts, s.count, s.most);
            EXPECT_EQ(b, s.b_after) << s.last << " " << s.avail << " " << s.count;
            EXPECT_EQ(count, s.count + static_cast<int>(b / 2)) << s.last << " " << s.avail;
        }
    }
}
