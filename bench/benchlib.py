"""benchlib.py - what the Python benchmark scripts share (imported from the
scripts' own folder).

repetitions(default): how many times a benchmark repeats each timing.
bench/run_all.sh --runs N runs every benchmark N times and takes the median
over the runs; it exports TAMRIN_BENCH_RUNS=N so that each run does about
1/N of the default repetitions (rounded up, at least one).  Without it (or
with anything but a positive whole number) the default.  A repetition
count given on a script's command line wins over both (bench/benchlib.sh's
bench_repetitions does the same for the shell scripts).
"""

import os
import re


def repetitions(default):
    text = os.environ.get("TAMRIN_BENCH_RUNS", "")
    runs = int(text) if re.fullmatch(r"[1-9][0-9]*", text) else 1
    return -(-default // runs)


def best(function, reps, warm_up=False):
    """The best wall time of function over reps calls, and its last result;
    with warm_up, one call first that is not counted."""
    import time

    if warm_up:
        function()
    times, result = [], None
    for _ in range(reps):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def goal_row(figure, anchor, ratio, goal):
    """Prints the row of one goal in the benchmarks' common table (met when
    ratio <= goal)."""
    verdict = "met" if ratio <= goal else "MISSED"
    print(f"| {figure} | {anchor} | {ratio:.2f} | <= {goal:.2f} | {verdict} |")
