#!/bin/bash
# demo.sh - builds tolvane and converts the shipped sample field to KVX text
# on standard output (build messages go to standard error).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh build >&2
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMRIN_WITH_TK=OFF \
      -DTAMRIN_TESTS=OFF -DTAMRIN_BENCH=OFF >&2
ninja -C build/demo tolvane >&2
exec build/demo/bin/tolvane samples/vortex.vio
