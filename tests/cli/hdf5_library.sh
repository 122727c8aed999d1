#!/bin/bash
# tolvane and libhdf5, which the HDF5 reader opens at run time: it is not
# loaded for other files nor for --help, it is loaded for an HDF5 file, and
# where the library found first cannot serve (a stand-in libhdf5_serial.so.103
# without HDF5's functions, found first through LD_LIBRARY_PATH) the file is
# refused with a one-line reason naming the library and the run goes on.
# Needs TOLVANE, MAKE_VIO and SRCDIR; passes with nothing to do when the
# build has no HDF5 reader.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

cd "$work" || exit 1
seed="$SRCDIR/fuzz/corpus/hdf5/seed-plain.h5"
mkdir stand-in run
cp "$seed" run/h.h5
"$MAKE_VIO" --pattern vortex 6 5 1 run/v.vio > /dev/null

"$TOLVANE" -q -f vti -o out run/h.h5 2> err.txt; rc=$?
if grep -q "built without libhdf5" err.txt; then
    echo "hdf5_library: no HDF5 reader in this build, nothing to test"
    exit 0
fi
check "an HDF5 file is read (status $rc)" test $rc -eq 0 -a -s out/h.vti

LD_DEBUG=files "$TOLVANE" -q -f vti -o out2 run/v.vio 2> loader.txt
check "no libhdf5 loaded for a VIO file" test -z "$(grep 'file=libhdf5' loader.txt)"
LD_DEBUG=files "$TOLVANE" --help > /dev/null 2> loader.txt
check "no libhdf5 loaded for --help" test -z "$(grep 'file=libhdf5' loader.txt)"
LD_DEBUG=files "$TOLVANE" -q -f vti -o out3 run/h.h5 2> loader.txt
check "libhdf5 loaded for an HDF5 file" grep -q 'file=libhdf5' loader.txt

echo 'int tamrin_stand_in(void) { return 0; }' |
    cc -shared -fPIC -x c -o stand-in/libhdf5_serial.so.103 -
LD_LIBRARY_PATH="$work/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$TOLVANE" -f vti -o out4 run/h.h5 run/v.vio 2> err.txt; rc=$?
check "the HDF5 file fails, the VIO file converts (status $rc)" test $rc -eq 1 -a -s out4/v.vti
check "one line naming the file, the library and the missing function" test "$(grep -c \
    '^run/h.h5: .*an HDF5 file, and libhdf5_serial.so.103 cannot read it: it has no function H5' err.txt)" \
    -eq 1
check "no output for the HDF5 file" test ! -e out4/h.vti
check "summary" grep -qx "tolvane: 1 converted, 1 failed, 0 skipped" err.txt
[ $fail -eq 0 ] || cat err.txt

finish "hdf5_library"
