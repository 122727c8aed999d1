// kvxranges_test.cpp - the range reader of KVX data words on its own: its
// values, reports and resume offset against reading the same bytes word by
// word, with ranges and windows made small so that their edges fall inside
// words, on block edges and between the words of a long run of white space.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvx_testsupport.h"
#include "read/kvxranges.h"
#include "read/kvxword.h"
#include "scopedthreads.h"

using namespace tamrin;

namespace {

// What reading the words of text from begin one by one gives.
struct Expected {
    KvxRangeRead::Outcome outcome = KvxRangeRead::Read;
    std::vector<float> values;
    long long bad = -1;
    std::string bad_text;
    long long stop = -1;
    bool too_long = false;
    long long resume = -1;
};

constexpr float UNTOUCHED = -12345.0f;

Expected WordByWord(const std::string &text, std::size_t begin, long long wanted) {
    Expected e;
    e.values.assign(static_cast<std::size_t>(wanted), UNTOUCHED);
    std::size_t i = begin;
    for (long long w = 0; w < wanted; ++w) {
        while (i < text.size() && IsWhiteSpace(text[i])) ++i;
        const std::size_t limit = std::min(text.size() - i, KVX_WORD_LIMIT);
        float value = 0;
        bool not_a_number = false;
        const std::size_t n =
            limit == 0 ? 0 : KvxReadWord(text.data() + i, limit, value, not_a_number);
        if (n == limit) {
            e.outcome = KvxRangeRead::Short;
            e.stop = w;
            e.too_long = limit == KVX_WORD_LIMIT;
            e.resume = e.too_long ? static_cast<long long>(i) : static_cast<long long>(text.size());
            return e;
        }
        if (not_a_number && e.bad < 0) {
            e.bad = w;
            e.bad_text = text.substr(i, n);
        }
        e.values[static_cast<std::size_t>(w)] = value;
        i += n + 1;
    }
    e.resume = static_cast<long long>(i);
    return e;
}

// Data words of many shapes: short and long decimals, exponents of both
// signs and "d" exponents, words that are not numbers where `bad` is set,
// a few long words (up to `longest` characters), and runs of every kind of
// white space, some longer than a block of 64 characters.
std::string Words(int count, uint32_t seed, bool bad, std::size_t longest) {
    uint32_t s = seed;
    const auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    static const char *const spaces[] = {" ", "  ", "\n", "\t", "\r\n", " \v\f "};
    std::string text;
    for (int w = 0; w < count; ++w) {
        const uint32_t kind = next() % 16;
        if (kind < 8) {
            text += std::to_string(static_cast<int>(next() % 2000) - 1000) + "." +
                    std::to_string(next() % 1000) + "e" + std::to_string(int(next() % 40) - 20);
        } else if (kind < 11) {
            text += std::to_string(next() % 100000) + std::to_string(next() % 100000) +
                    std::to_string(next() % 100000) + "." + std::to_string(next());
        } else if (kind == 11) {
            text += "-2.5d" + std::to_string(next() % 30);
        } else if (kind == 12 && bad) {
            text += "x" + std::to_string(w);
        } else if (kind == 13 && next() % 4 == 0) {
            // A long word: a point and digits, a tiny number.
            const std::size_t n = 3 + next() % (longest - 2);
            text += "0." + std::string(n - 3, '0') + "7";
        } else {
            text += std::to_string(next() % 10);
        }
        const uint32_t gap = next() % 32;
        if (gap == 0)
            text += std::string(70 + next() % 100, ' ');  // a run across a block edge
        else
            text += spaces[gap % 6];
    }
    return text;
}

// Word counts of text from begin, as the reader counts them.
long long WordCount(const std::string &text, std::size_t begin) {
    long long n = 0;
    bool in_word = false;
    for (std::size_t i = begin; i < text.size(); ++i) {
        const bool space = IsWhiteSpace(text[i]);
        n += !space && !in_word;
        in_word = !space;
    }
    return n;
}

struct File {
    std::string path;
    int fd = -1;
    File(const std::string &name, const std::string &bytes)
        : path(kvxtest::WriteFile(name, bytes)), fd(open(path.c_str(), O_RDONLY)) {}
    ~File() {
        if (fd >= 0) close(fd);
    }
};

// The small plans: ranges from 4 bytes (a word crosses many shares) to a
// few thousand, windows at their least (two word limits), 1 to 16 threads.
const KvxRangePlan plans[] = {
    {1, 64, 2 * KVX_WORD_LIMIT},    {1, 1000, 4096},
    {2, 4, 2 * KVX_WORD_LIMIT},     {3, 7, 2 * KVX_WORD_LIMIT},
    {4, 100, 2 * KVX_WORD_LIMIT},   {5, 333, 8192},
    {16, 2000, 2 * KVX_WORD_LIMIT}, {4, 1 << 18, 1 << 18},
};

std::string Describe(const KvxRangePlan &p) {
    return std::to_string(p.threads) + " threads, ranges of " + std::to_string(p.range_bytes) +
           ", window " + std::to_string(p.window);
}

void ExpectSame(const KvxRangeRead &got, const std::vector<float> &values, const Expected &e) {
    EXPECT_EQ(got.outcome, e.outcome);
    EXPECT_EQ(got.stop, e.stop);
    EXPECT_EQ(got.too_long, e.too_long);
    EXPECT_EQ(got.resume, e.resume);
    // A word that is not a number after the stop may be found by another
    // range; before it, the first one is the one word by word meets.
    if (e.bad >= 0) {
        EXPECT_EQ(got.bad, e.bad);
        EXPECT_EQ(got.bad_text, e.bad_text);
    } else {
        EXPECT_TRUE(got.bad < 0 || (e.stop >= 0 && got.bad > e.stop)) << got.bad;
    }
    const long long compared = e.stop >= 0 ? e.stop : static_cast<long long>(values.size());
    long long differing = 0, first = -1;
    for (long long w = 0; w < compared; ++w) {
        if (std::memcmp(&values[w], &e.values[w], sizeof(float)) != 0) {
            if (first < 0) first = w;
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "first at word " << first;
}

// Every plan, on files whose data start after a header line, with every
// word wanted, a part of them (the rest of the file left behind the resume
// offset), the words before the first that is not a number, and one more
// than there are.
TEST(KvxRanges, SameWordsReportsAndResumeAsWordByWord) {
    const std::string header = "# Begin: Data Text\n";
    struct Case {
        const char *name;
        std::string data;
    };
    const Case cases[] = {
        {"plain", Words(3000, 1, false, 40)},
        {"bad-and-long-words", Words(3000, 2, true, 1022)},
        {"no-final-space", Words(500, 3, false, 300) + "1.25"},
    };
    for (const Case &c : cases) {
        const std::string text = header + c.data;
        File file(std::string("ranges-") + c.name, text);
        ASSERT_GE(file.fd, 0);
        const long long words = WordCount(text, header.size());
        std::vector<long long> counts = {words, words / 2 + 1, words + 1};
        // Up to the first word that is not a number: it is not reported.
        if (const long long bad = WordByWord(text, header.size(), words).bad; bad > 0)
            counts.push_back(bad);
        for (const long long wanted : counts) {
            const Expected e = WordByWord(text, header.size(), wanted);
            for (const KvxRangePlan &plan : plans) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(wanted) + " of " +
                             std::to_string(words) + " words, " + Describe(plan));
                std::vector<float> values(static_cast<std::size_t>(wanted), UNTOUCHED);
                const KvxRangeRead got =
                    ReadKvxRanges(file.fd, static_cast<long long>(header.size()),
                                  static_cast<long long>(text.size()), wanted, values.data(), plan);
                ExpectSame(got, values, e);
            }
        }
    }
}

// Words that cannot be read: too long at 1023 characters (a word of 1022
// is read), and the last word cut by the end of the file.
TEST(KvxRanges, WordTooLongOrCutByTheEnd) {
    const std::string ok = "0." + std::string(1019, '0') + "5";  // 1022 characters
    const std::string data = Words(400, 4, false, 30) + ok + "\n" + Words(100, 5, false, 30) +
                             std::string(KVX_WORD_LIMIT, '7') + " " + Words(400, 6, true, 30);
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"too-long", data},
        {"cut-by-end", Words(700, 7, false, 20) + "3.5e1"},
        {"cut-after-spaces", Words(700, 8, false, 20) + std::string(200, ' ')},
    };
    for (const Case &c : cases) {
        File file(std::string("short-") + c.name, c.text);
        ASSERT_GE(file.fd, 0);
        const long long wanted = WordCount(c.text, 0) + 3;
        const Expected e = WordByWord(c.text, 0, wanted);
        ASSERT_EQ(e.outcome, KvxRangeRead::Short);
        for (const KvxRangePlan &plan : plans) {
            SCOPED_TRACE(std::string(c.name) + ", " + Describe(plan));
            std::vector<float> values(static_cast<std::size_t>(wanted), UNTOUCHED);
            const KvxRangeRead got = ReadKvxRanges(
                file.fd, 0, static_cast<long long>(c.text.size()), wanted, values.data(), plan);
            ExpectSame(got, values, e);
        }
    }
}

