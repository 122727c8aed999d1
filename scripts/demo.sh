#!/bin/bash
# demo.sh - builds everything a user runs (tolvane, kalvo, make_vio, the
# picture renderer and the Python module; no tests, no benchmarks) into
# build/demo and converts the shipped sample field to KVX text on standard
# output.  Build messages, and how to go on, go to standard error.
set -eu
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
help_if_asked "$@"
cd "$(dirname "$0")/.."
scripts/deps.sh build >&2
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTAMRIN_TESTS=OFF -DTAMRIN_BENCH=OFF >&2
ninja -C build/demo >&2
cat >&2 <<'TEXT'

Built in build/demo/bin: tolvane, kalvo, make_vio.  Next:
  build/demo/bin/kalvo samples/vortex.vio                     # the viewer
  build/demo/bin/tolvane -f png -o pictures samples/vortex.vio
  PYTHONPATH=build/demo/python python3 -c 'import tamrin; print(tamrin.read("samples/vortex.vio").shape)'
TEXT
exec build/demo/bin/tolvane samples/vortex.vio
