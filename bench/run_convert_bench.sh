#!/usr/bin/env bash
# run_convert_bench.sh - measures tolvane against the plain stdio converter.
#
#   bench/run_convert_bench.sh BUILD_DIR [REPETITIONS]
#
# BUILD_DIR is a configured and built tree (bin/make_vio,
# bin/tolvane, bench/convert_baseline, bench/peak_rss).  The script
#   1. writes a 1000 x 1000 vortex field with make_vio and converts it with
#      convert_baseline and with tolvane, alternately, REPETITIONS times
#      (default 5), each into a file; prints the best wall time of each and
#      their ratio, and checks with cmp that the two outputs are identical;
#      The goal is a ratio of at least 8.
#   2. converts 250 x 250, 1000 x 1000 and 2000 x 2000 fields, and the thin
#      1 x 4000000 and 4000000 x 1 fields, with tolvane and prints the best time, the time per node and the peak resident set
#      size of each, to show that time and memory grow linearly, with the
#      memory goal (12 bytes a node for the mesh plus 16 MiB) beside it.
# Work files go to a temporary directory that is removed at the end.
# Exit status: 0 when the outputs agree, 1 otherwise or on a failed run.
# A goal that is missed is printed as such but does not change the status.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[REPETITIONS]" 2 "$@"
reps=${2:-$(bench_repetitions 5)}
baseline=$build/bench/convert_baseline
require_programs "$make_vio" "$tolvane" "$baseline" "$peak_rss"

work=$(mktemp -d "${TMPDIR:-/tmp}/convert_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT


# run_timed OUT PROGRAM INPUT: runs PROGRAM INPUT >OUT, prints the wall time
# in seconds.  OUT is removed first, so that freeing the pages of an earlier
# output is not timed.
run_timed() {
    local out=$1 prog=$2 input=$3 start end
    rm -f "$out"
    stamp_ns start
    "$prog" "$input" >"$out"
    stamp_ns end
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# peak_kib PROGRAM INPUT OUT: the peak RSS in KiB of PROGRAM INPUT >OUT.
peak_kib() {
    local prog=$1 input=$2 out=$3 log=$work/rss.log
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -v "$prog" "$input" >"$out" 2>"$log"
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$log"
    else
        "$peak_rss" "$prog" "$input" >"$out" 2>"$log"
        awk '/^peak_rss:/ { print $2 }' "$log"
    fi
}

echo "== tolvane against convert_baseline, 1000 x 1000 nodes, best of $reps =="
field=$work/field1000.vio
"$make_vio" --pattern vortex 1000 1000 1 "$field"
best_base="" best_tol=""
for ((r = 0; r < reps; r++)); do
    t=$(run_timed "$work/baseline.kvx" "$baseline" "$field")
    best_base=$(min "$best_base" "$t")
    t=$(run_timed "$work/tolvane.kvx" "$tolvane" "$field")
    best_tol=$(min "$best_tol" "$t")
done
status=0
if cmp -s "$work/baseline.kvx" "$work/tolvane.kvx"; then
    identical=yes
else
    identical=NO
    status=1
    cmp "$work/baseline.kvx" "$work/tolvane.kvx" >&2 || true
fi
bytes=$(wc -c <"$work/tolvane.kvx")
echo "output: $bytes bytes, byte-identical: $identical"
awk -v b="$best_base" -v t="$best_tol" 'BEGIN {
    printf "convert_baseline: %.3f s\ntolvane:          %.3f s\nratio:            %.1fx (goal >= 8x: %s)\n",
           b, t, b / t, (b / t >= 8 ? "met" : "MISSED")
    printf "| tolvane 1000 x 1000, speed-up | plain stdio converter | %.2f | >= 8.00 | %s |\n",
           b / t, (b / t >= 8 ? "met" : "MISSED") }'

echo
echo "== tolvane scaling, best of $reps =="
printf "%-12s %10s %12s %15s %15s %s\n" "nodes" "time (s)" "ns per node" "peak RSS (KiB)" \
    "goal (KiB)" "memory"
# Square fields, then thin ones of the same node count as 2000 x 2000: the
# memory goal is the same for every shape.
for shape in 250x250 1000x1000 2000x2000 1x4000000 4000000x1; do
    nx=${shape%x*} ny=${shape#*x}
    field=$work/field$shape.vio
    [[ -f $field ]] || "$make_vio" --pattern vortex "$nx" "$ny" 1 "$field"
    best=""
    for ((r = 0; r < reps; r++)); do
        t=$(run_timed "$work/scale.kvx" "$tolvane" "$field")
        best=$(min "$best" "$t")
    done
    rss=$(peak_kib "$tolvane" "$field" "$work/scale.kvx")
    awk -v nx="$nx" -v ny="$ny" -v t="$best" -v rss="$rss" 'BEGIN {
        n = nx * ny
        goal = (12 * n + 16 * 1048576) / 1024
        printf "%-12s %10.4f %12.1f %15d %15d %s\n", nx " x " ny, t, t * 1e9 / n, rss,
               goal, (rss <= goal ? "within" : "ABOVE")
        printf "| tolvane %s peak memory | mesh + 16 MiB | %.2f | <= 1.00 | %s |\n", nx " x " ny,
               rss / goal, (rss <= goal ? "met" : "MISSED") }'
    rm -f "$field"
done
exit $status
