#!/usr/bin/env bash
# run_series_bench.sh - stepping through a run of snapshots in the viewer.
#
#   bench/run_series_bench.sh BUILD_DIR [FILES]
#
# BUILD_DIR is a configured and built tree (bin/kalvo, bin/make_vio,
# bin/tolvane).  The script writes FILES (default 60) snapshots of
# 256 x 256 nodes (random fields, so that no two are alike) as VIO files and
# as KVX files, then, in one scripted viewer ("kalvo --run") under a
# headless X server, steps through each series with kalvo::Step as the
# Right key does (read, carry the settings over, draw, update the window)
# at the default subsampling, and prints the files per second beside the
# anchor: ChangeMesh and DrawFrame alone on the same files, with the window
# updated (the library's part of each step).  The goal is at least 20 files
# a second for the viewer's steps.  A display that works in DISPLAY is used;
# otherwise a server is started on a free display from 150 to 250.
# Exit status: 0 when every run completed, 1 otherwise; a missed goal is
# printed as such but does not change the status.

set -euo pipefail

# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
bench_args "[FILES]" 2 "$@"
count=${2:-60}
require_programs "$kalvo" "$make_vio" "$tolvane"

bench_display series_bench

mkdir -p "$work/vio" "$work/kvx"
for ((i = 1; i <= count; i++)); do
    name=$(printf 'snap%04d' "$i")
    "$make_vio" --pattern random --seed "$i" 256 256 1 "$work/vio/$name.vio" > /dev/null
    "$tolvane" "$work/vio/$name.vio" > "$work/kvx/$name.kvx"
done

cat > "$work/bench.tcl" <<'TCL'
lassign $argv folder
wm geometry . 720x600+0+0
update
set files [kalvo::SeriesFiles [list $folder]]

# Files a second over the whole series, the best of three passes.
proc rate {script} {
    set best 0
    for {set pass 0} {$pass < 3} {incr pass} {
        set start [clock microseconds]
        uplevel 1 $script
        set seconds [expr {([clock microseconds] - $start) / 1e6}]
        set best [expr {max($best, [llength $::files] / $seconds)}]
    }
    return $best
}

set viewer [rate {
    kalvo::OpenSeries $files
    update
    while {[kalvo::Step 1]} {
        update
    }
}]
lassign [kalvo::CanvasSize] width height
set bare [rate {
    foreach f $files {
        ChangeMesh $f $width $height 0
        DrawFrame $kalvo::canvas
        update
    }
}]
set items [llength [$kalvo::canvas find all]]
_KVX_OriginalPuts [format "%-5s %6.1f %6.1f %5.2f %s %d" [file tail $folder] $viewer $bare \
                       [expr {$viewer / $bare}] [expr {$viewer >= 20 ? "met" : "MISSED"}] $items]
exit 0
TCL

echo "Stepping through $count snapshots of 256 x 256 nodes (Xvfb, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
echo "series  step/s  anchor/s  ratio  goal >= 20/s  canvas items"
status=0
for kind in vio kvx; do
    line=$("$kalvo" --run "$work/bench.tcl" "$work/$kind" 2> "$work/$kind.log") || status=1
    read -r name viewer bare ratio verdict items <<< "$line"
    printf '%-7s %6s  %8s  %5s  %-12s  %s\n' "$name" "$viewer" "$bare" "$ratio" "$verdict" "$items"
    [[ -n $viewer ]] && awk -v n="$name" -v v="$viewer" 'BEGIN {
        printf "| series stepping (%s), steps per second | 20 steps per second | %.2f | >= 1.00 | %s |\n",
               n, v / 20, (v >= 20 ? "met" : "MISSED") }'
done
[[ $status -eq 0 ]] || { echo "$0: a run failed:" >&2; cat "$work"/*.log >&2; }
exit $status
