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

# Starts the viewer on the arguments after log (its output goes to log) and
# checks, as what, that a window titled first comes; its id is left in id.
start() {
    local log=$1 first=$2 what=$3
    shift 3
    "$kalvo" "$@" > "$log" 2>&1 &
    pid=$!
    id=$(window "$first")
    check "$what" test -n "$id"
}
# Presses key in the viewer's window and checks, as what, that a window
# titled pattern comes; nothing when the viewer's window never came.
press() {
    [ -n "$id" ] || return 0
    xdotool windowfocus --sync "$id" key "$1"
    check "$3" shown "$2"
}
# Ends the viewer started last.
stop() {
    kill "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    pid=
}

mkdir "$work/run"
for n in 1 2 10; do
    "$MAKE_VIO" --pattern random --seed "$n" 8 6 1 "$work/run/snap$n.vio" > /dev/null
done

# Files named one by one: the first is shown as 1 of 3; Right steps on.
start "$work/files.log" 'snap1\.vio \(1 of 3\)' "three files: the first of three" \
    "$work/run/snap1.vio" "$work/run/snap2.vio" "$work/run/snap10.vio"
press Right 'snap2\.vio \(2 of 3\)' "Right shows the second"
press End 'snap10\.vio \(3 of 3\)' "End shows the last"
[ -n "$id" ] && xdotool windowfocus --sync "$id" key ctrl+q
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
start "$work/folder.log" 'snap1\.vio \(1 of 3\)' "a folder: its first file of three" \
    "$work/run"
# One key at a time, each once the file before it is shown.
press Right 'snap2\.vio \(2 of 3\)' "snap2 comes after snap1"
press Right 'snap10\.vio \(3 of 3\)' "snap10 comes after snap2"
stop

# A time series file: tolvane -f vti -o DIR writes DIR/run.pvd, which the
# viewer opens as the run in its order, the time in the title; Right and
# End step it.  A .series file of mixed formats (VTI, NumPy, VIO) with
# times of its own likewise.
"$TAMRIN_BINARY_DIR/bin/tolvane" -q -f vti -o "$work/vti" "$work/run/snap1.vio" \
    "$work/run/snap2.vio" "$work/run/snap10.vio" 2> /dev/null
check "tolvane -f vti -o DIR writes DIR/run.pvd" test -s "$work/vti/run.pvd"
start "$work/pvd.log" 'snap1\.vti \(1 of 3, t = 0\)' "run.pvd: the first of three at t = 0" \
    "$work/vti/run.pvd"
press Right 'snap2\.vti \(2 of 3, t = 1\)' "Right shows the second at t = 1"
press End 'snap10\.vti \(3 of 3, t = 2\)' "End shows the last at t = 2"
stop
"$TAMRIN_BINARY_DIR/bin/tolvane" -q -f npy -o "$work/npy" "$work/run/snap2.vio" 2> /dev/null
cat > "$work/mixed.series" <<EOF
{"file-series-version": "1.0", "files": [
  {"name": "vti/snap1.vti", "time": 0.5},
  {"name": "npy/snap2.npy", "time": 1.5e-9},
  {"name": "run/snap10.vio", "time": 7}]}
EOF
start "$work/series.log" 'snap1\.vti \(1 of 3, t = 0\.5\)' \
    "a .series of mixed formats: the first at its time" "$work/mixed.series"
press Right 'snap2\.npy \(2 of 3, t = 1\.5e-09\)' "Right shows the NumPy file at its time"
press Right 'snap10\.vio \(3 of 3, t = 7\)' "Right shows the VIO file at its time"
stop

finish
