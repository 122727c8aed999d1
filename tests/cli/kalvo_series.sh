#!/bin/bash
# The viewer started as a person starts it, with several files and with a
# folder on the command line: the window's title shows the series, and real
# key presses (xdotool, through the X server) step it and quit.  Needs
# TAMRIN_BINARY_DIR, MAKE_VIO and an X display with xdotool; skipped without.
set -u
kalvo=$TAMRIN_BINARY_DIR/bin/kalvo
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo > /dev/null 2>&1 || ! command -v xdotool > /dev/null ||
    [ ! -x "$kalvo" ]; then
    echo "SKIP: no X display, xdotool or kalvo"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2> /dev/null; rm -rf "$work"' EXIT

# The id of the window whose title matches pattern, waiting up to 10 s.
window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --name "$1" 2> /dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
# Whether a window whose title matches pattern comes (check's line on
# failure stays on the output).
shown() { window "$1" > /dev/null; }

mkdir "$work/run"
for n in 1 2 10; do
    "$MAKE_VIO" --pattern random --seed "$n" 8 6 1 "$work/run/snap$n.vio" > /dev/null
done

# Files named one by one: the first is shown as 1 of 3; Right steps on.
"$kalvo" "$work/run/snap1.vio" "$work/run/snap2.vio" "$work/run/snap10.vio" \
    > "$work/files.log" 2>&1 &
pid=$!
id=$(window 'snap1\.vio \(1 of 3\)')
check "three files: the first of three" test -n "$id"
if [ -n "$id" ]; then
    xdotool windowfocus --sync "$id" key Right
    check "Right shows the second" shown 'snap2\.vio \(2 of 3\)'
    xdotool windowfocus --sync "$id" key End
    check "End shows the last" shown 'snap10\.vio \(3 of 3\)'
    xdotool windowfocus --sync "$id" key ctrl+q
fi
for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2> /dev/null; then
    check "Ctrl+Q ends the viewer" false
    kill "$pid"
else
    wait "$pid"
    check "Ctrl+Q ends the viewer with status 0" test $? -eq 0
fi
pid=

# A folder: its files in name order, numbers compared as numbers.
"$kalvo" "$work/run" > "$work/folder.log" 2>&1 &
pid=$!
id=$(window 'snap1\.vio \(1 of 3\)')
check "a folder: its first file of three" test -n "$id"
if [ -n "$id" ]; then
    # One key at a time, each once the file before it is shown.
    xdotool windowfocus --sync "$id" key Right
    check "snap2 comes after snap1" shown 'snap2\.vio \(2 of 3\)'
    xdotool windowfocus --sync "$id" key Right
    check "snap10 comes after snap2" shown 'snap10\.vio \(3 of 3\)'
fi
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
pid=

# A time series file: tolvane -f vti -o DIR writes DIR/run.pvd, which the
# viewer opens as the run in its order, the time in the title; Right and
# End step it.  A .series file of mixed formats (VTI, NumPy, VIO) with
# times of its own likewise.
"$TAMRIN_BINARY_DIR/bin/tolvane" -q -f vti -o "$work/vti" "$work/run/snap1.vio" \
    "$work/run/snap2.vio" "$work/run/snap10.vio" 2> /dev/null
check "tolvane -f vti -o DIR writes DIR/run.pvd" test -s "$work/vti/run.pvd"
"$kalvo" "$work/vti/run.pvd" > "$work/pvd.log" 2>&1 &
pid=$!
id=$(window 'snap1\.vti \(1 of 3, t = 0\)')
check "run.pvd: the first of three at t = 0" test -n "$id"
if [ -n "$id" ]; then
    xdotool windowfocus --sync "$id" key Right
    check "Right shows the second at t = 1" shown 'snap2\.vti \(2 of 3, t = 1\)'
    xdotool windowfocus --sync "$id" key End
    check "End shows the last at t = 2" shown 'snap10\.vti \(3 of 3, t = 2\)'
fi
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
pid=
"$TAMRIN_BINARY_DIR/bin/tolvane" -q -f npy -o "$work/npy" "$work/run/snap2.vio" 2> /dev/null
cat > "$work/mixed.series" <<EOF
{"file-series-version": "1.0", "files": [
  {"name": "vti/snap1.vti", "time": 0.5},
  {"name": "npy/snap2.npy", "time": 1.5e-9},
  {"name": "run/snap10.vio", "time": 7}]}
EOF
"$kalvo" "$work/mixed.series" > "$work/series.log" 2>&1 &
pid=$!
id=$(window 'snap1\.vti \(1 of 3, t = 0\.5\)')
check "a .series of mixed formats: the first at its time" test -n "$id"
if [ -n "$id" ]; then
    xdotool windowfocus --sync "$id" key Right
    check "Right shows the NumPy file at its time" shown 'snap2\.npy \(2 of 3, t = 1\.5e-09\)'
    xdotool windowfocus --sync "$id" key Right
    check "Right shows the VIO file at its time" shown 'snap10\.vio \(3 of 3, t = 7\)'
fi
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
pid=

finish
