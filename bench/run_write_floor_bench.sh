#!/usr/bin/env bash
# run_write_floor_bench.sh - tolvane against the write floor: cat of a file
# of the same size into /dev/shm.
#
#   bench/run_write_floor_bench.sh BUILD_DIR [REPETITIONS] [SIZE ...]
#
# For each SIZE (default 1000 and 4000) the script writes a SIZE x SIZE
# vortex field with make_vio and its KVX text once, then times, alternately
# and REPETITIONS times (default 5), into /dev/shm (memory, so that no disk
# is measured):
#   - cat of the KVX text (a file of exactly the output's size), the floor;
#   - tolvane on all the CPUs the script may use;
#   - tolvane on one CPU (taskset to the first CPU of the script's mask).
# Prints the medians and table rows (| figure | anchor | ratio | goal |
# verdict |): tolvane at most 1.2 times cat on all CPUs and 2.5 times on one
# CPU, and its peak resident memory at most the mesh (12 bytes a node) plus
# 16 MiB.  Work files are removed at the end.  Exit status 1 when a program
# is missing or a run fails; a missed goal is printed, not an error.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[REPETITIONS] [SIZE ...]" 0 "$@"
reps=${2:-$(bench_repetitions 5)}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1000 4000)
require_programs "$make_vio" "$tolvane" "$peak_rss"
shm=/dev/shm
[[ -d $shm && -w $shm ]] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "${TMPDIR:-/tmp}/write_floor.XXXXXX")
out=$(mktemp -d "$shm/write_floor.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
# The first CPU of this script's affinity mask, for the one-CPU runs.
one_cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')

# timed OUT CMD...: runs CMD >OUT (OUT removed first) and prints seconds.
timed() {
    local dest=$1 start end
    shift
    rm -f "$dest"
    stamp_ns start
    "$@" >"$dest"
    stamp_ns end
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.5f\n", (e - s) / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() {  # row FIGURE ANCHOR RATIO GOAL
    awk -v f="$1" -v a="$2" -v r="$3" -v g="$4" 'BEGIN {
        printf "| %s | %s | %.2f | <= %.2f | %s |\n", f, a, r, g, (r <= g ? "met" : "MISSED") }'
}

echo "CPUs this script may use: $(nproc); one-CPU runs on CPU $one_cpu"
for n in "${sizes[@]}"; do
    field=$work/field$n.vio
    text=$work/field$n.kvx
    "$make_vio" --pattern vortex "$n" "$n" 1 "$field"
    "$tolvane" "$field" >"$text"
    cat "$field" "$text" >/dev/null
    floor=() all=() one=()
    for ((r = 0; r < reps; r++)); do
        floor+=("$(timed "$out/cat.kvx" cat "$text")")
        all+=("$(timed "$out/all.kvx" "$tolvane" "$field")")
        one+=("$(timed "$out/one.kvx" taskset -c "$one_cpu" "$tolvane" "$field")")
    done
    cmp -s "$out/all.kvx" "$text" && cmp -s "$out/one.kvx" "$text" || {
        echo "$0: outputs differ at $n x $n" >&2
        exit 1
    }
    rm -f "$out"/*.kvx
    f=$(printf '%s\n' "${floor[@]}" | median)
    a=$(printf '%s\n' "${all[@]}" | median)
    o=$(printf '%s\n' "${one[@]}" | median)
    rss=$("$peak_rss" "$tolvane" "$field" 2>&1 >"$out/rss.kvx" | awk '/^peak_rss:/ { print $2 }')
    rm -f "$out/rss.kvx"
    bytes=$(stat -c %s "$text")
    awk -v n="$n" -v b="$bytes" -v f="$f" -v a="$a" -v o="$o" -v rss="$rss" 'BEGIN {
        printf "%d x %d (%.1f MB of text), median of the runs: cat %.4f s, tolvane %.4f s on all CPUs, %.4f s on one; peak RSS %d KiB\n",
               n, n, b / 1e6, f, a, o, rss }' </dev/null
    row "tolvane $n x $n, all CPUs" "cat of the same bytes into /dev/shm" "$(awk -v a="$a" -v f="$f" 'BEGIN { print a / f }')" 1.2
    row "tolvane $n x $n, 1 CPU" "cat of the same bytes into /dev/shm" "$(awk -v a="$o" -v f="$f" 'BEGIN { print a / f }')" 2.5
    row "tolvane $n x $n peak memory" "mesh + 16 MiB" "$(awk -v r="$rss" -v n="$n" 'BEGIN { print r / ((12 * n * n + 16 * 1048576) / 1024) }')" 1.0
    rm -f "$field" "$text"
done
