#!/bin/bash
# The man pages and the bash completion: tolvane(1) and kalvo(1) render
# with man --warnings and no warning, name every option the programs' --help
# lists and the project's version, and kalvo(1)'s example script runs as
# printed; completing tolvane's options and formats in bash gives what
# tolvane --help lists; both are installed where man and bash-completion
# look for the prefix.  Needs TOLVANE, SRCDIR, TAMRIN_BINARY_DIR and
# TAMRIN_VERSION; the kalvo part an X display.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
skip=0
build=$TAMRIN_BINARY_DIR
help=$("$TOLVANE" --help)

if command -v man > /dev/null; then
    for page in "$build"/man/*.1; do
        name=$(basename "$page" .1)
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$work/$name.txt" 2> "$work/$name.err"
        check "man -l $name.1 renders" test -s "$work/$name.txt"
        check "with no warning ($(head -c 300 "$work/$name.err"))" test ! -s "$work/$name.err"
        check "$name.1 carries the version" grep -q "tamrin $TAMRIN_VERSION" "$work/$name.txt"
    done
    # Every option of tolvane --help is in the page, as the page prints it.
    for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<< "$help" | tr -d ' ,' | sort -u); do
        check "tolvane(1) names $option" grep -qe "$option\b" "$work/tolvane.txt"
    done
    for word in "EXIT STATUS" ENVIRONMENT FILES EXAMPLES TAMRIN_THREADS; do
        check "tolvane(1) has $word" grep -q "$word" "$work/tolvane.txt"
    done
    if [ -f "$build/man/kalvo.1" ]; then
        # (Words the page fills into lines may stand on two of them.)
        flat=$(tr -s ' \n' '  ' < "$work/kalvo.txt")
        for word in --run --help --version "EXIT STATUS" ENVIRONMENT FILES EXAMPLES KALVO_LIBRARY \
                    "chan puts" _KVX_OriginalPuts "package require tamrin 1"; do
            check "kalvo(1) has $word" grep -qF -- "$word" <<< "$flat"
        done
        # The page's example script, as printed, run on a field.
        if [ -n "${DISPLAY:-}" ]; then
            sed -n '/^ *cat > dims.tcl/,/^ *END$/p' "$work/kalvo.txt" | sed '1d;$d; s/^ *//' \
                > "$work/dims.tcl"
            "$MAKE_VIO" --pattern vortex 12 9 1 "$work/f.vio"
            (cd "$work" && "$build/bin/kalvo" --run dims.tcl f.vio > /dev/null 2>&1)
            check "kalvo(1)'s example writes its CSV" test "$(cat "$work/dims.csv" 2>&1)" = \
                "file,nx,ny,nz
f.vio,12,9,1"
        fi
    fi
else
    skip=$((skip + 1))
    echo "SKIP: man pages (no man; Debian: man-db)"
fi

# The completion, in bash with bash-completion loaded.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    cat > "$work/complete.bash" <<'EOF'
source /usr/share/bash-completion/bash_completion
source "$1"
complete_line() {
    local line=$1
    COMP_LINE=$line COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tolvane
    echo "${COMPREPLY[*]}"
}
shift
for line in "$@"; do complete_line "$line"; done
EOF
    tool=$(dirname "$TOLVANE")
    run() { PATH="$tool:$PATH" bash "$work/complete.bash" "$build/completion/tolvane" "$@"; }
    formats=$(sed -n 's/^ *-f, --format FORMAT *//p' <<< "$help")
    got=$(run "tolvane -f ")
    check "-f completes the formats ($got)" test -n "$got"
    for format in $got; do
        check "format $format is one --help lists" grep -qw "$format" <<< "$formats"
    done
    check "--format=p completes png and pdf" test "$(run "tolvane --format=p")" = "png pdf"
    options=$(run "tolvane -")
    for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<< "$help" | tr -d ' ,' | sort -u); do
        check "completion offers $option" grep -qw -- "$option" <<< "$options"
    done
    # The values of the options that take one of a set are --help's own.
    for option in --colour --background --arrows --table-format --rotation --axes; do
        line=$(grep -e "^ *$option " <<< "$help")
        for value in $(run "tolvane $option "); do
            check "$option $value is one --help names" grep -qw -- "$value" <<< "$line"
        done
    done
    # The backgrounds the completion offers are those tolvane takes: the
    # list its refusal names, in the same order.
    refused=$("$TOLVANE" -f png --background bogus "$work/none.vio" 2>&1 |
        sed -n "s/.*--background needs \([^ ,]*\), not 'bogus'.*/\1/p" | tr '|' ' ')
    check "--background completes the backgrounds tolvane takes ($refused)" \
        test "$(run "tolvane --background ")" = "$refused"
    check "--background charge is listed" grep -qw charge <<< "$refused"
    mkdir "$work/files"
    touch "$work/files/a.vio" "$work/files/b.kvx" "$work/files/c.txt" "$work/files/d.npy"
    got=$(cd "$work/files" && run "tolvane -o out ")
    check "inputs complete to the files of fields ($got)" test "$got" = "a.vio b.kvx d.npy"
else
    skip=$((skip + 1))
    echo "SKIP: completion (no bash-completion)"
fi

# Installed where man and bash-completion look for the prefix.
prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
    check "tolvane.1 installed" test -f "$prefix/share/man/man1/tolvane.1"
    [ -f "$build/man/kalvo.1" ] && check "kalvo.1 installed" test -f "$prefix/share/man/man1/kalvo.1"
    check "the completion installed" test -f "$prefix/share/bash-completion/completions/tolvane"
    if command -v man > /dev/null; then
        check "man finds tolvane(1) under the prefix" \
            bash -c 'MANPATH="$1/share/man" man -w tolvane | grep -q "^$1/share/man/man1/tolvane.1"' \
            _ "$prefix"
    fi
else
    check "cmake --install" false
    cat "$work/install.log"
fi

finish "man pages and completion"
