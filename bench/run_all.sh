#!/usr/bin/env bash
# run_all.sh - runs every benchmark and prints one table of their figures.
#
#   bench/run_all.sh BUILD_DIR [--all] [--record]
#
# Runs every benchmark program the build made (BUILD_DIR/bench/*_bench) and
# every benchmark script beside this one (bench/run_*.sh, given BUILD_DIR;
# bench/*_bench.py with /usr/bin/python3 when the Python module is built),
# one after another, each with its own log (drawframe_bench also at
# 250,000 items).  Every benchmark prints, beside
# its own figures, one row per goal in the common format
#
#     | figure | anchor | ratio | goal | verdict |
#
# (see bench/benchtable.h); the rows of all of them are gathered here into
# one table, headed by the machine's CPU count and load average before and
# after, since figures from a busy machine are not those of a quiet one.
# A benchmark that prints no row, or fails, gets a row saying so.  The
# exhaustive formatter check (minutes on all CPUs) runs only with --all.
# Benchmarks that need an X display get a headless one (scripts/xvfb.sh)
# when DISPLAY is not set (on the first free display of BENCH_XVFB_RANGE,
# "400 450" unless set).  Logs go to a temporary directory, which is kept
# and named at the end.  Exit status 1 when a benchmark failed.  --record
# also writes the table, with the machine and its load, into
# docs/performance.md, between its two marker lines (the rest of the page
# stays as it is).

set -uo pipefail

usage() {
    echo "Usage: $0 BUILD_DIR [--all] [--record]" >&2
    exit 1
}
[[ $# -ge 1 ]] || usage
build=$(cd "$1" && pwd) || exit 1
shift
all= record=
for word in "$@"; do
    case $word in
        --all) all=--all ;;
        --record) record=1 ;;
        *) usage ;;
    esac
done
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/bench_logs.XXXXXX")

started_xvfb=
if [[ -z ${DISPLAY:-} && -f $here/../scripts/xvfb.sh ]]; then
    # shellcheck source=../scripts/xvfb.sh
    . "$here/../scripts/xvfb.sh"
    # shellcheck disable=SC2086
    start_xvfb ${BENCH_XVFB_RANGE:-400 450} && started_xvfb=1
fi
trap '[[ -n $started_xvfb ]] && stop_xvfb' EXIT

row_pattern='^\| .* \| .* \| .* \| .* \| (met|MISSED) \|$'
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
status=0

# run NAME COMMAND...: runs one benchmark, keeps its log, gathers its rows.
run() {
    local name=$1 log=$logs/$1.log rc
    shift
    echo "running $name ..." >&2
    "$@" >"$log" 2>&1
    rc=$?
    local found
    found=$(grep -E "$row_pattern" "$log" | sed "s/^| /| $name: /")
    if [[ -n $found ]]; then
        while IFS= read -r line; do rows+=("$line"); done <<<"$found"
    fi
    if [[ $rc -ne 0 ]]; then
        rows+=("| $name | - | - | - | FAILED (status $rc, see $log) |")
        status=1
    elif [[ -z $found ]]; then
        rows+=("| $name | - | - | - | ran, no goal (figures in $log) |")
    fi
}

# Programs run once more with other arguments: "PROGRAM ARGUMENT...".
extra_runs=("drawframe_bench 5 500")
for prog in "$build"/bench/*_bench; do
    [[ -x $prog ]] || continue
    name=$(basename "$prog")
    [[ $name == *exhaustive* && $all != --all ]] && continue
    run "$name" "$prog"
    for extra in "${extra_runs[@]}"; do
        read -r -a words <<<"$extra"
        [[ ${words[0]} == "$name" ]] && run "$name$(printf -- '-%s' "${words[@]:1}")" "$prog" "${words[@]:1}"
    done
done
# The Python module's benchmarks, with the interpreter the module is built
# for, when the build made it.
if compgen -G "$build/python/tamrin/_tamrin.*.so" > /dev/null; then
    for script in "$here"/*_bench.py; do
        run "$(basename "$script" .py)" /usr/bin/python3 "$script" "$build"
    done
fi
for script in "$here"/run_*.sh; do
    [[ $(basename "$script") == run_all.sh ]] && continue
    run "$(basename "$script" .sh)" bash "$script" "$build"
done

# The table, headed by the machine and its load.
table() {
    echo "Benchmarks of $(basename "$build") on $(nproc) usable CPUs ($(grep -c ^processor /proc/cpuinfo) in the machine),"
    echo "load average $load_before before and $load_after after; $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "| figure | anchor | ratio | goal | verdict |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
}
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo
table
echo
echo "logs: $logs"

# --record: the table replaces what stands between the markers.
if [[ -n $record ]]; then
    page=$here/../docs/performance.md
    begin='<!-- bench/run_all.sh --record: begin -->'
    end='<!-- bench/run_all.sh --record: end -->'
    if ! grep -qxF "$begin" "$page" || ! grep -qxF "$end" "$page"; then
        echo "$page: no marker lines; nothing recorded" >&2
        exit 1
    fi
    new=$(mktemp "$page.XXXXXX")
    {
        sed "/^${begin//\//\\/}\$/q" "$page"
        table | sed 's/| \(FAILED\|ran, no goal\) (.*see \/tmp[^)]*)/| \1/; s/(figures in \/tmp[^)]*)//'
        sed -n "/^${end//\//\\/}\$/,\$p" "$page"
    } > "$new" && mv "$new" "$page"
    echo "recorded in $page"
fi
exit $status
