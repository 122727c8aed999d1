#!/bin/bash
# Installation into a temporary prefix: "cmake --install" of the current
# build, then the installed tolvane and "kalvo --run" from there (kalvo must
# find its script library with no environment variable, also after the
# prefix has been moved), and a small program built against the installed
# library through find_package(tamrin) and through pkg-config.
#
# Needs TOLVANE, MAKE_VIO and SRCDIR; the build directory is
# TAMRIN_BINARY_DIR, or else the one that holds TOLVANE.  The kalvo part
# needs an X display (DISPLAY) and is skipped without one.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
skip=0

build=${TAMRIN_BINARY_DIR:-}
if [ -z "$build" ]; then
    build=$(dirname "$TOLVANE")
    while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do
        build=$(dirname "$build")
    done
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "FAIL: no build directory found (set TAMRIN_BINARY_DIR)"
    exit 1
fi

# In a sanitizer build the installed kalvo meets the leaks that Tk's font
# library keeps until exit; they are suppressed as for the other tests.
if [ -z "${LSAN_OPTIONS:-}" ] && [ -f "$SRCDIR/tests/lsan.supp" ]; then
    export LSAN_OPTIONS="suppressions=$SRCDIR/tests/lsan.supp"
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1
check "cmake --install" test $? -eq 0
for file in bin/tolvane include/tamrin/vecfile.h include/tamrin/display.h \
            lib/libtamrin_core.a lib/cmake/tamrin/tamrinConfig.cmake \
            lib/cmake/tamrin/tamrinConfigVersion.cmake lib/pkgconfig/tamrin.pc; do
    check "installed $file" test -f "$prefix/$file"
done
with_tk=0
grep -q '^TAMRIN_WITH_TK:BOOL=ON' "$build/CMakeCache.txt" && with_tk=1
if [ $with_tk -eq 1 ]; then
    for file in bin/kalvo lib/libtamrin_tk.a include/tamrin/tkcmds.h \
                lib/pkgconfig/tamrin-tk.pc lib/kalvo0.0/kalvo.tcl lib/kalvo0.0/viewer.tcl \
                lib/tamrin0.0/tamrin.tcl; do
        check "installed $file" test -f "$prefix/$file"
    done
fi

with_render=0
[ -f "$build/lib/render/libtamrin_render.a" ] && with_render=1
if [ $with_render -eq 1 ]; then
    for file in lib/libtamrin_render.a include/tamrin/render.h include/tamrin/drawing.h \
                lib/pkgconfig/tamrin-render.pc; do
        check "installed $file" test -f "$prefix/$file"
    done
fi

