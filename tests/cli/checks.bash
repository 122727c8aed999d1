# checks.bash - sourced by the command-line test scripts.
#
# Makes a scratch folder $work (removed at exit), counts passed and failed
# checks, and ends the script with a summary line and its status.
#
#   check NAME CONDITION...   runs CONDITION; a failure prints "FAIL: NAME"
#   finish ?LABEL?            prints "LABEL: N passed, N failed" (with
#                             ", N skipped" when the script counts $skip);
#                             status 0 only when nothing failed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
check() {
    local name=$1; shift
    if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $name"; fi
}
finish() {
    echo "${1:+$1: }$pass passed, $fail failed${skip:+, $skip skipped}"
    test $fail -eq 0
}
