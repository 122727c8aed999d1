#!/bin/bash
# screenshot.sh [BUILD-DIR] - remakes docs/screenshot.png: the viewer
# showing samples/vortex.vio, grabbed under a headless X server.
#
# Without BUILD-DIR the viewer is built in build/screenshot.  The window is
# grabbed from inside the viewer (a "kalvo --run" script) with the window
# format of the Img package (Debian's libtk-img): the menu bar and the main
# window are copied into one photo, which Tk writes as PNG.
set -eu
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
help_if_asked "$@"
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test
build=${1:-}
if [ -z "$build" ]; then
    build=build/screenshot
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMRIN_TESTS=OFF \
          -DTAMRIN_BENCH=OFF > /dev/null
    ninja -C "$build" kalvo > /dev/null
fi
kalvo="$build/bin/kalvo"
[ -x "$kalvo" ] || { echo "screenshot.sh: no $kalvo" >&2; exit 1; }

work=$(mktemp -d)
. scripts/xvfb.sh
cleanup() {
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb 150 250 || { echo "screenshot.sh: no X display could be started" >&2; exit 1; }

cat > "$work/grab.tcl" <<'EOF'
lassign $argv field out
package require img::window
wm geometry . +0+0
update
kalvo::Open $field
# The mouse pointer would otherwise sit on the picture.
event generate . <Motion> -warp 1 -x 2000 -y 2000
update
after 300
update
# The menu bar is a window of its own above the main window.
set bar [lindex [lsearch -inline -all [winfo children .] .#*] 0]
set main [image create photo -format window -data .]
set shot [image create photo]
set top 0
if {$bar ne "" && [winfo ismapped $bar]} {
    set menu [image create photo -format window -data $bar]
    $shot copy $menu -to 0 0
    set top [image height $menu]
}
$shot copy $main -to 0 $top
$shot write $out -format png
exit 0
EOF
mkdir -p docs
env -u KALVO_LIBRARY "$kalvo" --run "$work/grab.tcl" "samples/vortex.vio" "$root/docs/screenshot.png"
echo "Wrote docs/screenshot.png ($(stat -c %s docs/screenshot.png) bytes)"
