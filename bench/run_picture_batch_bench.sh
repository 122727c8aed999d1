#!/usr/bin/env bash
# run_picture_batch_bench.sh - a run of snapshots drawn as PNG files by
# tolvane on every CPU against one CPU.
#
#   bench/run_picture_batch_bench.sh BUILD_DIR [FILES] [REPETITIONS]
#
# Writes FILES (default 200) snapshots of 256 x 256 nodes (random fields, so
# that no two are alike) as VIO files, then times, REPETITIONS times
# (default 3) and alternately, "tolvane -f png -o DIR" of all of them:
#   - with -j 1 on one CPU (TAMRIN_THREADS=1: one picture at a time, each
#     drawn and compressed on one thread), the anchor;
#   - with -j N, N the number of CPUs the script may use (one picture a
#     job, each on the CPUs the jobs leave);
#   - with -j 1 on every CPU (one picture at a time, each drawn and
#     compressed in bands on all CPUs), for comparison.
# Work files go to /dev/shm when it is writable (memory, so that no disk is
# measured).  Prints the frames per second (best of the repetitions) and
# the table row of the goal: -j N at least 0.6 x N times the frames per
# second of one CPU.  Exit status 1 when a program is missing or a run
# fails; a missed goal is printed, not an error.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[FILES] [REPETITIONS]" 3 "$@"
count=${2:-200}
reps=${3:-$(bench_repetitions 3)}
require_programs "$tolvane" "$make_vio"
if ! "$tolvane" --help | grep -q -- '--size'; then
    echo "$0: this tolvane has no picture formats (built without Cairo)" >&2
    exit 1
fi

base=/dev/shm
[[ -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/picture_batch_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
for ((i = 1; i <= count; i++)); do
    "$make_vio" --pattern random --seed "$i" 256 256 1 "$(printf '%s/run/m%06d.vio' "$work" "$i")" > /dev/null
done
cpus=$(nproc)

# seconds COMMAND...: the wall-clock seconds of one run into a fresh folder.
seconds() {
    rm -rf "$work/out"
    local start end
    stamp_ns start
    "$@" -q -f png -o "$work/out" "$work"/run/*.vio 2> "$work/err.txt" ||
        { cat "$work/err.txt" >&2; exit 1; }
    stamp_ns end
    [[ $(find "$work/out" -name '*.png' | wc -l) -eq $count ]] ||
        { echo "$0: not every picture was written" >&2; exit 1; }
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

one=() all=() wide=()
for ((r = 0; r < reps; r++)); do
    one+=("$(TAMRIN_THREADS=1 seconds "$tolvane" -j 1)")
    all+=("$(seconds "$tolvane" -j "$cpus")")
    wide+=("$(seconds "$tolvane" -j 1)")
done
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
t_one=$(best "${one[@]}") t_all=$(best "${all[@]}") t_wide=$(best "${wide[@]}")

echo "tolvane -f png of $count snapshots of 256 x 256 nodes at 800 x 600 ($cpus CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)), best of $reps"
printf '%-44s %9s %9s\n' "" "seconds" "frames/s"
rate() { awk -v c="$count" -v t="$1" 'BEGIN { printf "%.1f", c / t }'; }
printf '%-44s %9.3f %9s\n' "-j 1 on one CPU" "$t_one" "$(rate "$t_one")"
printf '%-44s %9.3f %9s\n' "-j $cpus (one picture a job)" "$t_all" "$(rate "$t_all")"
printf '%-44s %9.3f %9s\n' "-j 1, each picture on all CPUs" "$t_wide" "$(rate "$t_wide")"
awk -v one="$t_one" -v all="$t_all" -v n="$cpus" -v c="$count" 'BEGIN {
    s = one / all; goal = 0.6 * n
    printf "scaling -j %d / -j 1: %.2f (goal: at least %.1f, 0.6 x %d CPUs)\n", n, s, goal, n
    printf "| %d PNGs 256 x 256, -j %d, frames per second | -j 1 on one CPU | %.2f | >= %.2f | %s |\n",
           c, n, s, goal, (s >= goal ? "met" : "MISSED") }'
