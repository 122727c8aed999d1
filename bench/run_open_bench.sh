#!/usr/bin/env bash
# run_open_bench.sh - what opening a large field and drawing it adds to the
# viewer's start, against the Tk floor for the same items and the read
# phase of the same file.
#
#   bench/run_open_bench.sh BUILD_DIR [ROUNDS] [N]
#
# BUILD_DIR is a configured and built tree (bin/kalvo, bin/make_vio,
# bin/tolvane, bench/changemesh_bench).  The script writes an N x N vortex
# field (default 2000) as a VIO and as a KVX file, then times ROUNDS
# (default 9, a share of them under bench/run_all.sh --runs) rounds, in
# alternation, of these processes under a headless X server, each until it
# exits:
#   - kalvo, empty: the viewer starts, maps its window and exits;
#   - kalvo, open: the same, then kalvo::Open of the file (read, fit, first
#     drawing, as opening from the command line or File > Open does) and
#     the window brought up to date;
#   - wish, empty: a plain wish maps a canvas of the viewer's size and exits;
#   - wish, items: the same, then creates the very canvas items the viewer
#     drew for the file (read back from its canvas beforehand) and brings
#     the window up to date: the Tk floor of that drawing.
# The anchor of each file is (wish items - wish empty) + the read phase of
# the file (bench/changemesh_bench --read-phase, the reader alone, in a
# process with the same CPUs); the figure is kalvo open - kalvo empty, goal
# at most 2 times the anchor; each difference is the median over the rounds
# of the two processes' times in that round.  Every process runs on the
# CPUs this script was given (run it under taskset for one CPU).  Prints
# the medians and ranges of the wall times, the CPU times (user + system,
# fairer on a busy machine), and one table row per file.  A display that
# works in DISPLAY is used; otherwise a server is started on a free display
# from 150 to 250.
# Exit status: 0 when every run completed, 1 otherwise; a missed goal is
# printed as such but does not change the status.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[ROUNDS] [N]" 3 "$@"
rounds=${2:-$(bench_repetitions 9)}
n=${3:-2000}
changemesh_bench=$build/bench/changemesh_bench
require_programs "$kalvo" "$make_vio" "$tolvane" "$changemesh_bench"
command -v wish > /dev/null || { echo "$0: wish is missing" >&2; exit 1; }

bench_display open_bench

"$make_vio" --pattern vortex "$n" "$n" 1 "$work/field.vio" > /dev/null
"$tolvane" "$work/field.vio" > "$work/field.kvx"

cat > "$work/empty.tcl" <<'TCL'
update
exit 0
TCL
cat > "$work/open.tcl" <<'TCL'
update
kalvo::Open [lindex $argv 0]
update
exit 0
TCL
# Writes the items on the viewer's canvas, as the create commands of a plain
# canvas .c with every option that differs from its default, into the file
# named by the second argument.
cat > "$work/dump.tcl" <<'TCL'
lassign $argv field out
update
kalvo::Open $field
update
set c $kalvo::canvas
set f [open $out w]
chan puts $f [list .c configure -width [winfo width $c] -height [winfo height $c]]
foreach id [$c find all] {
    set words [list .c create [$c type $id] {*}[$c coords $id]]
    foreach option [$c itemconfigure $id] {
        lassign $option name - - default value
        if {$value ne $default} {
            lappend words $name $value
        }
    }
    chan puts $f $words
}
close $f
exit 0
TCL
# A plain wish: a canvas of the viewer's size on the screen, then, given a
# file of items, those items drawn and the window brought up to date.
cat > "$work/wish.tcl" <<'TCL'
canvas .c -width 720 -height 540 -background white -borderwidth 0 -highlightthickness 0
pack .c -fill both -expand 1
update
if {$argc > 0} {
    source [lindex $argv 0]
    update
}
exit 0
TCL

