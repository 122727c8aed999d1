// Tests of the KVX data-line formatter against snprintf's "% -14.8g".

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <tamrin/kvxformat.h>

using namespace tamrin;

namespace {

float FromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

std::string Printf(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "% -14.8g", static_cast<double>(v));
    return buf;
}

std::string PrintfLine(const Vec3f &v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "% -14.8g % -14.8g % -14.8g\n", static_cast<double>(v.x),
                  static_cast<double>(v.y), static_cast<double>(v.z));
    return buf;
}

// Formats v between guard bytes and checks it against snprintf, the width
// and that nothing past the 14 characters was touched.
::testing::AssertionResult SameAsPrintf(float v) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    char *end = FormatKvxValue(buf + 8, v);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", bits);
    if (end != buf + 8 + KVX_VALUE_WIDTH)
        return ::testing::AssertionFailure() << hex << ": bad end";
    for (int i : {0, 7, 8 + KVX_VALUE_WIDTH, 31}) {
        if (buf[i] != '#') return ::testing::AssertionFailure() << hex << ": wrote outside";
    }
    const std::string want = Printf(v);
    const std::string got(buf + 8, KVX_VALUE_WIDTH);
    if (want != got) {
        return ::testing::AssertionFailure()
               << hex << ": printf \"" << want << "\", formatter \"" << got << "\"";
    }
    return ::testing::AssertionSuccess();
}

TEST(KvxFormatTest, SpecialValuesMatchPrintf) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        const char *text;
    };
    const Case cases[] = {
        {0.0f, " 0            "},
        {-0.0f, "-0            "},
        {inf, " inf          "},
        {-inf, "-inf          "},
        {nan, " nan          "},
        {-nan, "-nan          "},
        {FromBits(0x7f800001), " nan          "},  // signalling
        {FromBits(0xffffffff), "-nan          "},
        {0.5f, " 0.5          "},
        {1.0f, " 1            "},
        {-1.0f, "-1            "},
        {100.0f, " 100          "},
        {12345678.0f, " 12345678     "},
        {99999999.0f, " 1e+08        "},
        {1e8f, " 1e+08        "},
        {0.0001f, " 9.9999997e-05"},   // the float lies just below 1e-4
        {0x1p-12f, " 0.00024414062"},  // 2.44140625e-4, a tie: to even
        {0.00012345678f, " 0.00012345678"},
        {-0.00012345678f, "-0.00012345678"},
        {0x1p-16f, " 1.5258789e-05"},
        {0x1p-17f, " 7.6293945e-06"},  // 7.62939453125e-6
        {-1.2345678e-38f, "-1.2345678e-38"},
        {std::numeric_limits<float>::max(), " 3.4028235e+38"},
        {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
        {std::numeric_limits<float>::min(), " 1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), " 1.4012985e-45"},
        {FromBits(0x007fffff), " 1.1754942e-38"},  // largest subnormal
        // Nine digits ending in 5 and a tail of less than 2^-23 of the last
        // digit above or below: the double estimate cannot decide these.
        {FromBits(0x38d61f49), " 0.00010210143"},  // 1.02101425000000745e-4
        {FromBits(0x38dd8d16), " 0.0001056438 "},  // 1.05643804999999702e-4
        {FromBits(0x37067f7a), " 8.0167029e-06"},  // 8.01670285000000149e-6
        {FromBits(0x3194708d), " 4.3201624e-09"},  // 4.32016244999999799e-9
        {FromBits(0x5c535452), " 2.3793572e+17"},  // 237935724999999488
        {FromBits(0x6088d193), " 7.8870582e+19"},  // 78870581500000075776
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(SameAsPrintf(c.v));
        char buf[KVX_VALUE_WIDTH];
        FormatKvxValue(buf, c.v);
        EXPECT_EQ(std::string(buf, KVX_VALUE_WIDTH), c.text);
    }
}

TEST(KvxFormatTest, SubnormalsAndExtremesMatchPrintf) {
    for (uint32_t bits = 1; bits < 0x10000; ++bits) ASSERT_TRUE(SameAsPrintf(FromBits(bits)));
    for (uint32_t bits = 0x007f0000; bits < 0x00810000; ++bits) {
        ASSERT_TRUE(SameAsPrintf(FromBits(bits)));  // around the smallest normal
        ASSERT_TRUE(SameAsPrintf(FromBits(bits | 0x80000000)));
    }
    for (uint32_t bits = 0x7f7f0000; bits < 0x7f800000; ++bits) {
        ASSERT_TRUE(SameAsPrintf(FromBits(bits)));  // the largest floats
    }
}

// Powers of ten, their neighbours, and the boundaries where the layout
// changes (1e-5/1e-4 and 1e7/1e8) or the rounding carries into a new digit.
TEST(KvxFormatTest, PowersOfTenAndNeighboursMatchPrintf) {
    for (int p = -45; p <= 38; ++p) {
        const float v = static_cast<float>(std::pow(10.0L, p));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int d = -40; d <= 40; ++d) {
            const float w = FromBits(bits + d);
            ASSERT_TRUE(SameAsPrintf(w));
            ASSERT_TRUE(SameAsPrintf(-w));
        }
    }
    // 9.99999995e-5 .. 9.9999999e7: values that round up to the next power.
    for (int p = -45; p <= 38; ++p) {
        const float v = static_cast<float>(9.99999995L * std::pow(10.0L, p - 1));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int d = -8; d <= 8; ++d) ASSERT_TRUE(SameAsPrintf(FromBits(bits + d)));
    }
}

