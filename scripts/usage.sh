# usage.sh - sourced first by the scripts that people run: help_if_asked
# "$@" prints the script's opening comment (its usage) on standard output
# and ends the script with status 0 when its first argument is -h or
# --help, so that asking for help never starts the work.

help_if_asked() {
    case "${1:-}" in
        -h | --help)
            awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
            exit 0
            ;;
    esac
}
