#!/bin/bash
# "python3 -m pip install ." of the source tree into a fresh virtual
# environment (with the system's packages, for NumPy): pip runs the tree's
# own build backend, which builds the module with CMake; the package then
# imports from anywhere with the project's version, reads a field, and pip
# uninstalls it again.  No index is asked: the build needs nothing to fetch.
#
# Needs SRCDIR, MAKE_VIO and TAMRIN_VERSION; skipped without the venv module
# or pip of Debian's python3.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
skip=0

python=/usr/bin/python3
if ! "$python" -c 'import venv, ensurepip' 2> /dev/null; then
    skip=1
    echo "SKIP: no venv or ensurepip for $python (Debian: python3-venv)"
    finish "pip install"
    exit
fi
"$python" -m venv --system-site-packages "$work/venv" > "$work/venv.log" 2>&1
check "a virtual environment" test -x "$work/venv/bin/python"
# The sanitizer options of the test run are not for this build.
env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS PIP_NO_INDEX=1 \
    "$work/venv/bin/python" -m pip install --no-index "$SRCDIR" > "$work/pip.log" 2>&1
rc=$?
check "pip install . (status $rc)" test $rc -eq 0
[ $rc -eq 0 ] || tail -40 "$work/pip.log"
check "pip built the tree's wheel" grep -q "Successfully installed tamrin-$TAMRIN_VERSION" "$work/pip.log"

"$MAKE_VIO" --pattern vortex 12 9 1 "$work/field.vio"
got=$(cd "$work" && env -u PYTHONPATH venv/bin/python -c 'import sys, tamrin
print(tamrin.__file__.startswith(sys.prefix), tamrin.__version__, tamrin.read("field.vio").shape)' 2>&1)
check "the installed package imports ($got)" test "$got" = "True $TAMRIN_VERSION (1, 9, 12)"
check "the source tree is left clean" test ! -e "$SRCDIR/python/tamrin/_tamrin.so"
"$work/venv/bin/python" -m pip uninstall -y tamrin > "$work/uninstall.log" 2>&1
check "pip uninstalls it" bash -c '! "$1" -c "import tamrin" 2> /dev/null' _ "$work/venv/bin/python"

finish "pip install"
