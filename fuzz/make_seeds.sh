#!/bin/bash
# make_seeds.sh TOLVANE MAKE_VIO - writes the seed corpora fuzz/corpus/kvx
# and fuzz/corpus/vio: small valid files and broken ones.
set -euo pipefail
tolvane=$1
make_vio=$2
here=$(cd "$(dirname "$0")" && pwd)
kvx=$here/corpus/kvx
vio=$here/corpus/vio
mkdir -p "$kvx" "$vio"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$make_vio" 3 2 1 "$vio/seed-3x2.vio"
"$make_vio" --swap --pattern ramp 2 2 1 "$vio/seed-swapped.vio"
"$make_vio" --pattern random --seed 4 1 1 1 "$vio/seed-1x1.vio"
"$make_vio" 2 1 2 "$vio/seed-nz2.vio"
head -c 600 "$vio/seed-3x2.vio" >"$vio/seed-short-data.vio"
head -c 300 "$vio/seed-3x2.vio" >"$vio/seed-short-header.vio"
printf 'VecFil\002' >"$vio/seed-magic7.vio"
cp "$vio"/seed-3x2.vio "$vio"/seed-swapped.vio "$kvx/"

"$tolvane" "$vio/seed-3x2.vio" >"$kvx/seed-3x2.kvx"
"$tolvane" "$vio/seed-swapped.vio" >"$kvx/seed-ramp.kvx"
good=$kvx/seed-3x2.kvx
# Broken variants of a good file.
head -n 30 "$good" >"$kvx/seed-short-data.kvx"
head -n 34 "$good" >"$kvx/seed-no-end.kvx"
grep -v ValueRangeMinMag "$good" >"$kvx/seed-incomplete.kvx"
grep -v -e xmin -e ymax -e zmax "$good" >"$kvx/seed-no-range.kvx"
sed 's/# xnodes: 3/# xnodes: -3/' "$good" >"$kvx/seed-negative.kvx"
sed 's/# xnodes: 3/# xnodes: 2000000000/' "$good" >"$kvx/seed-huge.kvx"
sed 's/# xmin: -0.5/# xmin: nan/; s/# ymax: 1.5/# ymax: 1e999/' "$good" >"$kvx/seed-nan-range.kvx"
sed 's/0.43434519 /+0x1p-2 /; s/0.66082346 /1.5D3 /; s/0.75054139 /abc /' "$good" >"$kvx/seed-words.kvx"
sed 's/Begin: data text/Begin: data/' "$good" >"$kvx/seed-no-data.kvx"
sed 's/ValueRangeMaxMag:  1./ValueRangeMaxMag: 2 ## scaled/' "$good" >"$kvx/seed-scaled.kvx"
{
    head -n 28 "$good"
    printf '%01022d 1 1\n' 1
    printf '%01023d 1 1\n' 1
} >"$kvx/seed-long-number.kvx"
{
    printf '# KALVO: rectangular mesh\n#%02000d\n' 7
    tail -n +2 "$good"
} >"$kvx/seed-long-line.kvx"
printf '# KALVO: rectangular mesh v0.99\n' >"$kvx/seed-first-line.kvx"
: >"$kvx/seed-empty.kvx"
