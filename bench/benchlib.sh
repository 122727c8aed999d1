# benchlib.sh - sourced by the benchmark scripts.
#
# stamp_ns NAME: sets the variable NAME to the wall clock in nanoseconds,
# without starting a process (a `date` run inside the timed window would
# be timed with what it measures).
stamp_ns() { printf -v "$1" '%s000' "${EPOCHREALTIME//[.,]/}"; }

# require_programs PROGRAM...: ends the script with status 1, naming the
# first program that is not an executable file of the build.

require_programs() {
    local prog
    for prog in "$@"; do
        if [[ ! -x $prog ]]; then
            echo "$0: $prog is missing; build it first" >&2
            exit 1
        fi
    done
}

# bench_args USAGE MOST "$@": the preamble of every benchmark script.  Ends
# the script with the usage line "Usage: SCRIPT BUILD_DIR USAGE" unless it
# was given one to MOST arguments (MOST 0: any number); sets build to the
# build folder's absolute path and tolvane, make_vio, kalvo and peak_rss to
# the build's programs (require_programs checks the ones a script runs).
bench_args() {
    local usage=$1 most=$2
    shift 2
    if (($# < 1 || (most > 0 && $# > most))); then
        echo "Usage: $0 BUILD_DIR${usage:+ $usage}" >&2
        exit 1
    fi
    build=$(cd "$1" && pwd) || exit 1
    tolvane=$build/bin/tolvane
    make_vio=$build/bin/make_vio
    kalvo=$build/bin/kalvo
    peak_rss=$build/bench/peak_rss
}

# bench_repetitions DEFAULT: prints how many times a benchmark repeats each
# timing.  bench/run_all.sh --runs N runs every benchmark N times and takes
# the median over the runs; it exports TAMRIN_BENCH_RUNS=N so that each run
# does about 1/N of the DEFAULT repetitions (rounded up, at least one).
# Without it (or with anything but a positive whole number) DEFAULT.  A
# repetition count given on a script's command line wins over both.
bench_repetitions() {
    local runs=${TAMRIN_BENCH_RUNS:-1}
    [[ $runs =~ ^[1-9][0-9]*$ ]] || runs=1
    echo $((($1 + runs - 1) / runs))
}

# bench_display NAME: for a script that runs the viewer or wish.  Changes
# to the source tree's top folder, makes the work folder `work`
# (TMPDIR/NAME.XXXXXX, removed at exit) and makes sure of an X display: the
# one in DISPLAY when it answers, else a headless server on a free display
# from 150 to 250, stopped at exit.
bench_display() {
    cd "$(dirname "${BASH_SOURCE[0]}")/.."
    # shellcheck source=../scripts/xvfb.sh
    . scripts/xvfb.sh
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'stop_xvfb; rm -rf "$work"' EXIT
    if [[ -z ${DISPLAY:-} ]] || ! xdpyinfo > /dev/null 2>&1; then
        start_xvfb 150 250 || { echo "$0: no X display could be started" >&2; exit 1; }
    fi
}
