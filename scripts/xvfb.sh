# xvfb.sh - sourced by the scripts that need an X display.
#
# start_xvfb FIRST LAST starts a headless X server on the first free display
# number from FIRST to LAST, exports DISPLAY and sets xvfb_pid (empty when
# none could be started); stop_xvfb stops it again, and does nothing when
# none was started.

xvfb_pid=

start_xvfb() {
    xvfb_pid=
    local n
    for n in $(seq "$1" "$2"); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
        # Only a server of our own (its lock file holds its process id):
        # when another run took the same number a moment before, ours gives
        # up and xdpyinfo answers theirs, whose windows and keyboard focus
        # the tests would then share.
        xdpyinfo > /dev/null 2>&1 &&
            [ "$(tr -d ' \n' < "/tmp/.X$n-lock" 2> /dev/null)" = "$xvfb_pid" ] && return 0
        kill "$xvfb_pid" 2> /dev/null || true
        xvfb_pid=
    done
    return 1
}

stop_xvfb() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2> /dev/null || true
}
