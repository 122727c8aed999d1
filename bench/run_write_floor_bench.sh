#!/usr/bin/env bash
# run_write_floor_bench.sh - tolvane against the write floor: cat of a file
# of the same size into /dev/shm and into a file on a disk.
#
#   bench/run_write_floor_bench.sh BUILD_DIR [REPETITIONS] [SIZE ...]
#
# For each SIZE (default 250, 1000 and 4000) the script writes a SIZE x SIZE
# vortex field with make_vio and its KVX text once, then times, alternately
# and REPETITIONS times (default 5; ten times as often for the small sizes
# below 1000, whose runs take milliseconds):
#   - cat of the KVX text (a file of exactly the output's size) into
#     /dev/shm (memory, so that no disk is measured), the floor, its wall
#     time and its CPU time (user + system);
#   - the same cat into a file on a disk (BUILD_DIR's file system, or
#     BENCH_DISK_DIR; ext4 where this was measured);
#   - tolvane on all the CPUs the script may use, into /dev/shm, wall and
#     CPU time;
#   - tolvane on one CPU (taskset to the first CPU of the script's mask, or
#     to BENCH_ONE_CPU), into /dev/shm and into the disk's file.
# Every output is removed before its run, so no run pays for the removal of
# the one before.  Prints the medians and table rows (| figure | anchor |
# ratio | goal | verdict |).  From 1000 x 1000 on: tolvane on all CPUs at
# most cat's wall time and 1.5 times its CPU time, on one CPU at most 1.5
# times cat into /dev/shm and 2 times cat into the disk's file; below 1000
# x 1000 (where a run's fixed costs show): at most 1.3 times cat on all
# CPUs and on one, 2 times into the disk's file; and the peak resident
# memory at most the mesh (12 bytes a node) plus 16 MiB.  Work files are
# removed at the end.  Exit status 1 when a program is missing or a run
# fails; a missed goal is printed, not an error.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[REPETITIONS] [SIZE ...]" 0 "$@"
reps=${2:-$(bench_repetitions 5)}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(250 1000 4000)
require_programs "$make_vio" "$tolvane" "$peak_rss"
shm=/dev/shm
[[ -d $shm && -w $shm ]] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "${TMPDIR:-/tmp}/write_floor.XXXXXX")
out=$(mktemp -d "$shm/write_floor.XXXXXX")
disk=$(mktemp -d "${BENCH_DISK_DIR:-$build}/write_floor.XXXXXX")
trap 'rm -rf "$work" "$out" "$disk"' EXIT
# The mount table names ext4 as such; statfs's magic number cannot tell it
# from ext2 and ext3.
disk_type=$(findmnt -n -o FSTYPE -T "$disk" 2>/dev/null || stat -f -c %T "$disk")
# The first CPU of this script's affinity mask, for the one-CPU runs.
one_cpu=${BENCH_ONE_CPU:-$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')}

# children_times NAME: sets the variable NAME to the user and system times
# of this shell's finished children ("0m0.012s 0m0.034s"), with builtins
# only: the times are this very shell's (a subshell would count only its
# own children), and no process started here is counted in them.
children_times() {
    local line
    times >"$work/times"
    { read -r line && read -r line; } <"$work/times"
    printf -v "$1" '%s' "$line"
}

# timed OUT CMD...: runs CMD >OUT (OUT removed first) and prints its wall
# seconds and its CPU seconds (user + system, to the millisecond).
timed() {
    local dest=$1 start end before after
    shift
    rm -f "$dest"
    children_times before
    stamp_ns start
    "$@" >"$dest"
    stamp_ns end
    children_times after
    awk -v s="$start" -v e="$end" -v b="$before" -v a="$after" '
        function seconds(t,   p) { split(t, p, /[ms]/); return p[1] * 60 + p[2] }
        function cpu(t,   f) { split(t, f, " "); return seconds(f[1]) + seconds(f[2]) }
        BEGIN { printf "%.5f %.3f\n", (e - s) / 1e9, cpu(a) - cpu(b) }'
}
# median COLUMN: the median of that column of the lines on standard input.
median() {
    awk -v c="$1" '{ print $c }' | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0) ? a / b : 0 }'; }
