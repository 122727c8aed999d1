#!/bin/bash
# End-to-end tests of tolvane's movies: -f mp4 and gif of a run of 24
# snapshots read back with ffprobe (frames, pixel format, size, rate), one
# frame decoded with ffmpeg and compared with the PNG of its snapshot, a
# bad snapshot named and skipped or, with --strict, no movie at all, and
# refused options.  Needs TOLVANE, MAKE_VIO and TAMRIN_BINARY_DIR; passes
# with nothing to do when the build has no movie writer.
set -u
if [ ! -f "${TAMRIN_BINARY_DIR:-}/lib/movie/libtamrin_movie.a" ]; then
    echo "movie: no movie writer in this build, nothing to test"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
cd "$work" || exit 1
no_temporaries() { test -z "$(find . -name '.*.tmp*' -o -name '*.tmp-*')"; }
probe() {
    ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames \
        -of default=nw=1 "$1" | sort | tr '\n' ' '
}

mkdir run
for n in $(seq -w 1 24); do
    "$MAKE_VIO" --pattern random --seed "$n" 16 12 1 "run/m$n.vio" > /dev/null
done

# 24 snapshots at an odd size: the movie's sides are made even.
"$TOLVANE" -f mp4 --fps 12 --size 321x241 --background z --range -1:1 --colour-bar \
    --label '{name} {index}' \
    -o run.mp4 run/*.vio 2> err.txt; rc=$?
check "mp4 status" test $rc -eq 0
# (grep, not tail: a sanitizer build prints its suppressions after it.)
check "mp4 summary" grep -qx "tolvane: run.mp4: 24 frames, 0 skipped" err.txt
check "mp4 read back" test "$(probe run.mp4)" = \
    "codec_name=h264 height=242 nb_read_frames=24 pix_fmt=yuv420p r_frame_rate=12/1 width=322 "

# Frame 5 against the PNG of the sixth snapshot with the same options (the
# label's index given by its place in the run), drawn on white.
"$TOLVANE" -f png --size 322x242 --background z --range -1:1 --colour-bar \
    --label '{name} {index}' \
    -o png run/*.vio 2> /dev/null
ffmpeg -v error -i run.mp4 -vf 'select=eq(n\,5)' -vframes 1 -f rawvideo -pix_fmt rgb24 \
    frame5.rgb
check "one frame decoded" test "$(stat -c %s frame5.rgb)" -eq $((322 * 242 * 3))
# The mean difference of the frame from the PNG on white, in levels of 255.
difference() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
import numpy as np
import matplotlib.image as mpimg
png = mpimg.imread(sys.argv[1])          # RGBA floats 0..1
rgb = png[..., :3] * png[..., 3:4] + (1 - png[..., 3:4])  # on white
want = np.round(rgb * 255).astype(int)
got = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(want.shape).astype(int)
print(int(round(np.abs(got - want).mean())))
PY
}
# yuv420p halves the colour detail: edges between cells of far colours
# differ by up to 8 levels on average after the ffmpeg program's own
# encoding of the same PNG; another snapshot differs by 20 or more.
same=$(difference png/m06.png frame5.rgb)
other=$(difference png/m07.png frame5.rgb)
check "frame 5 is the PNG of snapshot 6 ($same)" test "$same" -le 10
check "and not the PNG of snapshot 7 ($other)" test "$other" -ge 20

# A bad snapshot is named and skipped; --strict writes no movie.
head -c 700 run/m01.vio > run/m12b.vio
"$TOLVANE" -f mp4 -o skip.mp4 run/*.vio 2> err.txt; rc=$?
check "skip status" test $rc -eq 1
check "the bad snapshot named" grep -q '^run/m12b.vio: Premature End-Of-File' err.txt
check "skip summary" grep -qx "tolvane: skip.mp4: 24 frames, 1 skipped" err.txt
check "skip read back" bash -c "ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 skip.mp4 | grep -qx 24"
cp run.mp4 keep.mp4
"$TOLVANE" -f mp4 --strict -o keep.mp4 run/*.vio 2> err.txt; rc=$?
check "strict status" test $rc -eq 1
check "strict names the snapshot" grep -q '^run/m12b.vio: ' err.txt
check "strict leaves the older movie" cmp -s run.mp4 keep.mp4
check "no temporary files" no_temporaries
"$TOLVANE" -f mp4 -o none.mp4 run/m12b.vio 2> err.txt; rc=$?
check "nothing drawn: status" test $rc -eq 1
check "nothing drawn: no movie" test ! -e none.mp4
check "nothing drawn: said" grep -q 'no snapshot could be drawn' err.txt
rm run/m12b.vio
# A movie never replaces one of its snapshots: a name that is a hard link
# of one, or a symbolic link to one, is refused before anything is drawn.
ln run/m01.vio linked.mp4
ln -s run/m02.vio linked.gif
cp run/m01.vio m01.before
"$TOLVANE" -f mp4 -o linked.mp4 run/m0[1-3].vio 2> err.txt; rc=$?
check "onto a snapshot: status" test $rc -eq 1
check "onto a snapshot: said" grep -qx 'tolvane: Unable to write linked.mp4: it is the input run/m01.vio' err.txt
# Nor the file of an array a snapshot's name gives after a colon.
"$TOLVANE" -f mp4 -o linked.mp4 run/m02.vio run/m01.vio:m 2> err.txt; rc=$?
check "onto the file of an array: status" test $rc -eq 1
check "onto the file of an array: said" \
    grep -qx 'tolvane: Unable to write linked.mp4: it is the input run/m01.vio' err.txt
"$TOLVANE" -f gif -o linked.gif run/m0[1-3].vio 2> err.txt; rc=$?
check "onto a linked snapshot: status" test $rc -eq 1
check "onto a snapshot: snapshot and links unchanged" \
    bash -c 'cmp -s run/m01.vio m01.before && test -L linked.gif && test linked.mp4 -ef run/m01.vio'
rm linked.mp4 linked.gif m01.before

# A GIF of the run.
"$TOLVANE" -f gif --fps 5 --size 160x120 -o run.gif run/m0[1-8].vio 2> err.txt; rc=$?
check "gif status" test $rc -eq 0
check "gif read back" bash -c "ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,nb_read_frames,width -of csv=p=0 run.gif | grep -qx 'gif,160,8'"

# -o naming a folder (one that exists, or any name ending in "/", made when
# missing): the movie goes into it, named after the first input; a name
# without "/" that is no folder is the movie itself.
mkdir there
while IFS='|' read -r format codec output movie; do
    "$TOLVANE" -f "$format" --size 64x48 -o "$output" run/m0[2-4].vio 2> err.txt; rc=$?
    check "-o $output: status" test $rc -eq 0
    check "-o $output: summary" grep -qx "tolvane: $movie: 3 frames, 0 skipped" err.txt
    check "-o $output: read back" bash -c "ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '$movie' | grep -qx '$codec,3'"
done <<'TABLE'
gif|gif|there|there/m02.gif
mp4|h264|there/|there/m02.mp4
gif|gif|new/deeper/|new/deeper/m02.gif
gif|gif|plain|plain
TABLE
check "-o plain is a file" test -f plain
rm -r there new plain
touch afile
"$TOLVANE" -f gif -o afile/ run/m01.vio 2> err.txt; rc=$?
check "-o FILE/: status" test $rc -eq 1
check "-o FILE/: said" grep -qx "tolvane: cannot make the output folder afile/: File exists" err.txt
rm afile
check "no temporary files after the folders" no_temporaries

# Refused before anything is drawn.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    "$TOLVANE" $args run/m01.vio > out.txt 2> err.txt; rc=$?
    check "'$args' status 2 ($rc)" test $rc -eq 2
    check "'$args' message" grep -qF "tolvane: $message" err.txt
    check "'$args' writes nothing" test ! -e bad.mp4 -a ! -s out.txt
done <<'TABLE'
-f mp4|-f mp4 writes one movie: name it with -o FILE
-f mp4 -o bad.mp4 --fps 0|--fps needs a whole number of frames a second from 1 to 240, not '0'
-f png --fps 5 -o bad|--fps and --strict are for mp4 and gif
-f mp4 -o bad.mp4 --size 0x10|picture size 0x10: each side must be 1 to 16384 pixels
TABLE

finish "movie"
