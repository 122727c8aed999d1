// benchtable.h - the row that every benchmark prints for each of its goals,
// and the median its figures are taken as.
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

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

#endif  // TAMRIN_BENCHTABLE_H
