#!/bin/bash
# Tests of bench/run_all.sh's table over several runs, on stand-in
# benchmarks whose ratios are known: the median and range of each goal's
# ratio over the runs, the verdict on the median, rows repeated within a
# run kept apart, a benchmark failing in one run, the repetition count the
# benchmarks are told (bench/benchlib.sh and bench/benchlib.py alike), and
# --record writing between the markers of the page.  Needs SRCDIR.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

cd "$work" || exit 1
mkdir -p tree/bench tree/docs build/bench
cp "$SRCDIR/bench/run_all.sh" "$SRCDIR/bench/benchlib.sh" "$SRCDIR/bench/benchlib.py" tree/bench/
# Each stand-in reads its run's number from a counter it keeps.
cat > build/bench/ratios_bench <<'EOF'
#!/bin/bash
n=$(($(cat "$0.count" 2>/dev/null || echo 0) + 1))
echo $n > "$0.count"
. "$(dirname "$0")/../../tree/bench/benchlib.sh"
echo "told: ${TAMRIN_BENCH_RUNS:-unset}, repetitions of 5: $(bench_repetitions 5)"
case $n in
    1) a="0.90 | <= 1.25 | met" b=12.00 c=1.00 ;;
    2) a="1.30 | <= 1.25 | MISSED" b=8.00 c=3.00 ;;
    *) a="1.20 | <= 1.25 | met" b=9.50 c=2.00 ;;
esac
echo "| time | its anchor | $a |"
echo "| speed-up | a | b | baseline | $b | >= 10.00 | met |"
echo "| same | words | $c | <= 2.00 | met |"
echo "| same | words | 5.00 | <= 2.00 | MISSED |"
EOF
cat > tree/bench/run_flaky.sh <<'EOF'
count=$1/flaky.count
n=$(($(cat "$count" 2>/dev/null || echo 0) + 1))
echo $n > "$count"
[[ $n -eq 2 ]] && exit 3
echo "| flaky | anchor | 1.00 | <= 1.00 | met |"
EOF
chmod +x build/bench/ratios_bench
printf '%s\n' "# Page" "" "<!-- bench/run_all.sh --record: begin -->" "old table" \
    "<!-- bench/run_all.sh --record: end -->" "" "the rest" > tree/docs/performance.md

TAMRIN_BENCH_RUNS=7 bash tree/bench/run_all.sh build --runs 3 --record > out.txt 2> err.txt
rc=$?
check "a benchmark failed in one run: status 1" test $rc -eq 1
check "three runs, in the header" grep -q '^Benchmarks of build: 3 runs, one after another, in ' out.txt
check "the CPUs, usable and in the machine" \
    grep -q "^$(nproc) usable CPUs ($(grep -c ^processor /proc/cpuinfo) in the machine), " out.txt
check "the load before and after" grep -Eq '^load average [0-9. ]+ before and [0-9. ]+ after; ' out.txt
check "the columns" grep -qxF \
    '| figure | anchor | ratio (median of 3 runs) | range | goal | verdict (of the median) |' out.txt
# Per goal: the median of the runs, the lowest and highest, the verdict on
# the median (1.20 meets <= 1.25 though one run missed it; 9.50 misses
# >= 10 though one run met it).
rows=(
    '| ratios_bench: time | its anchor | 1.20 | 0.90-1.30 | <= 1.25 | met |'
    '| ratios_bench: speed-up | a | b | baseline | 9.50 | 8.00-12.00 | >= 10.00 | MISSED |'
    '| ratios_bench: same | words | 2.00 | 1.00-3.00 | <= 2.00 | met |'
    '| ratios_bench: same | words | 5.00 | 5.00-5.00 | <= 2.00 | MISSED |'
    '| run_flaky: flaky | anchor | 1.00 | 1.00-1.00 (2 of 3 runs) | <= 1.00 | met |'
)
for row in "${rows[@]}"; do
    check "row: $row" grep -qxF "$row" out.txt
done
check "the failure, with its run's log" \
    grep -Eqx '\| run_flaky \| - \| - \| - \| - \| FAILED in 1 of 3 runs \(status 3, see .*/run2/run_flaky.log\) \|' out.txt
check "one row per goal and the failure" test "$(grep -c '^| [a-z_]*: \|FAILED' out.txt)" -eq 6
logs=$(sed -n 's/^logs: //p' out.txt)
check "each run its own log" test -f "$logs/run3/ratios_bench.log"
check "the benchmarks are told the runs" grep -qx 'told: 3, repetitions of 5: 2' "$logs/run1/ratios_bench.log"
check "each run is timed" grep -q 'running ratios_bench (run 3 of 3)' err.txt
check "recorded between the markers, the rest kept" \
    test "$(sed -n '1,3p;$p' tree/docs/performance.md)" = \
    "$(printf '%s\n' "# Page" "" "<!-- bench/run_all.sh --record: begin -->" "the rest")"
check "the recorded table" grep -qxF "${rows[0]}" tree/docs/performance.md
check "no log path recorded" grep -qx '| run_flaky | - | - | - | - | FAILED in 1 of 3 runs (status 3) |' \
    tree/docs/performance.md
check "the old table replaced" bash -c "! grep -q 'old table' tree/docs/performance.md"

# One run: the benchmarks do their full counts, whatever the caller's
# environment says.
rm -f build/bench/*.count
TAMRIN_BENCH_RUNS=7 bash tree/bench/run_all.sh build > one.txt 2> /dev/null
logs=$(sed -n 's/^logs: //p' one.txt)
check "one run: the full repetitions" grep -qx 'told: unset, repetitions of 5: 5' "$logs/ratios_bench.log"
check "one run: no range" grep -qxF '| ratios_bench: time | its anchor | 0.90 | - | <= 1.25 | met |' one.txt

for bad in "--runs 0" "--runs x" "--runs" "--runs=-2" "--bogus"; do
    # shellcheck disable=SC2086
    bash tree/bench/run_all.sh build $bad > /dev/null 2> bad.txt
    check "refused: $bad" test $? -eq 1 -a "$(grep -c '^Usage: ' bad.txt)" -eq 1
done

# The repetitions a benchmark does, in the shell and in Python alike:
# DEFAULT RUNS WANTED.
cases=("5 - 5" "5 1 5" "5 2 3" "5 5 1" "5 9 1" "41 5 9" "3 7 1" "5 0 5" "5 x 5" "5 05 5"
       "5 -2 5" "5 '' 5")
for c in "${cases[@]}"; do
    read -r default runs want <<<"$c"
    [[ $runs == - ]] && unset TAMRIN_BENCH_RUNS || export TAMRIN_BENCH_RUNS=${runs//\'/}
    got_sh=$(. tree/bench/benchlib.sh; bench_repetitions "$default")
    got_py=$(cd tree/bench && /usr/bin/python3 -c "import benchlib; print(benchlib.repetitions($default))")
    check "repetitions of $default over $runs runs: $want" test "$got_sh $got_py" = "$want $want"
done
unset TAMRIN_BENCH_RUNS

finish bench_table
