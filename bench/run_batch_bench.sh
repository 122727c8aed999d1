#!/usr/bin/env bash
# run_batch_bench.sh - measures tolvane's option command line.
#
#   bench/run_batch_bench.sh BUILD_DIR [REPETITIONS]
#
# BUILD_DIR is a built tree (bin/make_vio, bin/tolvane, bench/peak_rss).  Work files go to /dev/shm (or TMPDIR when there is no
# /dev/shm), so that the figures are the converter's and not a disk's.  The
# script prints, best of REPETITIONS runs each (default 3):
#   1. 64 files of 512 x 512 nodes: `tolvane -j N -o DIR` against GNU
#      parallel running the single-file tolvane once per file with the same
#      N, at N = 1 and N = the CPUs this process may use; their ratio (goal
#      >= 1.0); and the speed-up of N = CPUs over N = 1, by default and
#      with TAMRIN_THREADS=1 (every job on one thread, so that only the jobs
#      run in parallel; goal >= 0.6 x N);
#   2. vti and npy output of a 2000 x 2000 field, the whole run (reading
#      the VIO file included), against cat writing a file of the same size
#      (goal: at most 2 x);
#   3. the peak resident set size of one job on the 2000 x 2000 field and
#      of N jobs on N such fields, against the goal of the mesh (12 bytes a
#      node) plus 16 MiB a job.
# Each goal is also one row "| figure | anchor | ratio | goal | verdict |"
# for bench/run_all.sh.  A missed goal is printed as such; the exit status
# is 1 only when a run fails or GNU parallel's outputs differ from
# tolvane's.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[REPETITIONS]" 2 "$@"
reps=${2:-$(bench_repetitions 3)}
require_programs "$make_vio" "$tolvane" "$peak_rss"
command -v parallel > /dev/null || { echo "$0: GNU parallel is missing (apt-get install parallel)" >&2; exit 1; }