// Floats whose exact value has nine significant digits ending in 5 are
// ties: printf rounds them to even.  Each k * 2^-j with few bits is exact.
TEST(KvxFormatTest, TiesAtTheNinthDigitRoundToEven) {
    EXPECT_EQ(Printf(1234567.25f), " 1234567.2    ");
    EXPECT_TRUE(SameAsPrintf(1234567.25f));
    EXPECT_TRUE(SameAsPrintf(1234567.75f));
    EXPECT_TRUE(SameAsPrintf(2.5f));
    int ties = 0;
    // Integers of nine digits that are floats end in an even digit, so the
    // ties lie in the fractions: m / 2^j for 24-bit m.
    for (int j = 1; j <= 30; ++j) {
        for (uint32_t m = (1u << 23); m < (1u << 24); m += 997) {
            const float v = std::ldexp(static_cast<float>(m), -j);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.30e", static_cast<double>(v));
            ASSERT_TRUE(SameAsPrintf(v));
            // Count the ones whose exact expansion is d.dddddddd5 exactly.
            std::string digits = std::string(buf, 1) + std::string(buf + 2, 30);
            const size_t last = digits.find_last_not_of('0');
            if (last == 8 && digits[8] == '5') ++ties;
        }
    }
    EXPECT_GT(ties, 100);
}

TEST(KvxFormatTest, RandomBitPatternsMatchPrintf) {
    std::mt19937 gen(20240611);
    for (int i = 0; i < 3000000; ++i) ASSERT_TRUE(SameAsPrintf(FromBits(gen())));
}

TEST(KvxFormatTest, DataLineMatchesPrintf) {
    const Vec3f values[] = {
        Vec3f(0.5f, -0.25f, 0.0f),
        Vec3f(-0.0f, 1e-30f, -3.4028235e38f),
        Vec3f(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
              -1.2345678e-38f),
    };
    for (const Vec3f &v : values) {
        char buf[KVX_DATA_LINE_LENGTH + 2];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(FormatKvxDataLine(buf, v), buf + KVX_DATA_LINE_LENGTH);
        EXPECT_EQ(buf[KVX_DATA_LINE_LENGTH], '#');
        EXPECT_EQ(std::string(buf, KVX_DATA_LINE_LENGTH), PrintfLine(v));
    }
    EXPECT_EQ(PrintfLine(Vec3f(0.5f, 0.5f, 0.5f)),
              " 0.5            0.5            0.5          \n");
}

// Closes a FILE on scope exit.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string ReadAll(FILE *f) {
    std::string text;
    std::rewind(f);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

std::vector<Vec3f> RandomNodes(long count, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<Vec3f> nodes(static_cast<size_t>(count));
    for (Vec3f &v : nodes) v.Set(FromBits(gen()), FromBits(gen()), FromBits(gen()));
    return nodes;
}

// Counts from nothing to many blocks: the single-thread path and the
// parallel one, with a partial last block, give snprintf's bytes in order.
TEST(KvxFormatTest, WriteKvxDataLinesMatchesPrintf) {
    for (long count : {0L, 1L, 1457L, 300001L}) {
        const std::vector<Vec3f> nodes = RandomNodes(count, static_cast<unsigned>(count));
        FilePtr f(std::tmpfile());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(WriteKvxDataLines(f.get(), nodes.data(), count), 0);
        ASSERT_EQ(std::fflush(f.get()), 0);
        const std::string got = ReadAll(f.get());
        ASSERT_EQ(got.size(), static_cast<size_t>(count) * KVX_DATA_LINE_LENGTH);
        std::string want;
        want.reserve(got.size());
        for (const Vec3f &v : nodes) want += PrintfLine(v);
        ASSERT_TRUE(got == want) << "count " << count;
    }
}

