#!/usr/bin/env bash
# run_all.sh - runs every benchmark and prints one table of their figures.
#
#   bench/run_all.sh BUILD_DIR [--runs N] [--all] [--record]
#
# Runs every benchmark program the build made (BUILD_DIR/bench/*_bench) and
# every benchmark script beside this one (bench/run_*.sh, given BUILD_DIR;
# bench/*_bench.py with /usr/bin/python3 when the Python module is built),
# one after another, each with its own log (drawframe_bench also at
# 250,000 items).  Every benchmark prints, beside its own figures, one row
# per goal in the common format
#
#     | figure | anchor | ratio | goal | verdict |
#
# (see bench/benchtable.h).  --runs N (default 1) runs the whole set N
# times, one set after another, and exports TAMRIN_BENCH_RUNS=N so that
# each benchmark does about 1/N of its own repetitions (bench/benchlib.sh):
# what the runs add is mostly each benchmark's fixed work (its files, its
# checks) once per run, and the spread between runs shows how far a figure
# moves from one run to the next.  The rows are gathered into one table, a
# row for each goal with the median of its ratio over the runs, the range
# (lowest and highest), the goal and the verdict on the median; the table
# is headed by the machine: its CPUs (usable and in the machine), CPU
# model, load average before and after, the date and how long the runs
# took, since figures from a busy machine are not those of a quiet one.  A benchmark
# that prints no row, or fails in any run, gets a row saying so.  The
# exhaustive formatter check (minutes on all CPUs) runs only with --all,
# and once.  Benchmarks that need an X display get a headless one
# (scripts/xvfb.sh) when DISPLAY is not set (on the first free display of
# BENCH_XVFB_RANGE, "400 450" unless set).  Logs go to a temporary
# directory (run1/, run2/, ... with several runs), which is kept and named
# at the end.  Exit status 1 when a benchmark failed.  --record also writes
# the table, with the machine and its load, into docs/performance.md,
# between its two marker lines (the rest of the page stays as it is).

set -uo pipefail