# Each installed header compiles on its own from the installed include
# root, and the internal headers beside the sources are not installed.
tcl_flags=
[ $with_tk -eq 1 ] && tcl_flags=$(pkg-config --cflags tcl tk 2> /dev/null)
for header in "$prefix"/include/tamrin/*.h; do
    name=$(basename "$header")
    echo "#include <tamrin/$name>" | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -x c++ \
        -I"$prefix/include" $tcl_flags - > "$work/header.log" 2>&1
    check "installed header $name compiles alone" test $? -eq 0
    [ -s "$work/header.log" ] && cat "$work/header.log"
done
for internal in "$SRCDIR"/lib/*/*.h "$SRCDIR"/lib/core/*/*.h; do
    name=$(basename "$internal")
    check "internal header $name not installed" test -z "$(find "$prefix" -name "$name")"
done
# Nothing the library installs handles signals: no installed header names a
# signal action or a run-ending signal (the converter's handlers are its
# own, in converter/).
signal_headers=$(grep -lE 'sigaction|sighandler|signal\(|SIG(INT|TERM|HUP|BUS)\b' \
                 "$prefix"/include/tamrin/*.h)
check "no installed header declares a signal handler ($signal_headers)" test -z "$signal_headers"
# Nor a process-wide table: an installed header defines no object in a
# writable section (a namespace-scope or static variable, a static of an
# inline function; each header is compiled with its inline functions kept,
# and what the C++ library's own headers bring is left aside), and
# declares no other writable variable (extern, or inline, which is only
# emitted where used) than the verbosity level.
tables=
for header in "$prefix"/include/tamrin/*.h; do
    name=$(basename "$header")
    echo "#include <tamrin/$name>" | c++ -std=c++20 -c -O0 -fkeep-inline-functions -x c++ \
        -I"$prefix/include" $tcl_flags - -o "$work/header.o" > "$work/header.log" 2>&1 ||
        tables="$tables $name(does not compile)"
    writable=$(objdump -t -C "$work/header.o" | grep -E ' O \.(t?bss|t?data)' |
               grep -v ' O \.data\.rel\.ro' |
               grep -vE '[0-9a-f]{16}[[:space:]]+(std::|__gnu_cxx::|guard variable for std::)|DW\.ref\.')
    [ -n "$writable" ] && tables="$tables $name:$(echo "$writable" | awk '{print $NF}' | tr '\n' ,)"
done
extern_writable=$(grep -nE '^[[:space:]]*extern[[:space:]]+[^"(]*;' "$prefix"/include/tamrin/*.h |
                  grep -vE 'extern[[:space:]]+(const|constexpr)[[:space:]]|\bVerbosityLevel;')
extern_writable="$extern_writable$(grep -nP '^\s*(static\s+)?inline\s+(?!const\b|constexpr\b)[^()]*[;={]' \
                  "$prefix"/include/tamrin/*.h)"
check "no installed header defines a process-wide table ($tables)" test -z "$tables"
check "no installed header declares a writable variable but the verbosity level ($extern_writable)" \
    test -z "$extern_writable"

# The installed tolvane writes what the built one writes.
sample="$work/field.vio"
"$MAKE_VIO" --pattern vortex 12 9 1 "$sample"
(cd "$work" && "$TOLVANE" field.vio > built.kvx)
(cd "$work" && "$prefix/bin/tolvane" field.vio > installed.kvx); rc=$?
check "installed tolvane exit 0" test $rc -eq 0
check "installed tolvane output" cmp -s "$work/built.kvx" "$work/installed.kvx"
check "installed tolvane --version is the project's ($TAMRIN_VERSION)" \
    test "$("$prefix/bin/tolvane" --version)" = "tolvane $TAMRIN_VERSION"

# The installed kalvo, from the prefix and from a copy moved elsewhere.
if [ $with_tk -eq 1 ] && [ -n "${DISPLAY:-}" ]; then
    cat > "$work/run.tcl" <<'EOF'
lassign $argv library field ps
set problems {}
foreach {what got want} [list \
        kvx_library $kvx_library $library \
        kvxtmn_library $kvxtmn_library $library] {
    if {$got ne $want} {
        lappend problems "$what is \"$got\", not \"$want\""
    }
}
kalvo::Open $field
update
if {[wm title .] ne "$field - Kalvo"} {
    lappend problems "title \"[wm title .]\""
}
if {[llength [$kalvo::canvas find all]] == 0} {
    lappend problems "nothing drawn"
}
if {![kalvo::Export $ps]} {
    lappend problems "no PostScript"
}
if {[llength $problems] > 0} {
    _KVX_OriginalPuts stderr [join $problems \n]
    exit 2
}
exit 7
EOF
    moved="$work/moved"
    cp -a "$prefix" "$moved"
    for root in "$prefix" "$moved"; do
        (cd "$work" && env -u KALVO_LIBRARY -u TAMRIN_LIBRARY "$root/bin/kalvo" --run run.tcl \
            "$root/lib" field.vio "$work/picture.ps" > "$work/kalvo.log" 2>&1)
        rc=$?
        check "installed kalvo --run from $root (status $rc, want 7)" test $rc -eq 7
        [ $rc -eq 7 ] || cat "$work/kalvo.log"
        check "installed kalvo exported PostScript" grep -q '^%!PS-Adobe' "$work/picture.ps"
        rm -f "$work/picture.ps"
    done
    # A start-up without any script library fails with status 1.
    rm -rf "$moved/lib/kalvo0.0"
    (cd "$work" && env -u KALVO_LIBRARY -u TAMRIN_LIBRARY "$moved/bin/kalvo" --run run.tcl \
        > "$work/nolib.log" 2>&1)
    rc=$?
    check "kalvo without its script library exits 1 (status $rc)" test $rc -eq 1
    check "and says why" grep -q "Can't find a usable initialization script" "$work/nolib.log"
else
    skip=$((skip + 1))
    echo "SKIP: installed kalvo (no Tk build or no DISPLAY)"
fi

# A program built against the installed library, with the sanitizers when
# the library was built with them.
user_flags=
grep -q '^TAMRIN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && user_flags=-fsanitize=address,undefined
mkdir -p "$work/user"
cat > "$work/user/main.cpp" <<'EOF'
// Reads each field named on the command line through the installed library
// and prints its name and size, or why it could not be read; a bad file
// does not end the program.  Exit status 1 when a read failed.
#include <cstdio>

#include <tamrin/vecfile.h>

using namespace tamrin;

int main(int argc, char **argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        VectorFieldRead read = ReadVectorField(argv[i]);
        if (!read) {
            std::printf("%s: %s\n", argv[i], ReportLastLine(read.report).c_str());
            status = 1;
            continue;
        }
        BoundingBox range;
        read.mesh->GetRange(range);
        std::printf("%s %g %g\n", read.mesh->GetName(), range.GetWidth(), range.GetHeight());
    }
    return status;
}
EOF
cat > "$work/user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(tamrin_user LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(tamrin $TAMRIN_VERSION REQUIRED)
add_executable(user main.cpp)
target_link_libraries(user PRIVATE tamrin::tamrin_core)
EOF
want="field.vio 12 9"
if cmake -S "$work/user" -B "$work/user/build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="$user_flags" -DCMAKE_EXE_LINKER_FLAGS="$user_flags" \
        > "$work/user.log" 2>&1 && cmake --build "$work/user/build" >> "$work/user.log" 2>&1; then
    got=$(cd "$work" && user/build/user field.vio)
    check "find_package program reads the field ($got)" test "$got" = "$want"
    got=$(cd "$work" && user/build/user built.kvx)
    check "find_package program reads KVX ($got)" test "$got" = "built.kvx 12 9"
    # A snapshot still being written: the program says so and goes on.
    head -c 1000 "$work/field.vio" > "$work/short.vio"
    got=$(cd "$work" && user/build/user short.vio field.vio 2> "$work/user.err"); rc=$?
    check "find_package program goes on after a short file (status $rc)" test $rc -eq 1
    check "and names the file and the cause ($got)" test "$got" = \
        "short.vio: ERROR: Premature End-Of-File on input (k=0, i=2)
$want"
else
    check "find_package program builds" false
    cat "$work/user.log"
fi
# The core alone needs a C++ compiler and threads: the exported target
# links nothing else, a consumer of COMPONENTS core builds where pkg-config
# finds no Tcl or Tk (nor anything else) and CMake's modules find no zlib
# and no expat, and one without COMPONENTS too, without the tk component;
# asking for tk there fails with the reason.
core_links=$(sed -n 's/^ *INTERFACE_LINK_LIBRARIES "\(.*\)"$/\1/p' \
             "$prefix/lib/cmake/tamrin/tamrinCoreTargets.cmake")
# (and the system's dlopen library, where the C library does not hold dlopen)
check "the core target links only threads ($core_links)" \
    test "${core_links%;\$<LINK_ONLY:dl>}" = "Threads::Threads"
mkdir -p "$work/nopc"
for ask in "COMPONENTS tk" "" "COMPONENTS core"; do
    # (Where zlib is not found, the renderer and the Tk layer on it are not
    # either: tk is asked for with zlib in sight.)
    no_zlib="-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON"
    [ "$ask" = "COMPONENTS tk" ] && no_zlib=
    mkdir -p "$work/core_user"
    cp "$work/user/main.cpp" "$work/core_user/main.cpp"
    cat > "$work/core_user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(tamrin_core_user LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(tamrin $TAMRIN_VERSION REQUIRED $ask)
message(STATUS "tk component found: \${tamrin_tk_FOUND}")
add_executable(user main.cpp)
target_link_libraries(user PRIVATE tamrin::tamrin_core)
EOF
    rm -rf "$work/core_user/build"
    PKG_CONFIG_LIBDIR="$work/nopc" PKG_CONFIG_PATH="" \
        cmake -S "$work/core_user" -B "$work/core_user/build" -DCMAKE_PREFIX_PATH="$prefix" \
        $no_zlib -DCMAKE_CXX_FLAGS="$user_flags" -DCMAKE_EXE_LINKER_FLAGS="$user_flags" \
        > "$work/core_user.log" 2>&1
    rc=$?
    if [ "$ask" = "COMPONENTS tk" ]; then
        check "find_package(tamrin COMPONENTS tk) without Tcl/Tk fails (status $rc)" test $rc -ne 0
        check "and says why" grep -q "Tcl and Tk were not found" "$work/core_user.log"
        continue
    fi
    check "find_package(tamrin $ask) without Tcl/Tk configures (status $rc)" test $rc -eq 0
    [ $rc -eq 0 ] || cat "$work/core_user.log"
    check "and finds no tk component" grep -q "tk component found: FALSE" "$work/core_user.log"
    cmake --build "$work/core_user/build" > "$work/core_user.log" 2>&1
    check "the core consumer builds ($ask)" test $? -eq 0
    got=$(cd "$work" && core_user/build/user field.vio)
    check "the core consumer reads the field ($got)" test "$got" = "$want"
done
# The last one (COMPONENTS core) needs no zlib and no expat to start; it opens them when a NumPy
# archive or a VTK XML file (compressed) is read, and where they cannot be
# loaded (an empty libz.so.1, a libexpat.so.1 without expat's functions,
# found first) it refuses those files with the reason and goes on.
needed=$(readelf -d "$work/core_user/build/user" | grep -E 'NEEDED.*lib(z|expat)\.')
check "the core consumer does not link zlib or expat ($needed)" test -z "$needed"
cp "$SRCDIR/fuzz/corpus/numpy/seed-deflated.npz" "$work/a.npz"
cp "$SRCDIR/fuzz/corpus/vtkxml/seed-binary-zlib-h32-le.vti" "$work/b.vti"
got=$(cd "$work" && core_user/build/user a.npz b.vti 2>&1); rc=$?
check "the core consumer reads a NumPy archive and a compressed VTK file (status $rc)" \
    test $rc -eq 0 -a "$(echo "$got" | wc -l)" -eq 2
mkdir -p "$work/stand-in"
: > "$work/stand-in/libz.so.1"
echo 'int tamrin_stand_in(void) { return 0; }' |
    cc -shared -fPIC -x c -o "$work/stand-in/libexpat.so.1" -
got=$(cd "$work" && LD_LIBRARY_PATH="$work/stand-in${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      core_user/build/user a.npz b.vti field.vio 2>&1); rc=$?
check "without zlib and expat: the two files refused, the VIO file read (status $rc)" \
    test $rc -eq 1 -a "$(echo "$got" | tail -n 1)" = "$want"
check "the archive's refusal names the file, zlib and the loader's reason ($got)" \
    grep -q '^a.npz: .*File a.npz: a NumPy archive (.npz) needs zlib (libz.so.1), which cannot be loaded: .*libz.so.1: file too short$' <<< "$got"
check "the VTK file's names expat and its missing function" \
    grep -q '^b.vti: .*File b.vti: a VTK XML file needs expat (libexpat.so.1), which cannot be loaded: it has no function XML_' <<< "$got"
# The Python component names the module's folder.
if ls "$build"/python/tamrin/_tamrin.*.so > /dev/null 2>&1; then
    mkdir -p "$work/py_user"
    cat > "$work/py_user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(tamrin_py_user LANGUAGES NONE)
find_package(tamrin $TAMRIN_VERSION REQUIRED COMPONENTS python)
message(STATUS "python dir: \${tamrin_PYTHON_DIR}")
EOF
    cmake -S "$work/py_user" -B "$work/py_user/build" -DCMAKE_PREFIX_PATH="$prefix" \
        > "$work/py_user.log" 2>&1
    check "find_package(tamrin COMPONENTS python)" test $? -eq 0
    pydir=$(sed -n 's/^-- python dir: //p' "$work/py_user.log")
    check "names the installed module's folder ($pydir)" test -f "$pydir/tamrin/__init__.pyi"
fi
if command -v pkg-config > /dev/null; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    if c++ -std=c++20 $user_flags -o "$work/user/pc" "$work/user/main.cpp" \
            $(pkg-config --cflags --libs tamrin) > "$work/pc.log" 2>&1; then
        got=$(cd "$work" && user/pc field.vio)
        check "pkg-config program reads the field ($got)" test "$got" = "$want"
    else
        check "pkg-config program builds" false
        cat "$work/pc.log"
    fi
    if [ $with_tk -eq 1 ]; then
        check "pkg-config tamrin-tk names the Tk library" \
            bash -c 'pkg-config --libs tamrin-tk | grep -q -- -ltamrin_tk'
    fi
fi

# A program drawing the field through the installed renderer, found with
# find_package and with pkg-config.
if [ $with_render -eq 1 ]; then
    mkdir -p "$work/painter"
    cat > "$work/painter/main.cpp" <<'EOF'
// Draws a field into a PNG through the installed renderer.
#include <cstdio>
#include <memory>
#include <string>

#include <tamrin/render.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(argv[1]));
    if (!reader) return 1;
    std::unique_ptr<Mesh> mesh(reader->NewMesh());
    PictureOptions options;
    options.width = 320;
    options.height = 240;
    if (const Outcome drawn = RenderMesh(*mesh, argv[2], PictureFormat::PNG, options); !drawn) {
        std::fprintf(stderr, "%s\n", drawn.report.c_str());
        return 1;
    }
    return 0;
}
EOF
    cat > "$work/painter/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(tamrin_painter LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(tamrin $TAMRIN_VERSION REQUIRED)
add_executable(painter main.cpp)
target_link_libraries(painter PRIVATE tamrin::tamrin_render)
EOF
    if cmake -S "$work/painter" -B "$work/painter/build" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_CXX_FLAGS="$user_flags" -DCMAKE_EXE_LINKER_FLAGS="$user_flags" \
            > "$work/painter.log" 2>&1 &&
            cmake --build "$work/painter/build" >> "$work/painter.log" 2>&1; then
        (cd "$work" && painter/build/painter field.vio field.png)
        check "find_package program draws a PNG" \
            bash -c "head -c 4 '$work/field.png' | grep -q PNG"
    else
        check "find_package renderer program builds" false
        cat "$work/painter.log"
    fi
    if command -v pkg-config > /dev/null; then
        rm -f "$work/field.png"
        if PKG_CONFIG_PATH="$prefix/lib/pkgconfig" c++ -std=c++20 $user_flags \
                -o "$work/painter/pc" "$work/painter/main.cpp" \
                $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --static --cflags --libs \
                  tamrin-render) > "$work/painter-pc.log" 2>&1; then
            (cd "$work" && painter/pc field.vio field.png)
            check "pkg-config renderer program draws a PNG" test -s "$work/field.png"
        else
            check "pkg-config renderer program builds" false
            cat "$work/painter-pc.log"
        fi
    fi
fi

# The Tcl package: where tclsh finds it for the prefix (PREFIX/lib/tcltk for
# a prefix it does not search, named by the install; /usr/local/lib/tcltk,
# on a clean tclsh's auto_path, for /usr/local), then "package require
# tamrin" in a clean environment that names only that folder.
if [ -f "$build/lib/tcltk/tamrin$TAMRIN_VERSION/libtamrin_tcl.so" ] && command -v tclsh > /dev/null; then
    tcl_dir="$prefix/lib/tcltk/tamrin$TAMRIN_VERSION"
    check "installed Tcl package in $tcl_dir" \
        test -f "$tcl_dir/libtamrin_tcl.so" -a -f "$tcl_dir/pkgIndex.tcl"
    check "the install says to add it to auto_path" grep -q "add it to auto_path" "$work/install.log"
    check "/usr/local/lib/tcltk is where a clean tclsh looks" test \
        "$(env -i PATH=/usr/bin:/bin tclsh "$SRCDIR/lib/tcl/package_dir.tcl" /usr/local)" = \
        "$(echo 'puts [lsearch -inline $auto_path /usr/local/lib/tcltk]' | env -i PATH=/usr/bin:/bin tclsh)"
    cat > "$work/package.tcl" <<'EOF'
set version [package require tamrin 1]
set f [tamrin::read [lindex $argv 0]]
puts "$version [dict get [tamrin::info $f] dimensions] [dict get [tamrin::stats $f] cells]"
EOF
    # (Not in the sanitizer build, whose package needs the sanitizer runtime
    # preloaded, which a clean environment does not do.)
    if [ -z "${TAMRIN_SANITIZER_PRELOAD:-}" ]; then
        got=$(cd "$work" && env -i PATH=/usr/bin:/bin TCLLIBPATH="$prefix/lib/tcltk" \
            tclsh package.tcl field.vio 2>&1)
        check "installed Tcl package in a clean tclsh ($got)" test "$got" = "$TAMRIN_VERSION 12 9 1 108"
    fi
else
    skip=$((skip + 1))
    echo "SKIP: Tcl package (not built, or no tclsh)"
fi

# The Python package, when the build made it: installed where Debian's
# python3 finds it for the prefix.  A prefix it does not search (the one
# above) gets its own site-packages folder, named by the install; the
# user's ~/.local is searched, so a fresh install there is imported in a
# clean environment, without PYTHONPATH (not in the sanitizer build, whose
# module needs the sanitizer runtime preloaded).
if ls "$build"/python/tamrin/_tamrin.*.so > /dev/null 2>&1; then
    python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
    minor=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    site="$prefix/lib/python$minor/site-packages"
    check "installed Python package in $site" \
        bash -c 'ls "$1"/tamrin/_tamrin.*.so "$1"/tamrin/__init__.py "$1"/tamrin/__init__.pyi' _ "$site"
    check "the install says to add it to PYTHONPATH" grep -q "add it to PYTHONPATH" "$work/install.log"
    check "/usr/local is where $python looks" test "$("$python" "$SRCDIR/python/site_dir.py" /usr/local)" = \
        "$("$python" -c 'import site; print([d for d in site.getsitepackages() if d.startswith("/usr/local/lib/")][0])')"
    home="$work/home"
    mkdir -p "$home"
    HOME=$home cmake --install "$build" --prefix "$home/.local" > "$work/install-home.log" 2>&1
    check "cmake --install into ~/.local" test $? -eq 0
    check "and says nothing about PYTHONPATH" bash -c '! grep -q PYTHONPATH "$1"' _ "$work/install-home.log"
    if ! grep -q '^TAMRIN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
        got=$(cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin "$python" -c 'import sys, tamrin
print(tamrin.__file__.startswith(sys.argv[1]), tamrin.__version__, tamrin.read("field.vio").shape)' \
            "$home/.local/" 2>&1)
        check "installed Python package imported without PYTHONPATH ($got)" \
            test "$got" = "True $TAMRIN_VERSION (1, 9, 12)"
        got=$(cd "$work" && PYTHONPATH="$site" "$python" -c 'import tamrin; print(tamrin.__file__)')
        check "and from the other prefix with PYTHONPATH ($got)" test "$got" = "$site/tamrin/__init__.py"
        # The README's example of a run on a Dask cluster, as it is written
        # there, with the installed package: 3 snapshots, 4 local workers.
        if "$python" -c 'import distributed, xarray, pandas' 2> /dev/null; then
            example=$work/readme
            mkdir -p "$example/run"
            sed -n '/^A whole run on a Dask cluster/,/^[^ ]/s/^    //p' "$SRCDIR/README.md" \
                > "$example/example.py"
            (cd "$example" && env -i HOME="$home" PATH=/usr/bin:/bin "$python" -c '
import numpy as np, tamrin
for t in range(3):
    tamrin.write_vio(f"run/m{t:06}.vio", np.random.default_rng(t).standard_normal((1, 8, 8, 3), np.float32))')
            (cd "$example" && env -i HOME="$home" PATH=/usr/bin:/bin "$python" example.py \
                > "$example/out" 2> "$example/err")
            check "the README's Dask example runs" test $? -eq 0
            # (Dask may warn that the dashboard's port is taken: another
            # cluster on the machine.)
            check "and raises nothing" bash -c '! grep -q Traceback "$1"' _ "$example/err"
            check "and prints the run's means" grep -q "(t: 3, z: 1, component: 3)" "$example/out"
            check "and its numbers" grep -q "run/m000002.vio" "$example/out"
            check "and a charge" "$python" -c 'import sys; float(open(sys.argv[1]).read().split()[-1])' \
                "$example/out"
            grep -q Traceback "$example/err" && head -40 "$example/err"
        else
            skip=$((skip + 1))
            echo "SKIP: the README's Dask example (no distributed, xarray or pandas)"
        fi
    fi
else
    skip=$((skip + 1))
    echo "SKIP: Python module (not built)"
fi

finish "install"
