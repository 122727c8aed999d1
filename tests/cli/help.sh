#!/bin/bash
# Help and version asked for are answers, not failures: every program and
# every script people run prints its text on standard output, nothing on
# standard error, and exits 0, doing none of its work (the scripts would
# install, build or run the whole suite).  tolvane's single-file "-h" is
# the one usage that keeps its status 1.  No display is needed.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
kalvo=$TAMRIN_BINARY_DIR/bin/kalvo
cd "$work" || exit 1

while IFS='|' read -r program option status first; do
    [ -z "$program" ] && continue
    case $program in
        tolvane) command=$TOLVANE ;;
        make_vio) command=$MAKE_VIO ;;
        kalvo) command=$kalvo; [ -x "$kalvo" ] || continue ;;
        *) command=$SRCDIR/scripts/$program ;;
    esac
    env -u DISPLAY "$command" "$option" > out.txt 2> err.txt; rc=$?
    check "$program $option: status $status ($rc)" test $rc -eq "$status"
    if [ "$status" -eq 0 ]; then
        check "$program $option: first line on standard output" \
            grep -qF -- "$first" <(head -1 out.txt)
        check "$program $option: nothing on standard error" test ! -s err.txt
    else
        check "$program $option: the usage on standard error" grep -qF -- "$first" err.txt
    fi
    check "$program $option: no work done" test -z "$(ls -A | grep -v '^out.txt$\|^err.txt$')"
done <<TABLE
tolvane|--help|0|Usage: tolvane
tolvane|--version|0|tolvane $TAMRIN_VERSION
tolvane|-h|1|Usage: tolvane [input.vio |<input.vio] >output.kvx
make_vio|--help|0|Usage: make_vio
make_vio|-h|0|Usage: make_vio
make_vio|--version|0|make_vio $TAMRIN_VERSION
kalvo|--help|0|Usage:
kalvo|--version|0|kalvo $TAMRIN_VERSION
demo.sh|--help|0|demo.sh - builds
test.sh|--help|0|test.sh - installs
test.sh|-h|0|test.sh - installs
deps.sh|--help|0|deps.sh [build|test]
screenshot.sh|--help|0|screenshot.sh [BUILD-DIR]
TABLE

# A wrong command line stays a failure, on standard error.
"$MAKE_VIO" 3 > out.txt 2> err.txt; rc=$?
check "make_vio with too few words: status 2 ($rc)" test $rc -eq 2
check "make_vio with too few words: usage on standard error" \
    test -s err.txt -a ! -s out.txt

finish "help"
