#!/bin/bash
# tolvane where Cairo cannot be loaded: a stand-in libcairo.so.2 without
# Cairo's functions found first (LD_LIBRARY_PATH).  Every picture fails with
# the library's name and the loader's reason, leaving no file, and the run
# goes on; conversions without pictures do not need Cairo.  Needs TOLVANE,
# MAKE_VIO and TAMRIN_BINARY_DIR; passes with nothing to do when the build
# has no picture renderer.
set -u
if [ ! -f "${TAMRIN_BINARY_DIR:-}/lib/render/libtamrin_render.a" ]; then
    echo "picture_library: no picture renderer in this build, nothing to test"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

cd "$work" || exit 1
mkdir stand-in run
echo 'int tamrin_stand_in(void) { return 0; }' |
    cc -shared -fPIC -x c -o stand-in/libcairo.so.2 -
"$MAKE_VIO" --pattern vortex 12 9 1 run/a.vio > /dev/null
"$MAKE_VIO" --pattern vortex 8 8 1 run/b.vio > /dev/null
export LD_LIBRARY_PATH="$work/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

"$TOLVANE" -f png -j 2 -o out run/a.vio run/b.vio 2> err.txt; rc=$?
check "pictures fail (status $rc)" test $rc -eq 1
for name in a b; do
    check "$name.png's failure names the library and the missing function" grep -q \
        "^run/$name.vio: .*Unable to write out/$name.png: cannot load libcairo.so.2: .*cairo_" err.txt
done
check "summary" test "$(tail -n 1 err.txt)" = "tolvane: 0 converted, 2 failed, 0 skipped"
check "no picture and no temporary left" test -z "$(ls -A out 2> /dev/null)"
[ $fail -eq 0 ] || cat err.txt

"$TOLVANE" -f svg -o - run/a.vio > out.svg 2> err.txt; rc=$?
check "to standard output: status $rc, nothing written" test $rc -eq 1 -a ! -s out.svg
check "and the reason" grep -q "Unable to write output: cannot load libcairo.so.2: " err.txt

"$TOLVANE" -q -f vti -o out run/a.vio 2> err.txt; rc=$?
check "a conversion without pictures (status $rc)" test $rc -eq 0 -a -s out/a.vti
# The library is not even loaded for it (the loader's own trace).
LD_DEBUG=files "$TOLVANE" -q -f vti -o out2 run/a.vio 2> loader.txt
check "no Cairo loaded without pictures" test -z "$(grep 'file=libcairo' loader.txt)"
LD_DEBUG=files "$TOLVANE" -q -f png -o out2 run/a.vio 2> loader.txt
check "Cairo loaded for a picture" grep -q 'file=libcairo' loader.txt
"$TOLVANE" < run/a.vio > a.kvx; rc=$?
check "the single-file conversion (status $rc)" test $rc -eq 0 -a -s a.kvx

finish "picture_library"
