#!/bin/bash
# test.sh - installs what is missing, builds, and runs every test: once in a
# release build and once in a build with address and undefined-behaviour
# sanitizers; the batch tests of tolvane also with the thread sanitizer.  The viewer's tests run under a headless X server started
# here on a free display and stopped afterwards.
set -eu
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
help_if_asked "$@"
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

. scripts/xvfb.sh
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb 90 190 || unset DISPLAY
fi
echo "X display for the viewer's tests: ${DISPLAY:-none}"

run_suite() {  # run_suite DIR CMAKE-ARGS...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DTAMRIN_WERROR=ON "$@"
    ninja -C "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTAMRIN_SANITIZE=ON -DTAMRIN_BENCH=OFF

# The batch tests of tolvane (many files on several threads: the line per
# file, the counts and the summary) against a build with the thread
# sanitizer, which writes a log for every report it makes (the sample
# files come from the release build's make_vio).
cmake -S . -B build/tsan -G Ninja -DTAMRIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMRIN_TSAN=ON -DTAMRIN_WITH_TK=OFF -DTAMRIN_PYTHON=OFF -DTAMRIN_BENCH=OFF -DTAMRIN_TESTS=OFF
ninja -C build/tsan -j "$jobs" tolvane
tsan_logs=$(mktemp -d)
TSAN_OPTIONS="log_path=$tsan_logs/tsan:halt_on_error=0" TOLVANE=$PWD/build/tsan/bin/tolvane \
    MAKE_VIO=$PWD/build/release/bin/make_vio SRCDIR=$PWD TAMRIN_BINARY_DIR=$PWD/build/tsan \
    TAMRIN_VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/tsan/CMakeCache.txt) \
    bash tests/cli/batch.sh && batch_rc=0 || batch_rc=$?
if [ -n "$(ls -A "$tsan_logs")" ]; then
    cat "$tsan_logs"/* >&2
    echo "the thread sanitizer reported races in the batch tests" >&2
    exit 1
fi
[ $batch_rc -eq 0 ] || { echo "the batch tests failed against the thread-sanitizer build" >&2; exit 1; }
rm -rf "$tsan_logs"

# The fuzz targets: built with clang and run briefly on the committed corpus
# (new inputs go to a scratch folder, never into the tree).
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTAMRIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMRIN_FUZZ=ON -DTAMRIN_WITH_TK=OFF -DTAMRIN_TESTS=OFF -DTAMRIN_BENCH=OFF
ninja -C build/fuzz -j "$jobs" fuzz_kvx fuzz_kvx_large fuzz_stream fuzz_vio fuzz_vtkxml fuzz_numpy fuzz_legacy fuzz_series fuzz_hdf5 fuzz_tcl
scratch=$(mktemp -d)
# 25 s each; fuzz_stream reads the KVX corpus (the same files, on a pipe),
# fuzz_kvx_large too (made large, for the threaded reader).
for target in kvx kvx_large stream vio vtkxml numpy legacy series tcl; do
    corpus=fuzz/corpus/$target
    [ "$target" = stream ] || [ "$target" = kvx_large ] && corpus=fuzz/corpus/kvx
    mkdir -p "$scratch/$target"
    if ! build/fuzz/fuzz/fuzz_$target -max_total_time=25 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$scratch/$target-" "$scratch/$target" "$corpus" \
        > "$scratch/$target.log" 2>&1; then
        tail -n 60 "$scratch/$target.log" >&2
        echo "fuzz_$target found a failing input; kept in $scratch" >&2
        exit 1
    fi
    tail -n 1 "$scratch/$target.log"
done
# fuzz_hdf5 replays its corpus only: mutated HDF5 files make libhdf5 itself
# (not this project's code, and not instrumented) loop or crash within
# minutes, so a mutating run would fail on the library's faults.
if [ -x build/fuzz/fuzz/fuzz_hdf5 ]; then
    build/fuzz/fuzz/fuzz_hdf5 -runs=0 -timeout=10 fuzz/corpus/hdf5 > "$scratch/hdf5.log" 2>&1 ||
        { tail -n 60 "$scratch/hdf5.log" >&2; echo "fuzz_hdf5 failed on its corpus" >&2; exit 1; }
    tail -n 1 "$scratch/hdf5.log"
fi
rm -rf "$scratch"
echo "All tests passed (release and sanitizer builds, fuzz targets)."
