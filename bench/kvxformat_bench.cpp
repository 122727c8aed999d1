// kvxformat_bench - single-thread speed of one "% -14.8g" field: the
// formatter against snprintf and std::to_chars, on field-like values (unit
// vector components) and on random bit patterns; whole data lines, alone
// and in the writer's loop.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <tamrin/kvxformat.h>

using namespace tamrin;

namespace {

// A power of two, since Run wraps its index with VALUE_COUNT - 1 as a bit mask: 65535 + 1 = 65536,
// and 65536 & 65535 = 0. Another kind of count would skip values.
constexpr size_t VALUE_COUNT = 1 << 16;

// Filled on the first call and kept. The fixed seed gives every formatter the same sequence, and
// callers fetch it before their timed loop, so generation is not timed.
const std::vector<float> &UnitComponents() {
    static const std::vector<float> values = [] {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> v(VALUE_COUNT);
        for (float &x : v) x = dist(gen);
        return v;
    }();
    return values;
}

const std::vector<float> &RandomPatterns() {
    static const std::vector<float> values = [] {
        std::mt19937 gen(11);
        std::vector<float> v(VALUE_COUNT);
        for (float &x : v) {
            // Any 32-bit pattern can occur, so the values cover the whole exponent range, with
            // subnormals, infinities and NaNs among them.
            const uint32_t bits = gen();
            std::memcpy(&x, &bits, 4);
        }
        return v;
    }();
    return values;
}

template <class Fn>
void Run(benchmark::State &state, const std::vector<float> &values, Fn fn) {
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        fn(buf, values[i]);
        // Makes the buffer count as used; otherwise the compiler could drop formatting whose
        // result nobody reads.
        benchmark::DoNotOptimize(buf);
        i = (i + 1) & (VALUE_COUNT - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Formatter(char *buf, float v) {
    FormatKvxValue(buf, v);
}
void Snprintf(char *buf, float v) {
    // For example, 0.5 becomes a blank for the sign, "0.5", then ten blanks, to fill the width of
    // 14.
    std::snprintf(buf, 64, "% -14.8g", static_cast<double>(v));
}
// Only the digits: no sign blank and no padding.
void ToChars(char *buf, float v) {
    // Precision 8 matches the .8 of the printf format. to_chars writes no terminating null, so buf
    // must not be read as a C string afterwards.
    std::to_chars(buf, buf + 64, static_cast<double>(v), std::chars_format::general, 8);
}

void BM_Formatter_Unit(benchmark::State &s) {
    Run(s, UnitComponents(), Formatter);
}
void BM_Snprintf_Unit(benchmark::State &s) {
    Run(s, UnitComponents(), Snprintf);
}
void BM_ToChars_Unit(benchmark::State &s) {
    Run(s, UnitComponents(), ToChars);
}
void BM_Formatter_RandomBits(benchmark::State &s) {
    Run(s, RandomPatterns(), Formatter);
}
void BM_Snprintf_RandomBits(benchmark::State &s) {
    Run(s, RandomPatterns(), Snprintf);
}
void BM_ToChars_RandomBits(benchmark::State &s) {
    Run(s, RandomPatterns(), ToChars);
}

void BM_DataLine(benchmark::State &state) {
    const std::vector<float> &v = UnitComponents();
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        FormatKvxDataLine(buf, Vec3f(v[i], v[i + 1], v[i + 2]));
        benchmark::DoNotOptimize(buf);
        i = (i + 3) & (VALUE_COUNT - 4);
    }
    // One item here is a line of three fields, so this rate compares with BM_WriteLines, not with
    // the single-field benchmarks.
    state.SetItemsProcessed(state.iterations());
}

// The writer's own loop, one thread, into /dev/null: lines composed in
// place in its buffer, as tolvane writes them.
void BM_WriteLines(benchmark::State &state) {
    const std::vector<float> &v = UnitComponents();
    // 65536 / 3 gives 21845 whole vectors; the last index read below is 3 * 21844 + 2 = 65534, and
    // one component is left over.
    const long count = static_cast<long>(VALUE_COUNT / 3);
    std::vector<Vec3f> nodes(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) nodes[i] = Vec3f(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
    FILE *null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        state.SkipWithError("no /dev/null");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(WriteKvxDataLines(null, nodes.data(), count, 0));
    std::fclose(null);
    // Each iteration writes the whole block, hence the factor count.
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_Formatter_Unit);
BENCHMARK(BM_Snprintf_Unit);
BENCHMARK(BM_ToChars_Unit);
BENCHMARK(BM_Formatter_RandomBits);
BENCHMARK(BM_Snprintf_RandomBits);
BENCHMARK(BM_ToChars_RandomBits);
BENCHMARK(BM_DataLine);
BENCHMARK(BM_WriteLines);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