base=/dev/shm
[[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/batch_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpus=$(nproc)

# best_of CMD...: the best wall time in seconds of REPETITIONS runs of CMD;
# the folder "$work/out" is emptied before each run and not timed.
best_of() {
    local best="" start end t
    for ((r = 0; r < reps; r++)); do
        rm -rf "$work/out"
        mkdir "$work/out"
        stamp_ns start
        "$@"
        stamp_ns end
        t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }')
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
# copy_file SRC DST: the anchor, cat of a file of the same size (no shell
# started inside the timed window).
copy_file() { cat "$1" > "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v g="$2" -v dir="$3" 'BEGIN {
    ok = (dir == "ge") ? v >= g : v <= g; print ok ? "met" : "MISSED" }'; }
# row FIGURE ANCHOR RATIO ge|le GOAL: the goal's row in the common format.
rows=()
row() {
    local op=">="
    [[ $4 == le ]] && op="<="
    rows+=("$(printf '| %s | %s | %.2f | %s %.2f | %s |' "$1" "$2" "$3" "$op" "$5" "$(verdict "$3" "$5" "$4")")")
}

echo "== 64 files of 512 x 512 nodes, best of $reps ($cpus CPUs usable, load average $(cut -d' ' -f1 /proc/loadavg)) =="
mkdir "$work/in"
"$make_vio" --pattern random 512 512 1 "$work/seed.vio"
inputs=()
for n in $(seq -w 0 63); do
    cp "$work/seed.vio" "$work/in/m0000$n.vio"
    inputs+=("$work/in/m0000$n.vio")
done
single_file() {  # GNU parallel running the single-file tolvane per file
    parallel -j "$1" "'$tolvane' {} > '$work/out'/{/.}.kvx" ::: "${inputs[@]}"
}
batch() { "$tolvane" -q -j "$1" -o "$work/out" "${inputs[@]}" 2> /dev/null; }
printf "%-28s %10s %10s %8s %8s\n" "" "tolvane -j" "parallel" "ratio" "goal"
declare -A batch_time
for n in 1 "$cpus"; do
    tb=$(best_of batch "$n")
    tp=$(best_of single_file "$n")
    batch_time[$n]=$tb
    r=$(ratio "$tp" "$tb")
    printf "%-28s %9ss %9ss %8s %8s %s\n" "N = $n" "$tb" "$tp" "$r" ">= 1.0" "$(verdict "$r" 1.0 ge)"
    row "tolvane -j $n, 64 files of 512 x 512" "GNU parallel of the single-file tolvane, -j $n" "$r" ge 1
done
# GNU parallel's last outputs against tolvane's: the same files.
single_file "$cpus"
mv "$work/out" "$work/by_parallel"
mkdir "$work/out"
batch "$cpus"
diff -r "$work/by_parallel" "$work/out" > /dev/null || { echo "outputs differ" >&2; exit 1; }
echo "outputs of both: identical"
goal=$(awk -v n="$cpus" 'BEGIN { printf "%.1f", 0.6 * n }')
s=$(ratio "${batch_time[1]}" "${batch_time[$cpus]}")
# With the default threads one job alone already reads and formats on
# every CPU, so this figure has no goal of its own.
printf "speed-up N = %d over N = 1 (default threads):     %6sx\n" "$cpus" "$s"
t1=$(TAMRIN_THREADS=1 best_of batch 1)
tn=$(TAMRIN_THREADS=1 best_of batch "$cpus")
s=$(ratio "$t1" "$tn")
printf "speed-up N = %d over N = 1 (TAMRIN_THREADS=1):    %6sx (goal >= %s x: %s; %ss against %ss)\n" \
    "$cpus" "$s" "$goal" "$(verdict "$s" "$goal" ge)" "$tn" "$t1"
row "tolvane -j $cpus, speed-up, TAMRIN_THREADS=1" "tolvane -j 1, TAMRIN_THREADS=1" "$s" ge "$goal"
rm -rf "$work/in" "$work/by_parallel"

echo
echo "== vti and npy of a 2000 x 2000 field against cat of the same size, best of $reps =="
"$make_vio" --pattern random 2000 2000 1 "$work/big.vio"
for f in vti npy; do
    "$tolvane" -q -f "$f" -o "$work/sized" "$work/big.vio" 2> /dev/null
    size=$(stat -c %s "$work/sized/big.$f")
    tt=$(best_of "$tolvane" -q -f "$f" -o "$work/out" "$work/big.vio" 2> /dev/null)
    tc=$(best_of copy_file "$work/sized/big.$f" "$work/out/copy")
    r=$(ratio "$tt" "$tc")
    printf "%s: %d bytes, tolvane %ss, cat %ss, ratio %s (goal <= 2: %s)\n" "$f" "$size" "$tt" "$tc" \
        "$r" "$(verdict "$r" 2 le)"
    row "tolvane -f $f 2000 x 2000" "cat of the same size into $base" "$r" le 2
done

echo
echo "== peak memory (mesh of 2000 x 2000 nodes: 45.8 MiB, +16 MiB a job) =="
peak() { "$peak_rss" "$@" 2>&1 >/dev/null | awk '/^peak_rss:/ { print $2 }'; }
mesh_kib=$((2000 * 2000 * 12 / 1024))
for f in kvx vti npy; do
    rm -rf "$work/out"
    kib=$(peak "$tolvane" -q -f "$f" -o "$work/out" "$work/big.vio")
    goal=$((mesh_kib + 16384))
    printf "one job, %s: %d KiB (goal <= %d KiB: %s)\n" "$f" "$kib" "$goal" \
        "$(awk -v a="$kib" -v g="$goal" 'BEGIN { print a <= g ? "met" : "MISSED" }')"
    row "tolvane -f $f 2000 x 2000 peak memory" "mesh + 16 MiB" "$(ratio "$kib" "$goal")" le 1
done
jobs=$((cpus < 4 ? cpus : 4))
many=()
for n in $(seq "$jobs"); do
    cp "$work/big.vio" "$work/big$n.vio"
    many+=("$work/big$n.vio")
done
rm -rf "$work/out"
kib=$(peak "$tolvane" -q -j "$jobs" -o "$work/out" "${many[@]}")
goal=$((jobs * (mesh_kib + 16384)))
printf "%d jobs at once, kvx: %d KiB (goal <= %d KiB: %s)\n" "$jobs" "$kib" "$goal" \
    "$(awk -v a="$kib" -v g="$goal" 'BEGIN { print a <= g ? "met" : "MISSED" }')"
row "tolvane -j $jobs peak memory" "$jobs x (mesh + 16 MiB)" "$(ratio "$kib" "$goal")" le 1

echo
printf '%s\n' "${rows[@]}"
