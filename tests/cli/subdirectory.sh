#!/bin/bash
# A program that builds the library from its sources with add_subdirectory
# and links tamrin::tamrin_core: only the core (and what the program needs)
# is compiled, with no Tcl, Tk, Cairo or Python, and the program reads a
# field.  Needs MAKE_VIO and SRCDIR.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"

mkdir -p "$work/app"
cat > "$work/app/main.cpp" <<'EOF'
// Prints the size of each field named on the command line.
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
        int nx, ny, nz;
        read.mesh->GetDimensions(nx, ny, nz);
        std::printf("%d %d %d\n", nx, ny, nz);
    }
    return status;
}
EOF
cat > "$work/app/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(tamrin_app LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory("$SRCDIR" tamrin)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE tamrin::tamrin_core)
EOF
PKG_CONFIG_LIBDIR="$work/nopc" PKG_CONFIG_PATH="" \
    cmake -S "$work/app" -B "$work/app/build" -G Ninja -DTAMRIN_WITH_TK=OFF -DTAMRIN_RENDER=OFF \
    -DTAMRIN_PYTHON=OFF -DTAMRIN_TESTS=OFF -DTAMRIN_BENCH=OFF > "$work/configure.log" 2>&1
rc=$?
check "add_subdirectory configures without Tcl, Tk or Cairo (status $rc)" test $rc -eq 0
[ $rc -eq 0 ] || cat "$work/configure.log"
cmake --build "$work/app/build" --target app -j 4 > "$work/build.log" 2>&1
rc=$?
check "the program builds (status $rc)" test $rc -eq 0
[ $rc -eq 0 ] || tail -30 "$work/build.log"
"$MAKE_VIO" --pattern vortex 12 9 1 "$work/field.vio" > /dev/null
got=$("$work/app/build/app" "$work/field.vio")
check "the program reads the field ($got)" test "$got" = "12 9 1"
finish subdirectory