// Both writers write large counts straight to a stream's descriptor, in
// writes that end at multiples of a window of the file: into a file after
// text the stream still held (the windows then start inside a line and at
// an odd offset), into a pipe, and into a memory stream (no descriptor),
// the lines come in order between what was written through the stream
// before and after, and the stream's position is the end of what it wrote.
TEST(KvxFormatTest, TheWritersFollowAndLeadTheStreamsOwnText) {
    const std::string before(1001, 'b'), after = "# End: data text\n";
    struct Case {
        long count;
        int threads;
    };
    for (const Case c : {Case{5825, 0}, Case{5826, 0}, Case{20000, 0}, Case{20000, 3},
                         Case{2 * KVX_BLOCK_LINES, 1}, Case{50000, 2}}) {
        const long count = c.count;
        const std::vector<Vec3f> nodes = RandomNodes(count, static_cast<unsigned>(count));
        std::string want = before;
        for (const Vec3f &v : nodes) want += PrintfLine(v);
        want += after;
        // Writes the three parts to f; false when a write failed.
        const auto write = [&](FILE *f) {
            return std::fputs(before.c_str(), f) >= 0 &&
                   WriteKvxDataLines(f, nodes.data(), count, c.threads) == 0 &&
                   std::fputs(after.c_str(), f) >= 0 && std::fflush(f) == 0;
        };
        {
            FilePtr f(std::tmpfile());
            ASSERT_NE(f, nullptr);
            ASSERT_TRUE(write(f.get())) << count;
            EXPECT_EQ(std::ftell(f.get()), static_cast<long>(want.size())) << count;
            EXPECT_TRUE(ReadAll(f.get()) == want)
                << "file, count " << count << ", threads " << c.threads;
        }
        {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            std::string got;
            std::thread reader([&] {
                char buf[65536];
                for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
                    got.append(buf, static_cast<size_t>(n));
                close(ends[0]);
            });
            FILE *f = fdopen(ends[1], "w");
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(write(f)) << count;
            std::fclose(f);
            reader.join();
            EXPECT_TRUE(got == want) << "pipe, count " << count << ", threads " << c.threads;
        }
        {
            char *text = nullptr;
            size_t size = 0;
            FILE *f = open_memstream(&text, &size);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(write(f)) << count;
            std::fclose(f);
            EXPECT_TRUE(std::string(text, size) == want)
                << "memory, count " << count << ", threads " << c.threads;
            std::free(text);
        }
    }
}