# timed NAME COMMAND...: runs the command once, appends its wall time and
# its CPU time (user + system), in milliseconds, to the files NAME.wall and
# NAME.cpu in the work folder.
timed() {
    local name=$1 t
    shift
    local TIMEFORMAT='%R %U %S'
    t=$({ time "$@" > /dev/null 2>> "$work/errors.log"; } 2>&1) || return 1
    read -r real user sys <<< "$t"
    awk -v r="$real" 'BEGIN { printf "%.1f\n", r * 1000 }' >> "$work/$name.wall"
    awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f\n", (u + s) * 1000 }' >> "$work/$name.cpu"
}

# spread: "median min max" of the numbers on standard input, one a line.
spread() {
    sort -n | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'
}

# added A B KIND: the median of what A took beyond B round by round (the
# figures in A.KIND less those in B.KIND, paired as they ran one after the
# other, so that the machine's drift over the rounds cancels).
added() {
    paste "$work/$1.$3" "$work/$2.$3" | awk '{ print $1 - $2 }' | spread | cut -d' ' -f1
}

status=0
cpus=$(nproc)
echo "Opening a $n x $n field in kalvo against the Tk floor and the read phase:" \
    "$cpus CPUs usable, $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in vio kvx; do
    field=$work/field.$kind
    "$kalvo" --run "$work/dump.tcl" "$field" "$work/items.$kind.tcl" 2>> "$work/errors.log" ||
        status=1
    items=$(($(wc -l < "$work/items.$kind.tcl") - 1))
    read_phase=$("$changemesh_bench" --read-phase "$field" "$rounds") || status=1
    # Warm-up: the programs and the file in the page cache.
    timed warm "$kalvo" --run "$work/open.tcl" "$field" || status=1
    for ((r = 0; r < rounds; r++)); do
        timed "$kind.kalvo_empty" "$kalvo" --run "$work/empty.tcl" || status=1
        timed "$kind.kalvo_open" "$kalvo" --run "$work/open.tcl" "$field" || status=1
        timed "$kind.wish_empty" wish "$work/wish.tcl" || status=1
        timed "$kind.wish_items" wish "$work/wish.tcl" "$work/items.$kind.tcl" || status=1
    done
    [[ $status -eq 0 ]] || break
    echo "${kind^^}, $items canvas items, read phase $read_phase ms (median of $rounds);" \
        "wall ms as median (min - max), CPU ms as median:"
    for run in kalvo_empty kalvo_open wish_empty wish_items; do
        read -r wall lo hi < <(spread < "$work/$kind.$run.wall")
        read -r cpu _ _ < <(spread < "$work/$kind.$run.cpu")
        printf '  %-12s wall %7.1f (%7.1f - %7.1f)   CPU %7.1f\n' "$run" "$wall" "$lo" "$hi" "$cpu"
    done
    awk -v figure="$(added "$kind.kalvo_open" "$kind.kalvo_empty" wall)" \
        -v figure_cpu="$(added "$kind.kalvo_open" "$kind.kalvo_empty" cpu)" \
        -v floor="$(added "$kind.wish_items" "$kind.wish_empty" wall)" \
        -v floor_cpu="$(added "$kind.wish_items" "$kind.wish_empty" cpu)" \
        -v rp="$read_phase" -v k="${kind^^}" -v n="$n" -v c="$cpus" 'BEGIN {
        anchor = floor + rp
        printf "  open + first draw adds %.1f ms (CPU %.1f ms); Tk floor %.1f ms (CPU %.1f ms)" \
               " + read phase %.1f ms = %.1f ms (medians of the rounds)\n", figure, figure_cpu, \
               floor, floor_cpu, rp, anchor
        ratio = anchor > 0 ? figure / anchor : 0
        printf "| open + first draw, %s %d x %d, %d CPUs | Tk floor for the same items + read" \
               " phase | %.2f | <= 2.00 | %s |\n", k, n, n, c, ratio, ratio <= 2 ? "met" : "MISSED"
    }'
done
[[ $status -eq 0 ]] || { echo "$0: a run failed:" >&2; cat "$work/errors.log" >&2; }
exit $status
