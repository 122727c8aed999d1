#!/bin/bash
# kalvo's own options: --help lists every form of the command line on
# standard output, --version prints the version, an unknown option is
# refused with the list on standard error, and so are words after --help
# or --version; none of them needs a display.
set -u
kalvo=$TAMRIN_BINARY_DIR/bin/kalvo
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
[ -x "$kalvo" ] || { echo "SKIP: no kalvo in $TAMRIN_BINARY_DIR/bin"; exit 0; }

help=$(env -u DISPLAY "$kalvo" --help); rc=$?
check "--help exits 0 ($rc)" test $rc -eq 0
for form in "?FILE ...?" "--run SCRIPT ?ARG ...?" "--help" "--version"; do
    check "--help lists $form" grep -qF -- "kalvo $form" <<< "$help"
done
check "-h is --help" test "$(env -u DISPLAY "$kalvo" -h)" = "$help"

version=$(env -u DISPLAY "$kalvo" --version); rc=$?
check "--version exits 0 ($rc)" test $rc -eq 0
check "--version prints the version ($version)" test "$version" = "kalvo $TAMRIN_VERSION"

err=$(env -u DISPLAY "$kalvo" --versoin 2>&1 > /dev/null); rc=$?
check "an unknown option exits 1 ($rc)" test $rc -eq 1
check "and names it" grep -qF 'unknown option "--versoin"' <<< "$err"
check "with the forms" grep -qF -- "--run SCRIPT" <<< "$err"

for option in --help --version; do
    err=$(env -u DISPLAY "$kalvo" $option extra 2>&1 > /dev/null); rc=$?
    check "$option with a word after it exits 1 ($rc)" test $rc -eq 1
    check "and says it takes none" grep -qF -- "$option takes no arguments" <<< "$err"
done

finish "kalvo options"
