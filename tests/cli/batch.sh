#!/bin/bash
# End-to-end tests of tolvane's option command line: many files at once,
# outputs named after their inputs, the line per file and the summary,
# exit statuses, nothing left by a failed or interrupted conversion, the
# name clash, --update, -z, -o -, and the vti and npy outputs read back by
# VTK and NumPy.  Needs TOLVANE, MAKE_VIO and SRCDIR.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
py=/usr/bin/python3
# No temporary file (".NAME.tmpPID-N") anywhere below the folder.
no_temporaries() { test -z "$(find "$1" -name '.*.tmp*')"; }

cd "$work" || exit 1
mkdir run
"$MAKE_VIO" --pattern random --seed 3 5 4 1 run/m000001.vio
"$MAKE_VIO" --pattern random --seed 4 3 2 3 run/m000002.vio
"$TOLVANE" run/m000001.vio > single.kvx
cp single.kvx run/text.kvx
head -c 700 run/m000001.vio > run/truncated.vio
{ head -c 8 run/m000001.vio; head -c 600 /dev/zero | tr '\0' x; } > run/badheader.vio

# One run over the five kinds of input.
mkdir out
echo "older" > out/truncated.kvx
"$TOLVANE" -j 3 -o out run/m000001.vio run/m000002.vio run/text.kvx run/truncated.vio \
    run/badheader.vio 2> err.txt; rc=$?
check "a failure gives status 1" test $rc -eq 1
check "2-D output identical to the single-file mode" cmp -s out/m000001.kvx single.kvx
check "3-D output has every layer" grep -qx '# znodes: 3' out/m000002.kvx
check "3-D z range" grep -qx '# zmax:  2.5' out/m000002.kvx
check "KVX input converts" test -s out/text.kvx
check "no output for a failure" test ! -e out/badheader.kvx
check "an older output is kept" test "$(cat out/truncated.kvx)" = older
check "no temporary files" no_temporaries out
sort err.txt > lines.txt
sort > want.txt <<'LINES'
run/badheader.vio: Unknown binary byte order
run/m000001.vio -> out/m000001.kvx
run/m000002.vio -> out/m000002.kvx
run/text.kvx -> out/text.kvx
run/truncated.vio: Premature End-Of-File on input (k=0, i=1)
tolvane: 3 converted, 2 failed, 0 skipped
LINES
check "per-file lines" cmp -s lines.txt want.txt
check "summary line last" test "$(tail -n 1 err.txt)" = "tolvane: 3 converted, 2 failed, 0 skipped"

# Outputs beside the inputs; -q keeps only failures and the summary.
"$TOLVANE" -q run/m000001.vio run/truncated.vio 2> err.txt; rc=$?
check "beside the input" cmp -s run/m000001.kvx single.kvx
check "-q lines" test "$(cat err.txt)" = "run/truncated.vio: Premature End-Of-File on input (k=0, i=1)
tolvane: 1 converted, 1 failed, 0 skipped"
"$TOLVANE" --quiet -- run/m000001.vio 2> err.txt; rc=$?
check "success gives status 0" test $rc -eq 0

