// benchtable.h - what the benchmarks share: the row that every benchmark
// prints for each of its goals, the median its figures are taken as, how
// many times it repeats a timing, the seconds since a moment, the read
// floor, and the scoped thread count the tests use too
// (tests/scopedthreads.h).
//
// A row is one line of five cells,
//
//     | figure | anchor | ratio | goal | verdict |
//
// figure: what was measured; anchor: what it is measured against, in the
// same run; ratio: figure over anchor; goal: the bound on the ratio
// ("<= 2.0" or ">= 4.0"); verdict: "met" or "MISSED".  bench/run_all.sh
// gathers the rows of every benchmark into one table; a benchmark script
// prints the same line with printf.

#ifndef TAMRIN_BENCHTABLE_H
#define TAMRIN_BENCHTABLE_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/scopedthreads.h"

// Prints one row.  at_most: the goal is ratio <= goal, else ratio >= goal.
// Returns whether the goal is met.
inline bool PrintTableRow(const std::string &figure, const std::string &anchor, double ratio,
                          double goal, bool at_most = true) {
    const bool met = at_most ? ratio <= goal : ratio >= goal;
    std::printf("| %s | %s | %.2f | %s %.2f | %s |\n", figure.c_str(), anchor.c_str(), ratio,
                at_most ? "<=" : ">=", goal, met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

// The median of the values (the mean of the middle two for an even count);
// 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How many times a benchmark repeats each timing: fallback, or, when
// bench/run_all.sh --runs N runs every benchmark N times and exports
// TAMRIN_BENCH_RUNS=N, about 1/N of it (rounded up, at least one), as
// bench_repetitions of benchlib.sh does for the scripts.  A value that is
// not a positive whole number counts as 1.
inline int BenchRepetitions(int fallback) {
    const char *text = std::getenv("TAMRIN_BENCH_RUNS");
    if (text == nullptr || *text < '1' || *text > '9') return fallback;
    char *end = nullptr;
    const long runs = std::strtol(text, &end, 10);
    if (*end != '\0' || runs < 1) return fallback;
    if (runs >= fallback) return 1;
    return static_cast<int>((fallback + runs - 1) / runs);
}

// The seconds from since until now, on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The seconds that reading the whole file with read() in 1 MiB chunks into
// one page-aligned buffer takes, as `dd bs=1M of=/dev/null` reads it (a
// buffer that starts in the first bytes of a page, as an ordinary
// allocation does, makes the kernel's copy several times slower on some
// processors); -1 when the file cannot be opened.
inline double ReadFloorSeconds(const std::string &path) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    static const std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char *>(std::aligned_alloc(4096, chunk)), &std::free);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    while (read(fd, buffer.get(), chunk) > 0) {
    }
    close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif  // TAMRIN_BENCHTABLE_H