// Field-like values in every layout (0.000ddd, integer and fraction
// digits, exponent form, zeros) with one to eight significant digits,
// values that round up into the next power of ten, and values the fast
// arithmetic leaves to the exact one, mixed in lines with infinities, NaNs
// and subnormals: the writer makes a chunk of lines at a time, several
// values side by side, and hands a line with an odd value to the plain
// formatter, so each value comes in every place of a line and of a group.
TEST(KvxFormatTest, WriteKvxDataLinesMatchesPrintfInEveryLayout) {
    std::vector<float> values;
    // Read from decimal text, so that each has the significant digits
    // written (a product with a power of ten carries noise into the eighth
    // digit); 3.000001 and 7.0000005 are near a half-way point, and some of
    // the floats nearest a power of ten round up into it (the one nearest
    // 1e-6, 9.99999997e-07, prints as 1e-06).
    const char *const mantissas[] = {"1",        "1.5",      "1.25",     "1.125",
                                     "1.0625",   "1.03125",  "1.234567", "1.2345678",
                                     "9.876543", "3.000001", "7.0000005"};
    for (int p = -7; p <= 9; ++p) {
        for (const char *m : mantissas) {
            const std::string text = std::string(m) + "e" + std::to_string(p);
            const float v = std::strtof(text.c_str(), nullptr);
            values.push_back(v);
            values.push_back(-v);
            values.push_back(std::nextafter(v, 0.0f));
        }
    }
    const float odd[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min(),
                         FromBits(0x38d61f49),
                         FromBits(0x5c535452),
                         1e-38f};
    std::mt19937 gen(1234);
    for (long count : {1L, 7L, 255L, 256L, 257L, 1000L}) {
        std::vector<Vec3f> nodes(static_cast<size_t>(count));
        for (Vec3f &v : nodes) {
            float c[3];
            for (float &x : c) {
                // One value in forty is odd, the others field-like.
                x = gen() % 40 == 0 ? odd[gen() % std::size(odd)] : values[gen() % values.size()];
            }
            v.Set(c[0], c[1], c[2]);
        }
        FilePtr f(std::tmpfile());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(WriteKvxDataLines(f.get(), nodes.data(), count, 0), 0);
        ASSERT_EQ(std::fflush(f.get()), 0);
        const std::string got = ReadAll(f.get());
        ASSERT_EQ(got.size(), static_cast<size_t>(count) * KVX_DATA_LINE_LENGTH);
        for (long i = 0; i < count; ++i) {
            ASSERT_EQ(
                got.substr(static_cast<size_t>(i) * KVX_DATA_LINE_LENGTH, KVX_DATA_LINE_LENGTH),
                PrintfLine(nodes[static_cast<size_t>(i)]))
                << "count " << count << ", line " << i;
        }
        // Into memory: the same bytes, and nothing touched beyond them.
        std::string mem(got.size() + 64, '#');
        EXPECT_EQ(FormatKvxDataLines(mem.data(), nodes.data(), count), mem.data() + got.size());
        EXPECT_EQ(mem.substr(0, got.size()), got) << "count " << count;
        EXPECT_EQ(mem.substr(got.size()), std::string(64, '#')) << "count " << count;
    }
}

// Formatting raises no floating-point exception but inexact, whatever the
// values (a process that traps invalid operations, as some simulation
// codes do, must be able to write its fields): the plain formatter looks
// at the bits of infinities and NaNs before any arithmetic, and the lanes
// of the chunked one compute 1 in their place.
TEST(KvxFormatTest, WritingRaisesNoInvalidOperation) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Vec3f> lines(300, Vec3f(std::numeric_limits<float>::signaling_NaN(), inf,
                                              std::numeric_limits<float>::denorm_min()));
    std::vector<Vec3f> nodes = RandomNodes(3000, 5);
    nodes.insert(nodes.end(), lines.begin(), lines.end());
    nodes.push_back(Vec3f(0.0f, -0.0f, std::numeric_limits<float>::max()));
    FilePtr f(std::fopen("/dev/null", "w"));
    ASSERT_NE(f, nullptr);
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_EQ(WriteKvxDataLines(f.get(), nodes.data(), static_cast<long>(nodes.size()), 0), 0);
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
}

// A full device fails at the first write that reaches it, in both paths.
TEST(KvxFormatTest, WriteFailureIsReported) {
    for (long count : {10L, 300001L}) {
        FilePtr f(std::fopen("/dev/full", "w"));
        if (f == nullptr) GTEST_SKIP() << "no /dev/full";
        const std::vector<Vec3f> nodes(static_cast<size_t>(count), Vec3f(1, 2, 3));
        const int status = WriteKvxDataLines(f.get(), nodes.data(), count);
        const int flushed = std::fflush(f.get());
        EXPECT_TRUE(status != 0 || flushed != 0) << "count " << count;
        if (count > 100000) {
            EXPECT_NE(status, 0);
        }
    }
}

// The writes straight to the descriptor (a count of a window or more, on
// one thread and on several) fail on a full device with the system's
// reason in errno, and the stream takes no text after them.
TEST(KvxFormatTest, DescriptorWriteFailureKeepsTheSystemsReason) {
    struct Case {
        long count;
        int threads;
    };
    for (const Case c : {Case{20000, 1}, Case{20000, 3}, Case{2 * KVX_BLOCK_LINES + 7, 2}}) {
        FilePtr f(std::fopen("/dev/full", "w"));
        if (f == nullptr) GTEST_SKIP() << "no /dev/full";
        const std::vector<Vec3f> nodes(static_cast<size_t>(c.count), Vec3f(1, 2, 3));
        errno = 0;
        EXPECT_NE(WriteKvxDataLines(f.get(), nodes.data(), c.count, c.threads), 0)
            << "count " << c.count << ", threads " << c.threads;
        EXPECT_EQ(errno, ENOSPC) << "count " << c.count << ", threads " << c.threads;
    }
}

}  // namespace