# --update: a second run converts nothing and touches no file.
mkdir upd
"$TOLVANE" -u -o upd run/m000001.vio run/m000002.vio 2> /dev/null
before=$(stat -c '%n %Y.%y' upd/*)
sleep 0.05
"$TOLVANE" --update --output-dir=upd run/m000001.vio run/m000002.vio 2> err.txt; rc=$?
check "update status" test $rc -eq 0
check "update summary" test "$(tail -n 1 err.txt)" = "tolvane: 0 converted, 0 failed, 2 skipped"
check "update line" grep -qx 'run/m000001.vio: skipped, upd/m000001.kvx is up to date' err.txt
check "update leaves times" test "$(stat -c '%n %Y.%y' upd/*)" = "$before"
touch run/m000002.vio
"$TOLVANE" -u -o upd run/m000001.vio run/m000002.vio 2> err.txt
check "update redoes a newer input" test "$(tail -n 1 err.txt)" = "tolvane: 1 converted, 0 failed, 1 skipped"

# The name clash is refused before anything is converted.
mkdir other clash
cp run/m000001.vio other/
"$TOLVANE" -o clash run/m000001.vio other/m000001.vio 2> err.txt; rc=$?
check "clash status" test $rc -eq 1
check "clash names both" grep -q 'run/m000001.vio and other/m000001.vio would both write clash/m000001.kvx' err.txt
check "clash converts nothing" test -z "$(ls clash)"
"$TOLVANE" -o run run/text.kvx 2> err.txt; rc=$?
check "an output onto its input is refused" test $rc -eq 1
check "input unchanged" cmp -s run/text.kvx single.kvx
# The files themselves are compared: an output that is a hard link of its
# input (or a symbolic link to it, or the input by another spelling) is
# refused too.
mkdir hard
ln run/m000001.vio hard/m000001.kvx
cp run/m000001.vio vio_before
"$TOLVANE" -o hard run/m000001.vio 2> err.txt; rc=$?
check "an output hard-linked to its input is refused" test $rc -eq 1
check "hard link refusal names both" grep -qx 'tolvane: run/m000001.vio would write hard/m000001.kvx, which is the input run/m000001.vio; nothing converted' err.txt
check "hard-linked input unchanged" cmp -s run/m000001.vio vio_before
ln -s ../run/text.kvx hard/text.kvx
"$TOLVANE" -o hard/../hard run/text.kvx 2> err.txt; rc=$?
check "an output linked to its input is refused" test $rc -eq 1
check "linked input unchanged" cmp -s run/text.kvx single.kvx
# An output folder that cannot be made (a file stands in its place).
: > notafolder
"$TOLVANE" -o notafolder run/m000001.vio 2> err.txt; rc=$?
check "unmakeable folder status" test $rc -eq 1
check "unmakeable folder named" grep -q '^tolvane: cannot make the output folder notafolder: ' err.txt
check "unmakeable folder writes nothing" test ! -s notafolder

# The longest name a folder takes converts: its hidden temporary name is
# made to fit.
mkdir long
long=$(printf 'n%.0s' $(seq 251))
cp run/m000001.vio "long/$long.vio"
"$TOLVANE" -q "long/$long.vio" 2> err.txt; rc=$?
check "255-byte output name status" test $rc -eq 0
check "255-byte output name written" cmp -s <(sed 5d "long/$long.kvx") <(sed 5d single.kvx)
check "255-byte output name leaves no temporary" no_temporaries long

# Names are printed escaped, one line each: a name holding a line end
# cannot forge a summary line, nor an escape sequence reach the terminal
# (in the per-file lines, in the reports that quote the name, and in a
# report that quotes a word of the file).
mkdir odd
forged=$'odd/x\ntolvane: 0 converted, 0 failed, 0 skipped\ny.vio'
cp run/m000001.vio "$forged"
cut=$'odd/\e[31mred.kvx'
head -c 300 single.kvx > "$cut"
word=$'odd/word\ttab.kvx'
awk 'after { $1 = "\033[2J" } { after = /^# Begin: data/; print }' single.kvx > "$word"
"$TOLVANE" -o odd/out "$forged" "$cut" "$word" 2> err.txt; rc=$?
check "odd names status" test $rc -eq 1
check "odd names: one summary line, the last" test "$(grep -c '^tolvane: ' err.txt)" -eq 1 -a \
    "$(tail -n 1 err.txt)" = "tolvane: 2 converted, 1 failed, 0 skipped"
check "odd names: no escape character" test "$(grep -c $'\e' err.txt)" -eq 0
check "odd names: a line end escaped" grep -qxF \
    'odd/x\ntolvane: 0 converted, 0 failed, 0 skipped\ny.vio -> odd/out/x\ntolvane: 0 converted, 0 failed, 0 skipped\ny.kvx' err.txt
check "odd names: the report's name escaped" grep -qF \
    'odd/\x1B[31mred.kvx: Premature EOF in file odd/\x1B[31mred.kvx' err.txt
check "odd names: the word escaped" grep -qF '\x1B[2J' err.txt
check "odd names: a tab escaped" grep -qF 'odd/word\ttab.kvx -> odd/out/word\ttab.kvx' err.txt
check "odd names: five lines" test "$(wc -l < err.txt)" -eq 5

# -z and -o -.
"$TOLVANE" -z 2 -o - run/m000002.vio > layer.kvx 2> err.txt; rc=$?
check "-z status" test $rc -eq 0
check "-z one layer" grep -qx '# znodes: 1' layer.kvx
check "-z z range" test "$(grep -e '# zbase' -e '# zmin' -e '# zmax' layer.kvx | tr '\n' ' ')" = \
    "# zbase: 2 # zmin: 1.5 # zmax:  2.5 "
check "-z data lines" cmp -s <(sed -n '/Begin: data text/,/End: data text/p' layer.kvx) \
    <(sed -n '/Begin: data text/,/End: data text/p' out/m000002.kvx | sed -n '1p;14,19p;$p')
"$TOLVANE" -o - -z 0 run/m000001.vio > stdout.kvx 2> /dev/null
check "-o - writes the file to standard output" cmp -s stdout.kvx single.kvx
"$TOLVANE" -z 3 -o out run/m000002.vio 2> err.txt; rc=$?
check "-z beyond the field" test $rc -eq 1
check "-z beyond the field message" grep -qx 'run/m000002.vio: No z layer 3 in the field (layers 0 to 2)' err.txt

# Wrong command lines: status 2, one line (with a hint when a word itself
# is wrong), nothing converted; so are options that do not go together.
# The formats of -f include the pictures and the movies when their writers
# are built.
formats="kvx, vti, npy"
[ -f "${TAMRIN_BINARY_DIR:-}/lib/render/libtamrin_render.a" ] && formats="$formats, png, svg, pdf"
[ -f "${TAMRIN_BINARY_DIR:-}/lib/movie/libtamrin_movie.a" ] && formats="$formats, mp4, gif"
while IFS='|' read -r args message; do
    message=${message/@FORMATS@/$formats}
    # shellcheck disable=SC2086
    "$TOLVANE" $args > out.txt 2> err.txt; rc=$?
    check "'$args' status" test $rc -eq 2
    check "'$args' message" test "$(head -n 1 err.txt)" = "tolvane: $message"
done <<'TABLE'
-j 0 run/m000001.vio|--jobs needs a whole number from 1 to 1024, not '0'
-f webm run/m000001.vio|unknown format 'webm' (@FORMATS@)
-z top run/m000001.vio|--layer needs a z layer from 0 or 'all', not 'top'
-o - run/m000001.vio run/m000002.vio|-o - writes one input to standard output, not 2
-q|no input files
-q --bogus run/m000001.vio|unknown option '--bogus'
-q --quiet=yes run/m000001.vio|--quiet takes no value
-o|-o needs a value (DIR)
--fps 5 run/m000001.vio|--fps and --strict are for mp4 and gif
TABLE
"$TOLVANE" --help > help.txt 2> err.txt; rc=$?
check "--help status" test $rc -eq 0
check "--help on standard output" grep -q '^Usage: tolvane \[OPTIONS\] FILE\.\.\.' help.txt
check "--help nothing on standard error" test ! -s err.txt
version=$("$TOLVANE" --version 2> err.txt); rc=$?
check "--version status" test $rc -eq 0
check "--version is the project's ($version)" test "$version" = "tolvane $TAMRIN_VERSION"
check "--version on its own line, listed in --help" grep -q -- '--version' help.txt
# The single-file mode stays as it was for words that are no option words.
"$TOLVANE" -hx 2> err.txt; rc=$?
check "-hx is a file name" test "$(head -n 1 err.txt)" = "ERROR: Unable to open -hx for input"

# vti and npy, read back by VTK and NumPy: every value bit for bit the
# file's vector (d0, d1, d2) as (d0, d2, -d1) in single precision.
"$TOLVANE" -f vti -o arr run/m000001.vio run/m000002.vio 2> /dev/null &&
    "$TOLVANE" -f npy -o arr run/m000001.vio run/m000002.vio 2> /dev/null &&
    "$TOLVANE" -f npy -z 1 -o - run/m000002.vio > arr/layer1.npy 2> /dev/null
check "vti and npy written" test $? -eq 0
"$py" - "$work" <<'PY'
import sys, numpy as np, vtk
from vtk.util.numpy_support import vtk_to_numpy
work = sys.argv[1]
def mesh(path):
    raw = open(path, 'rb').read()
    nx, nz, ny = np.frombuffer(raw, '<i4', 3, 16)
    d = np.frombuffer(raw, '<f8', offset=520).reshape(nz, nx, ny, 3).transpose(0, 2, 1, 3)
    return np.stack([d[..., 0], d[..., 2], -d[..., 1]], axis=-1).astype('<f4')
def same(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()
for name in ['m000001', 'm000002']:
    want = mesh(f'{work}/run/{name}.vio')
    got = np.load(f'{work}/arr/{name}.npy')
    assert got.dtype == np.dtype('<f4') and same(got, want), name
    r = vtk.vtkXMLImageDataReader()
    r.SetFileName(f'{work}/arr/{name}.vti')
    r.Update()
    img = r.GetOutput()
    nz, ny, nx, _ = want.shape
    assert img.GetDimensions() == (nx, ny, nz), img.GetDimensions()
    assert img.GetOrigin() == (0, 0, 0) and img.GetSpacing() == (1, 1, 1)
    arr = img.GetPointData().GetArray('Ms')
    assert arr is not None and arr.GetNumberOfComponents() == 3
    assert same(vtk_to_numpy(arr).reshape(want.shape), want), name
layer = np.load(f'{work}/arr/layer1.npy')
assert same(layer, mesh(f'{work}/run/m000002.vio')[1:2]), 'layer'
PY
check "VTK and NumPy read the values back bit for bit" test $? -eq 0

# The documentation's pipe of an array into NumPy, as written there (NumPy
# cannot load from a pipe, which does not seek).
recipe=$(grep -h "^    tolvane -f npy -o - .*| python3 " "$SRCDIR/docs/tolvane.md" | head -n 1)
check "the documentation pipes an array into NumPy" test -n "$recipe"
recipe=$(echo "$recipe" | sed -e "s|^ *tolvane |\"\$TOLVANE\" |" \
    -e "s|run/m000123.vio|run/m000002.vio|" -e "s#| python3 #| \"\$py\" #")
got=$(eval "$recipe" 2> /dev/null)
check "the piped array's shape ($got)" test "$got" = "(3, 2, 3, 3)"

# An interrupt leaves no temporary file, whenever it comes; an output is
# either the old one or complete.
"$MAKE_VIO" --pattern random 700 700 1 big.vio
inputs=()
for n in 1 2 3 4 5 6; do cp big.vio "big$n.vio"; inputs+=("big$n.vio"); done
mkdir sig
for delay in 0.05 0.15 0.3 0.5; do
    for sig in INT TERM; do
        "$TOLVANE" -j 2 -q -o sig "${inputs[@]}" 2> /dev/null &
        pid=$!
        sleep "$delay"
        kill -s "$sig" "$pid" 2> /dev/null
        wait "$pid"
        check "no temporary after SIG$sig at $delay s" no_temporaries sig
    done
done
"$TOLVANE" big.vio > big.kvx
for f in sig/*.kvx; do
    [ -e "$f" ] || continue
    check "interrupted run left $f whole" cmp -s <(sed 5d "$f") <(sed 5d big.kvx)
done

finish "tolvane batch"
