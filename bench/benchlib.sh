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