usage() {
    echo "Usage: $0 BUILD_DIR [--runs N] [--all] [--record]" >&2
    exit 1
}
[[ $# -ge 1 ]] || usage
build=$(cd "$1" && pwd) || exit 1
shift
all='' record='' runs=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --all) all=--all ;;
        --record) record=1 ;;
        --runs)
            [[ $# -ge 2 ]] || usage
            runs=$2
            shift
            ;;
        --runs=*) runs=${1#--runs=} ;;
        *) usage ;;
    esac
    shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/bench_logs.XXXXXX")
# shellcheck source=benchlib.sh
. "$here/benchlib.sh"
if ((runs > 1)); then
    export TAMRIN_BENCH_RUNS=$runs
else
    unset TAMRIN_BENCH_RUNS
fi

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
started=$SECONDS
# One line per goal row of every run ("RUN<tab>NAME<tab>ROW"), and one per
# benchmark that failed or printed no row ("RUN<tab>NAME<tab>FAILED STATUS
# LOG" or "RUN<tab>NAME<tab>NOGOAL LOG").
results=$logs/results
: > "$results"
status=0
run_dir=$logs

# run NAME COMMAND...: runs one benchmark, keeps its log, gathers its rows.
run() {
    local name=$1 log=$run_dir/$1.log rc found line
    shift
    echo "running $name${run_label:+ ($run_label)} ..." >&2
    "$@" >"$log" 2>&1
    rc=$?
    found=$(grep -E "$row_pattern" "$log")
    if [[ -n $found ]]; then
        while IFS= read -r line; do
            printf '%s\t%s\t%s\n' "$run_index" "$name" "$line" >> "$results"
        done <<<"$found"
    fi
    if [[ $rc -ne 0 ]]; then
        printf '%s\t%s\tFAILED %s %s\n' "$run_index" "$name" "$rc" "$log" >> "$results"
        status=1
    elif [[ -z $found ]]; then
        printf '%s\t%s\tNOGOAL %s\n' "$run_index" "$name" "$log" >> "$results"
    fi
}

# one_run: every benchmark once.
one_run() {
    local prog name script
    for prog in "$build"/bench/*_bench; do
        [[ -x $prog ]] || continue
        name=$(basename "$prog")
        [[ $name == *exhaustive* && ($all != --all || $run_index -gt 1) ]] && continue
        run "$name" "$prog"
        # Once more at 250,000 items (its first argument is its count of
        # rounds, a repetition count like any other).
        [[ $name == drawframe_bench ]] && run "$name-500" "$prog" "$(bench_repetitions 5)" 500
    done
    # The Python module's benchmarks, with the interpreter the module is
    # built for, when the build made it.
    if compgen -G "$build/python/tamrin/_tamrin.*.so" > /dev/null; then
        for script in "$here"/*_bench.py; do
            run "$(basename "$script" .py)" /usr/bin/python3 "$script" "$build"
        done
    fi
    for script in "$here"/run_*.sh; do
        [[ $(basename "$script") == run_all.sh ]] && continue
        run "$(basename "$script" .sh)" bash "$script" "$build"
    done
}

run_label=
for ((run_index = 1; run_index <= runs; run_index++)); do
    if ((runs > 1)); then
        run_label="run $run_index of $runs"
        run_dir=$logs/run$run_index
        mkdir -p "$run_dir"
    fi
    one_run
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$((SECONDS - started))

# The rows of the table: per goal (the same benchmark, figure, anchor and
# goal, the k-th such row of its run), the median of the ratios over the
# runs, their range and the verdict on the median; then the benchmarks that
# failed or printed no row.  Rows in the order they first appeared.
rows() {
    awk -F'\t' -v runs="$runs" '
    $3 ~ /^FAILED / {
        split($3, w, " ")
        if (!($2 in failed)) { order[++n_order] = "F" $2 }
        failed[$2]++
        if (!($2 in failed_log)) { failed_status[$2] = w[2]; failed_log[$2] = w[3] }
        next
    }
    $3 ~ /^NOGOAL / {
        if (!($2 in nogoal)) { order[++n_order] = "N" $2; nogoal_log[$2] = substr($3, 8) }
        nogoal[$2]++
        next
    }
    {
        row = substr($3, 3, length($3) - 4)   # without the outer "| " and " |"
        n = split(row, c, / \| /)
        goal = c[n - 1]; ratio = c[n - 2]; anchor = c[n - 3]; figure = c[1]
        for (i = 2; i <= n - 4; i++) figure = figure " | " c[i]
        base = $2 SUBSEP figure SUBSEP anchor SUBSEP goal
        seen_key = $1 SUBSEP base
        k = ++seen[seen_key]
        key = base SUBSEP k
        if (!(key in count)) {
            order[++n_order] = "G" key
            label[key] = "| " $2 ": " figure " | " anchor
            goal_of[key] = goal
        }
        values[key, ++count[key]] = ratio + 0
    }
    END {
        for (o = 1; o <= n_order; o++) {
            kind = substr(order[o], 1, 1); key = substr(order[o], 2)
            if (kind == "F") {
                times = runs > 1 ? sprintf(" in %d of %d runs", failed[key], runs) : ""
                printf "| %s | - | - | - | - | FAILED%s (status %s, see %s) |\n", \
                    key, times, failed_status[key], failed_log[key]
                continue
            }
            if (kind == "N") {
                if (!(key in failed))
                    printf "| %s | - | - | - | - | ran, no goal (figures in %s) |\n", key, nogoal_log[key]
                continue
            }
            m = count[key]
            for (i = 1; i <= m; i++) v[i] = values[key, i]
            for (i = 2; i <= m; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            median = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
            median = sprintf("%.2f", median)
            range = m > 1 ? sprintf("%.2f-%.2f", v[1], v[m]) : "-"
            if (m < runs) range = range sprintf(" (%d of %d runs)", m, runs)
            split(goal_of[key], g, " ")
            met = g[1] == "<=" ? median + 0 <= g[2] + 0 : median + 0 >= g[2] + 0
            printf "%s | %s | %s | %s | %s |\n", label[key], median, range, goal_of[key], \
                met ? "met" : "MISSED"
        }
    }' "$results"
}

# The table, headed by the machine and its load.
table() {
    local model
    model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -1)
    echo "Benchmarks of $(basename "$build"): $runs run$( ((runs > 1)) && echo s), one after another, in $((elapsed / 60)) min $((elapsed % 60)) s;"
    echo "$(nproc) usable CPUs ($(grep -c ^processor /proc/cpuinfo) in the machine), ${model:-CPU model unknown};"
    echo "load average $load_before before and $load_after after; $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    if ((runs > 1)); then
        echo "| figure | anchor | ratio (median of $runs runs) | range | goal | verdict (of the median) |"
    else
        echo "| figure | anchor | ratio | range | goal | verdict |"
    fi
    echo "|---|---|---|---|---|---|"
    rows
}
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
        table | sed 's/, see \/[^)]*)/)/; s/ (figures in \/[^)]*)//'
        sed -n "/^${end//\//\\/}\$/,\$p" "$page"
    } > "$new" && mv "$new" "$page"
    echo "recorded in $page"
fi
exit $status
