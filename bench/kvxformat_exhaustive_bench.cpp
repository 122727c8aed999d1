// kvxformat_exhaustive_bench - compares FormatKvxValue with snprintf's
// "% -14.8g" for every one of the 2^32 float bit patterns.
//
//   kvxformat_exhaustive_bench [THREADS [STRIDE]]
//
// The patterns are split over THREADS threads (default: the CPUs the
// process may use, UsableCpuCount).  With a STRIDE above 1 only every
// STRIDE-th pattern is checked, for a quick run.  Prints the number of patterns checked, the number
// of mismatches (the first few in full), the wall time of the comparison, and the time of
// FormatKvxValue alone over the same patterns.  Exit status 0 when there is no mismatch.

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
    const uint64_t sink = RunParallel(threads, stride, FormatRange);
    const double format_time = SecondsSince(start);

    std::printf("patterns checked: %" PRIu64 " (stride %" PRIu64 ", %d threads)\n", checked, stride,
                threads);
    std::printf("mismatches: %" PRIu64 "\n", mismatches);
    std::printf("comparison with snprintf: %.1f s wall\n", compare_time);
    std::printf("FormatKvxValue alone: %.2f s wall, %.2f ns per value per thread (checksum %" PRIu64
                ")\n",
                format_time, format_time * 1e9 * threads / static_cast<double>(checked), sink);
    return mismatches == 0 ? 0 : 1;
}