// A file that ends before the end it was given (cut short since its size
// was taken), or a descriptor that cannot be read: the read is declined,
// and the reader falls back to reading word by word.
TEST(KvxRanges, FileEndingEarlyIsDeclined) {
    const std::string text = Words(2000, 9, false, 20);
    File file("ends-early", text);
    ASSERT_GE(file.fd, 0);
    const long long size = static_cast<long long>(text.size());
    const long long wanted = WordCount(text, 0);
    for (const KvxRangePlan &plan : plans) {
        SCOPED_TRACE(Describe(plan));
        std::vector<float> values(static_cast<std::size_t>(wanted + 100));
        for (const long long end : {size + 1, size + 5000}) {
            EXPECT_EQ(ReadKvxRanges(file.fd, 0, end, wanted + 100, values.data(), plan).outcome,
                      KvxRangeRead::Declined)
                << end;
        }
        EXPECT_EQ(ReadKvxRanges(-1, 0, size, wanted, values.data(), plan).outcome,
                  KvxRangeRead::Declined);
    }
}

// Which data sections are read in ranges, and on how many threads: a
// section of 1 MiB or more is read so on one thread too, a section whose few
// words wanted sit in front of a large rest of the file is not, and a count
// set by TAMRIN_THREADS holds whatever the size, within the cap.
TEST(KvxRanges, PlanFollowsTheSizeOfTheWordsWanted) {
    constexpr long long MiB = 1 << 20;
    struct Case {
        const char *threads;  // TAMRIN_THREADS
        long long bytes, wanted;
        bool ranges;
        int count;
    };
    const Case cases[] = {
        {"1", MiB - 1, MiB, false, 0},
        {"1", MiB, MiB, true, 1},
        {"4", MiB / 2, MiB, true, 4},
        {"4", 8 * MiB, MiB, true, 4},
        {"32", 100 * MiB, 100 * MiB, true, KVX_RANGE_MAX_THREADS},
        {"1", 100 * MiB, 30, false, 0},
        {"4", 0, 30, false, 0},
    };
    for (const Case &c : cases) {
        ScopedThreadCount threads(c.threads);
        KvxRangePlan plan;
        plan.threads = -1;
        SCOPED_TRACE(std::string(c.threads) + " threads, " + std::to_string(c.bytes) + " bytes");
        EXPECT_EQ(KvxRangePlanFor(c.bytes, c.wanted, plan), c.ranges);
        if (c.ranges) {
            EXPECT_EQ(plan.threads, c.count);
        }
    }
}

}  // namespace
