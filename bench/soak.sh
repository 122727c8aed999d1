#!/usr/bin/env bash
# soak.sh - many files, good and bad, through one viewer process and one
# batch conversion: memory must stay flat, no descriptor may stay open, and
# every bad file must be reported.  Not part of the test command (it takes
# a minute or two).
#
#   bench/soak.sh BUILD_DIR [COUNT]
#
# BUILD_DIR is a configured and built tree (bin/kalvo, bin/tolvane,
# bin/make_vio).  COUNT files (default 10000) are made from a dozen
# templates, good and bad, in a random order (a fixed seed), then
#   1. `kalvo --run` opens, draws and closes every one in one process
#      (ChangeMesh, DrawFrame on a canvas, the next ChangeMesh frees the
#      mesh): resident memory after the first hundred files against the
#      end, open descriptors (/proc/self/fd) before and after, and the bad
#      files that drew no report;
#   2. `tolvane -j 1 -o DIR` converts every one in one batch run: its
#      resident memory and open descriptors sampled from /proc once a
#      hundred outputs exist and for the last times before it ends, and the
#      bad files that its messages do not name (a file with words that are
#      not numbers converts, with a warning that names it).
# The goals: memory at the end within 5 % of memory after the first hundred,
# no descriptor left open, every bad file reported.  Needs an X display for
# the viewer (DISPLAY, or scripts/xvfb.sh's range 90 to 190).
# Exit status: 0 when every goal is met, 1 otherwise.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[COUNT]" 2 "$@"
count=${2:-10000}
here=$(cd "$(dirname "$0")/.." && pwd)
require_programs "$kalvo" "$tolvane" "$make_vio"
if [[ -z ${DISPLAY:-} ]]; then
    . "$here/scripts/xvfb.sh"
    trap stop_xvfb EXIT
    start_xvfb 90 190 || { echo "$0: no X display for the viewer" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
trap 'rm -rf "$work"; [[ -n ${xvfb_pid:-} ]] && stop_xvfb' EXIT

# Templates: good VIO and KVX fields, and bad files of several kinds.
t=$work/templates
mkdir -p "$t" "$work/files"
"$make_vio" --pattern vortex 24 16 1 "$t/good1.vio"
"$make_vio" --pattern random 40 30 1 "$t/good2.vio"
"$tolvane" "$t/good1.vio" > "$t/good3.kvx"
"$tolvane" "$t/good2.vio" > "$t/good4.kvx"
head -c 700 "$t/good2.vio" > "$t/bad-short.vio"
head -c 300 "$t/good1.vio" > "$t/bad-header.vio"
printf 'VecFil\002\000garbage' > "$t/bad-order.vio"
head -c 600 /dev/zero >> "$t/bad-order.vio"
head -n 20 "$t/good3.kvx" > "$t/bad-header.kvx"
head -n 29 "$t/good3.kvx" > "$t/bad-data.kvx"
sed '29s/^ *[^ ]*/zz/' "$t/good4.kvx" > "$t/bad-words.kvx"
: > "$t/bad-empty.vio"
echo "not a field" > "$t/bad-text.vio"

# The files: templates picked in a random order, each under its own name.
/usr/bin/python3 - "$t" "$work/files" "$count" > "$work/list.txt" <<'EOF'
import os, random, shutil, sys
templates, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(templates))
rng = random.Random(11)
for i in range(count):
    name = rng.choice(names)
    path = os.path.join(out, "%05d-%s" % (i, name))
    shutil.copyfile(os.path.join(templates, name), path)
    print("bad" if name.startswith("bad") else "good", path)
EOF
bad_files=$(grep -c '^bad ' "$work/list.txt")

