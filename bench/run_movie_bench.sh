#!/usr/bin/env bash
# run_movie_bench.sh - a movie of a run made by tolvane in one command
# against drawing the PNGs and encoding them with the ffmpeg program; and
# one picture with a background under the arrows against matplotlib's
# imshow and quiver.
#
#   bench/run_movie_bench.sh BUILD_DIR [FRAMES] [REPETITIONS]
#
# Writes FRAMES (default 200) snapshots of 256 x 256 nodes (random fields)
# as VIO files and times, REPETITIONS times (default 3) and alternately,
# end to end on every CPU:
#   - tolvane -f mp4 -o run.mp4 (800 x 600, 10 frames a second);
#   - the anchor: tolvane -f png -o DIR (-j all CPUs) followed by
#     ffmpeg -framerate 10 -pattern_type glob -i 'DIR/*.png' -c:v libx264
#     -preset veryfast -pix_fmt yuv420p (the encoder and preset tolvane uses).
# Then one field of 1000 x 1000 cells, drawn at 800 x 600 with its z
# component under the arrows:
#   - tolvane -f png --background z;
#   - the anchor: /usr/bin/python3 with matplotlib (Agg) reading the same
#     field with numpy and drawing imshow of its z component and quiver of
#     the same arrows (every 26th node, the step tolvane takes) into an
#     800 x 600 PNG.
# Work files go to /dev/shm when it is writable.  Prints the seconds (best
# of the repetitions) and the rows of the goals: the movie at least 1.5
# times as fast as the PNGs and ffmpeg, the background picture at least 10
# times as fast as matplotlib.  Exit status 1 when a program is missing or
# a run fails; a missed goal is printed, not an error.

set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
    echo "Usage: $0 BUILD_DIR [FRAMES] [REPETITIONS]" >&2
    exit 1
fi
build=$(cd "$1" && pwd)
count=${2:-200}
tolvane=$build/bin/tolvane
make_vio=$build/bin/make_vio
# shellcheck source=benchlib.sh
. "$(dirname "$0")/benchlib.sh"
reps=${3:-$(bench_repetitions 3)}
require_programs "$tolvane" "$make_vio"
if ! "$tolvane" --help | grep -q -- '--fps'; then
    echo "$0: this tolvane makes no movies (built without FFmpeg's headers)" >&2
    exit 1
fi
for prog in ffmpeg /usr/bin/python3; do
    command -v "$prog" > /dev/null || { echo "$0: $prog is missing" >&2; exit 1; }
done

base=/dev/shm
[[ -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/movie_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
for ((i = 1; i <= count; i++)); do
    "$make_vio" --pattern random --seed "$i" 256 256 1 "$(printf '%s/run/m%06d.vio' "$work" "$i")" > /dev/null
done
"$make_vio" --pattern vortex 1000 1000 1 "$work/big.vio" > /dev/null
cpus=$(nproc)

# seconds COMMAND...: the wall-clock seconds of one run of a shell command.
seconds() {
    rm -rf "$work/out" "$work/run.mp4" "$work/big.png" "$work/plot.png"
    mkdir "$work/out"
    local start end
    stamp_ns start
    bash -c "$1" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
    stamp_ns end
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
frames() {
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of csv=p=0 "$1"
}

movie="'$tolvane' -f mp4 -o '$work/run.mp4' '$work'/run/*.vio"
pngs="'$tolvane' -q -f png -o '$work/out' '$work'/run/*.vio && \
ffmpeg -v error -framerate 10 -pattern_type glob -i '$work/out/*.png' -c:v libx264 -preset veryfast \
-pix_fmt yuv420p '$work/run.mp4'"
picture="'$tolvane' -q -f png --background z -o '$work/out' '$work/big.vio'"
plot="/usr/bin/python3 - <<'PY'
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np
raw = open('$work/big.vio', 'rb').read()
# A VIO file: 520 bytes of header, then nx * ny * 3 doubles (x outermost
# in the file: node (i, j) at [i, j]).
v = np.frombuffer(raw, dtype='<f8', offset=520).reshape(1000, 1000, 3)
fig = plt.figure(figsize=(8, 6), dpi=100)
ax = fig.add_axes([0, 0, 1, 1])
ax.imshow(v[:, :, 2].T, origin='lower', cmap='coolwarm', interpolation='nearest')
s = 26
y, x = np.mgrid[0:1000:s, 0:1000:s]
ax.quiver(x, y, v[::s, ::s, 0].T, v[::s, ::s, 1].T)
ax.set_axis_off()
fig.savefig('$work/plot.png')
PY"

t_movie=() t_pngs=() t_picture=() t_plot=()
for ((r = 0; r < reps; r++)); do
    t_movie+=("$(seconds "$movie")")
    [[ $(frames "$work/run.mp4") -eq $count ]] || { echo "$0: the movie lacks frames" >&2; exit 1; }
    t_pngs+=("$(seconds "$pngs")")
    [[ $(frames "$work/run.mp4") -eq $count ]] || { echo "$0: ffmpeg's movie lacks frames" >&2; exit 1; }
    t_picture+=("$(seconds "$picture")")
    t_plot+=("$(seconds "$plot")")
done
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
m=$(best "${t_movie[@]}") p=$(best "${t_pngs[@]}") b=$(best "${t_picture[@]}") q=$(best "${t_plot[@]}")

echo "movie of $count snapshots of 256 x 256 nodes at 800 x 600, and one picture of 1000 x 1000 cells ($cpus CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)), best of $reps"
printf '%-52s %9s\n' "" "seconds"
printf '%-52s %9.3f\n' "tolvane -f mp4" "$m"
printf '%-52s %9.3f\n' "tolvane -f png, then ffmpeg -c:v libx264" "$p"
printf '%-52s %9.3f\n' "tolvane -f png --background z (1000 x 1000)" "$b"
printf '%-52s %9.3f\n' "matplotlib imshow + quiver (1000 x 1000)" "$q"
awk -v m="$m" -v p="$p" -v b="$b" -v q="$q" -v c="$count" 'BEGIN {
    s = p / m
    printf "| movie of %d snapshots, end to end | PNGs + ffmpeg | %.2f | >= 1.50 | %s |\n",
           c, s, (s >= 1.5 ? "met" : "MISSED")
    s = q / b
    printf "| background picture of 1000 x 1000 cells | matplotlib imshow + quiver | %.2f | >= 10.00 | %s |\n",
           s, (s >= 10 ? "met" : "MISSED") }'
