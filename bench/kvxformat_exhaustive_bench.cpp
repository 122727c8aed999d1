// kvxformat_exhaustive_bench - compares FormatKvxValue with snprintf's
// "% -14.8g" for every one of the 2^32 float bit patterns, and the data
// lines of WriteKvxDataLines with FormatKvxDataLine's (FormatKvxValue's
// fields, one line at a time).
//
//   kvxformat_exhaustive_bench [THREADS [STRIDE]]
//
// The lines are formatted several values at a time, apart from the single
// value, so each pattern is checked in lines of its own (v, v, v) and mixed
// with two other patterns (v, w, u), w and u running through all patterns
// in another order, so that every value stands in every place of a line.
// The patterns are split over THREADS threads (default: the CPUs the
// process may use, UsableCpuCount).  With a STRIDE above 1 only every
// STRIDE-th pattern is checked, for a quick run.  Prints the number of
// patterns checked, the number of mismatches of values and of lines (the
// first few in full), the wall times of the comparisons, and the time of
// FormatKvxValue alone over the same patterns.  Exit status 0 when there is
// no mismatch.

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <tamrin/cpus.h>
#include <tamrin/kvxformat.h>

#include "benchtable.h"

using namespace tamrin;

namespace {

constexpr uint64_t PATTERN_COUNT = uint64_t{1} << 32;
constexpr int MAX_SHOWN = 10;

std::mutex shown_mutex;
int shown = 0;

float FromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

uint64_t CompareRange(uint64_t first, uint64_t last, uint64_t stride) {
    uint64_t mismatches = 0;
    char want[32], got[16];
    for (uint64_t b = first; b < last; b += stride) {
        const float v = FromBits(static_cast<uint32_t>(b));
        std::snprintf(want, sizeof want, "% -14.8g", static_cast<double>(v));
        FormatKvxValue(got, v);
        if (std::strlen(want) != 14 || std::memcmp(want, got, 14) != 0) {
            ++mismatches;
            std::lock_guard<std::mutex> lock(shown_mutex);
            if (shown < MAX_SHOWN) {
                ++shown;
                std::printf("mismatch 0x%08" PRIx64 ": printf \"%s\", formatter \"%.14s\"\n", b,
                            want, got);
            }
        }
    }
    return mismatches;
}

// The two lines of pattern b.
Vec3f SameLine(uint32_t b) {
    const float v = FromBits(b);
    return Vec3f(v, v, v);
}
Vec3f MixedLine(uint32_t b) {
    return Vec3f(FromBits(b), FromBits(b * 0x9E3779B1u), FromBits(~((b << 13) | (b >> 19))));
}

// Writes the lines of patterns first, first + stride, ... below last with
// WriteKvxDataLines on the calling thread and compares them.
uint64_t CompareLines(uint64_t first, uint64_t last, uint64_t stride) {
    constexpr size_t BATCH = 4096;
    std::vector<Vec3f> nodes;
    std::vector<char> text(BATCH * KVX_DATA_LINE_LENGTH);
    uint64_t mismatches = 0;
    for (Vec3f (*make)(uint32_t) : {SameLine, MixedLine}) {
        for (uint64_t b = first; b < last;) {
            nodes.clear();
            for (; b < last && nodes.size() < BATCH; b += stride)
                nodes.push_back(make(static_cast<uint32_t>(b)));
            // The writer's formatter, a chunk of lines at a time.
            FormatKvxDataLines(text.data(), nodes.data(), static_cast<long>(nodes.size()));
            char want[KVX_DATA_LINE_LENGTH];
            for (size_t i = 0; i < nodes.size(); ++i) {
                const char *got = text.data() + i * KVX_DATA_LINE_LENGTH;
                FormatKvxDataLine(want, nodes[i]);
                if (std::memcmp(want, got, KVX_DATA_LINE_LENGTH) == 0) continue;
                ++mismatches;
                std::lock_guard<std::mutex> lock(shown_mutex);
                if (shown < MAX_SHOWN) {
                    ++shown;
                    std::printf("line mismatch for %g %g %g: fields \"%.44s\", line \"%.44s\"\n",
                                static_cast<double>(nodes[i].x), static_cast<double>(nodes[i].y),
                                static_cast<double>(nodes[i].z), want, got);
                }
            }
        }
    }
    return mismatches;
}

uint64_t FormatRange(uint64_t first, uint64_t last, uint64_t stride) {
    uint64_t sum = 0;
    char got[16];
    for (uint64_t b = first; b < last; b += stride) {
        FormatKvxValue(got, FromBits(static_cast<uint32_t>(b)));
        sum += static_cast<unsigned char>(got[3]);
    }
    return sum;
}

// Runs fn over [0, 2^32) in interleaved chunks on the given threads and
// returns the sum of its results.
template <class Fn>
uint64_t RunParallel(int threads, uint64_t stride, Fn fn) {
    constexpr uint64_t CHUNK = uint64_t{1} << 22;
    std::atomic<uint64_t> next{0}, total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            uint64_t local = 0;
            for (uint64_t c; (c = next.fetch_add(CHUNK)) < PATTERN_COUNT;) {
                // Start each chunk on a multiple of the stride.
                const uint64_t first = (c + stride - 1) / stride * stride;
                local += fn(first, c + CHUNK, stride);
            }
            total += local;
        });
    }
    for (std::thread &t : pool) t.join();
    return total;
}

}  // namespace

int main(int argc, char **argv) {
    int threads = UsableCpuCount();
    if (argc > 1) threads = std::atoi(argv[1]);
    if (threads < 1) threads = 1;
    uint64_t stride = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (stride < 1) stride = 1;
    const uint64_t checked = (PATTERN_COUNT + stride - 1) / stride;

    auto start = std::chrono::steady_clock::now();
    const uint64_t mismatches = RunParallel(threads, stride, CompareRange);
    const double compare_time = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    const uint64_t line_mismatches = RunParallel(threads, stride, CompareLines);
    const double line_time = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    const uint64_t sink = RunParallel(threads, stride, FormatRange);
    const double format_time = SecondsSince(start);

    std::printf("patterns checked: %" PRIu64 " (stride %" PRIu64 ", %d threads)\n", checked, stride,
                threads);
    std::printf("mismatches: %" PRIu64 "\n", mismatches);
    std::printf("comparison with snprintf: %.1f s wall\n", compare_time);
    std::printf("data lines differing from the fields: %" PRIu64 " of %" PRIu64 " (%.1f s wall)\n",
                line_mismatches, 2 * checked, line_time);
    std::printf("FormatKvxValue alone: %.2f s wall, %.2f ns per value per thread (checksum %" PRIu64
                ")\n",
                format_time, format_time * 1e9 * threads / static_cast<double>(checked), sink);
    return mismatches == 0 && line_mismatches == 0 ? 0 : 1;
}