status=0
verdict() {  # verdict NAME MEMORY_AFTER_100 MEMORY_AT_END FDS_BEFORE FDS_AFTER UNREPORTED
    awk -v n="$1" -v a="$2" -v b="$3" -v f0="$4" -v f1="$5" -v u="$6" 'BEGIN {
        printf "%-8s memory after 100: %7d KiB, at the end: %7d KiB (%+.1f %%, goal within 5 %%: %s)\n",
               n, a, b, (b - a) * 100 / a, ((b - a) * 100 / a <= 5 && (a - b) * 100 / a <= 5) ? "met" : "MISSED"
        printf "%-8s open descriptors: %d then %d (%s); bad files not reported: %d (%s)\n",
               n, f0, f1, (f1 <= f0 ? "none left open" : "LEFT OPEN"), u, (u == 0 ? "met" : "MISSED") }'
    local a=$2 b=$3
    if ((a == 0 || (b - a) * 100 > 5 * a || (a - b) * 100 > 5 * a || $5 > $4 || $6 != 0)); then
        status=1
    fi
}

echo "== $count files ($bad_files bad) through one viewer process =="
cat > "$work/viewer.tcl" <<'EOF'
proc resident {} {
    set f [open /proc/self/status]
    regexp {VmRSS:\s+(\d+)} [read $f] -> kib
    close $f
    return $kib
}
proc descriptors {} { llength [glob -nocomplain /proc/self/fd/*] }
canvas .c -width 640 -height 480
pack .c
set list [open [lindex $argv 0]]
set n 0
set unreported 0
set fds0 [descriptors]
while {[gets $list line] >= 0} {
    lassign $line kind path
    set kvx_reports {}
    ChangeMesh $path 640 480 0
    DrawFrame .c
    if {$kind eq "bad" && [llength $kvx_reports] == 0} { incr unreported }
    if {[incr n] == 100} { set rss100 [resident] }
}
close $list
set kvx_reports {}
ChangeMesh [lindex $argv 1] 640 480 0
_KVX_OriginalPuts "[expr {$n < 100 ? [resident] : $rss100}] [resident] $fds0 [descriptors] $unreported"
EOF
start=$(date +%s)
read -r v100 vend vfd0 vfd1 vunrep < <("$kalvo" --run "$work/viewer.tcl" "$work/list.txt" \
    "$t/good1.vio" 2> /dev/null)
echo "viewer:  $(( $(date +%s) - start )) s"
verdict viewer "$v100" "$vend" "$vfd0" "$vfd1" "$vunrep"

echo
echo "== $count files ($bad_files bad) in one batch conversion =="
mkdir -p "$work/out"
mapfile -t paths < <(cut -d' ' -f2 "$work/list.txt")
start=$(date +%s)
"$tolvane" -j 1 -o "$work/out" -- "${paths[@]}" 2> "$work/batch.err" &
pid=$!
# Sampled from /proc: memory at the first sample once a hundred outputs
# exist, the largest descriptor count over the first twenty such samples,
# and the same over the last twenty samples before it ends.  One file at a
# time (-j 1) is open while it is converted, so single samples differ by
# its descriptors.
b100="" bfd0=0 early=0 late=()
while kill -0 "$pid" 2> /dev/null; do
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)
    fds=$(ls "/proc/$pid/fd" 2> /dev/null | wc -l || true)
    if [[ -n $rss ]] && (($(ls "$work/out" | wc -l) >= 100)); then
        [[ -z $b100 ]] && b100=$rss
        if ((early < 20)); then
            early=$((early + 1))
            ((fds > bfd0)) && bfd0=$fds
        fi
        late+=("$rss $fds")
        ((${#late[@]} > 20)) && late=("${late[@]:1}")
    fi
    sleep 0.005
done
wait "$pid" || true
bend=0 bfd1=0
for sample in "${late[@]}"; do
    read -r r f <<< "$sample"
    bend=$r
    ((f > bfd1)) && bfd1=$f
done
echo "batch:   $(( $(date +%s) - start )) s"
unreported=0
while read -r kind path; do
    [[ $kind == bad ]] || continue
    grep -qF "$path" "$work/batch.err" || unreported=$((unreported + 1))
done < "$work/list.txt"
verdict batch "${b100:-0}" "${bend:-0}" "${bfd0:-0}" "${bfd1:-0}" "$unreported"
exit $status