row() {  # row FIGURE ANCHOR RATIO GOAL
    awk -v f="$1" -v a="$2" -v r="$3" -v g="$4" 'BEGIN {
        printf "| %s | %s | %.2f | <= %.2f | %s |\n", f, a, r, g, (r <= g ? "met" : "MISSED") }'
}

echo "CPUs this script may use: $(nproc); one-CPU runs on CPU $one_cpu; disk files on $disk_type ($disk)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
    field=$work/field$n.vio
    text=$work/field$n.kvx
    "$make_vio" --pattern vortex "$n" "$n" 1 "$field"
    "$tolvane" "$field" >"$text"
    cat "$field" "$text" >/dev/null
    small=$((n < 1000))
    runs=$((small ? 10 * reps : reps))
    : >"$work/cat" && : >"$work/cat_disk" && : >"$work/all" && : >"$work/one" && : >"$work/one_disk"
    for ((r = 0; r < runs; r++)); do
        timed "$out/cat.kvx" cat "$text" >>"$work/cat"
        timed "$disk/cat.kvx" cat "$text" >>"$work/cat_disk"
        timed "$out/all.kvx" "$tolvane" "$field" >>"$work/all"
        timed "$out/one.kvx" taskset -c "$one_cpu" "$tolvane" "$field" >>"$work/one"
        timed "$disk/one.kvx" taskset -c "$one_cpu" "$tolvane" "$field" >>"$work/one_disk"
    done
    for made in "$out/all.kvx" "$out/one.kvx" "$disk/one.kvx"; do
        cmp -s "$made" "$text" || {
            echo "$0: $made differs from the text at $n x $n" >&2
            exit 1
        }
    done
    rm -f "$out"/*.kvx "$disk"/*.kvx
    f=$(median 1 <"$work/cat")
    f_cpu=$(median 2 <"$work/cat")
    fd=$(median 1 <"$work/cat_disk")
    a=$(median 1 <"$work/all")
    a_cpu=$(median 2 <"$work/all")
    o=$(median 1 <"$work/one")
    od=$(median 1 <"$work/one_disk")
    rss=$("$peak_rss" "$tolvane" "$field" 2>&1 >"$out/rss.kvx" | awk '/^peak_rss:/ { print $2 }')
    rm -f "$out/rss.kvx"
    bytes=$(stat -c %s "$text")
    awk -v n="$n" -v b="$bytes" -v runs="$runs" -v f="$f" -v fc="$f_cpu" -v fd="$fd" -v a="$a" \
        -v ac="$a_cpu" -v o="$o" -v od="$od" -v rss="$rss" 'BEGIN {
        printf "%d x %d (%.1f MB of text), median of %d runs: into /dev/shm cat %.4f s (CPU %.3f s), tolvane %.4f s on all CPUs (CPU %.3f s), %.4f s on one; into the disk file cat %.4f s, tolvane %.4f s on one CPU; peak RSS %d KiB\n",
               n, n, b / 1e6, runs, f, fc, a, ac, o, fd, od, rss }' </dev/null
    shm_anchor="cat of the same bytes into /dev/shm"
    disk_anchor="cat of the same bytes into a file on the same disk ($disk_type)"
    if ((small)); then
        row "tolvane $n x $n, all CPUs" "$shm_anchor" "$(ratio "$a" "$f")" 1.3
        row "tolvane $n x $n, 1 CPU" "$shm_anchor" "$(ratio "$o" "$f")" 1.3
    else
        row "tolvane $n x $n, all CPUs" "$shm_anchor" "$(ratio "$a" "$f")" 1.0
        row "tolvane $n x $n, all CPUs, CPU time (user + sys)" "cat's CPU time into /dev/shm" "$(ratio "$a_cpu" "$f_cpu")" 1.5
        row "tolvane $n x $n, 1 CPU" "$shm_anchor" "$(ratio "$o" "$f")" 1.5
    fi
    row "tolvane $n x $n, 1 CPU, into a disk file" "$disk_anchor" "$(ratio "$od" "$fd")" 2.0
    row "tolvane $n x $n peak memory" "mesh + 16 MiB" "$(awk -v r="$rss" -v n="$n" 'BEGIN { print r / ((12 * n * n + 16 * 1048576) / 1024) }')" 1.0
    rm -f "$field" "$text"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
