#!/bin/bash
# tolvane on other programs' files: VTK XML image data and NumPy arrays and
# archives written by VTK and NumPy converted to KVX as the KVX of the same
# field, an array named after a colon (run.npz:m), --axes, the .json sidecar
# beside every .npy output, and the round trip of every output format
# (kvx, vti, npy) back through the readers bit for bit.  Needs TOLVANE and
# MAKE_VIO.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
py=/usr/bin/python3

cd "$work" || exit 1
mkdir in
"$MAKE_VIO" --pattern random --seed 5 4 3 2 in/m.vio
"$TOLVANE" -f kvx -o ref in/m.vio 2> /dev/null
# The same field from VTK's and NumPy's writers, read back from the KVX.
"$py" - "$work" <<'PY'
import sys, numpy as np, vtk
from vtk.util.numpy_support import numpy_to_vtk
work = sys.argv[1]
lines = [l for l in open(f'{work}/ref/m.kvx') if not l.startswith('#')]
nz, ny, nx = 2, 3, 4
v = np.array([l.split() for l in lines], dtype=np.float32).reshape(nz, ny, nx, 3)
np.save(f'{work}/in/a.npy', v)
np.save(f'{work}/in/c.npy', np.moveaxis(v, 3, 0).copy())        # (3, nz, ny, nx)
np.save(f'{work}/in/x.npy', np.transpose(v, (2, 1, 0, 3)).copy())  # (nx, ny, nz, 3)
np.savez_compressed(f'{work}/in/z.npz', other=np.zeros(5), m=v)
img = vtk.vtkImageData()
img.SetDimensions(nx, ny, nz)
a = numpy_to_vtk(v.reshape(-1, 3), deep=1)
a.SetName('m')
img.GetPointData().AddArray(a)
w = vtk.vtkXMLImageDataWriter()
w.SetInputData(img)
w.SetFileName(f'{work}/in/v.vti')
w.SetCompressorTypeToZLib()
w.Write()
PY
check "inputs written by VTK and NumPy" test -s in/v.vti -a -s in/z.npz

# The data lines of two KVX files are the same (their headers name their
# inputs).
same_values() { test -s "$1" && test -s "$2" && cmp -s <(grep -v '^#' "$1") <(grep -v '^#' "$2"); }
"$TOLVANE" -f kvx -o out in/a.npy in/c.npy in/v.vti in/z.npz:m > /dev/null 2>&1
check "npy, vti, npz:m convert" test $? -eq 0
for f in a c v z; do
    check "$f: the values of the KVX of the same field" same_values out/$f.kvx ref/m.kvx
done
"$TOLVANE" -f kvx --axes xyzc -o out in/x.npy > /dev/null 2>&1
check "--axes xyzc" same_values out/x.kvx ref/m.kvx
"$TOLVANE" -f kvx -o out in/z.npz:nope > /dev/null 2> err.txt
check "a missing member fails" test $? -eq 1
check "a missing member named" grep -q "no member named nope" err.txt
"$TOLVANE" --axes zyx in/a.npy > /dev/null 2> err.txt
check "a bad --axes refused" grep -q -- "--axes needs zyxc" err.txt

# Round trips: every output format read back gives the same values; the
# npy output has its sidecar, which gives the geometry back.
"$TOLVANE" -f npy -o rt in/m.vio > /dev/null 2>&1 &&
    "$TOLVANE" -f vti -o rt in/m.vio > /dev/null 2>&1
check "npy and vti written" test -s rt/m.npy -a -s rt/m.vti
check "the npy's sidecar" grep -q '"step": \[1, 1, 1\]' rt/m.json
for f in rt/m.npy rt/m.vti ref/m.kvx; do
    "$TOLVANE" -f kvx -o "back/${f%%/*}${f##*.}" "$f" > /dev/null 2>&1
done
for f in back/rtnpy/m.kvx back/rtvti/m.kvx back/refkvx/m.kvx; do
    check "round trip $f" same_values "$f" ref/m.kvx
done
# A -f vti -o DIR run writes DIR/run.pvd: the outputs in input order at
# time steps 0, 1, ..., well-formed XML; an input that failed is left out.
head -c 100 in/m.vio > in/cut.vio
"$TOLVANE" -f vti -o pvd in/v.vti in/cut.vio in/a.npy > /dev/null 2>&1
check "a failed input fails the run" test $? -eq 1
check "run.pvd is XML" xmllint --noout pvd/run.pvd
check "run.pvd names the outputs in input order" test \
    "$(grep -o 'timestep="[0-9]*" group="" part="0" file="[^"]*"' pvd/run.pvd | tr '\n' ' ')" = \
    'timestep="0" group="" part="0" file="v.vti" timestep="2" group="" part="0" file="a.vti" '
finish "other formats"
