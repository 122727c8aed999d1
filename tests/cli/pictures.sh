#!/bin/bash
# End-to-end tests of tolvane's pictures: -f png, svg and pdf with -j, -o,
# -u and -z, the picture options, the outputs read back by their consumers
# (the PNG header, xmllint, pdfinfo and pdftoppm), and bad picture options
# refused with status 2 (a wrong command line) and nothing written.  Needs TOLVANE, MAKE_VIO and
# TAMRIN_BINARY_DIR; passes with nothing to do when the build has no
# picture renderer.
set -u
if [ ! -f "${TAMRIN_BINARY_DIR:-}/lib/render/libtamrin_render.a" ]; then
    echo "pictures: no picture renderer in this build, nothing to test"
    exit 0
fi
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
# The width and height in a PNG's header, "W H"; empty when the file does
# not start as a PNG.
png_size() {
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
    od -An -tu1 -j 16 -N 8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
                                          $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
no_temporaries() { test -z "$(find "$1" -name '.*.tmp*' -o -name '*.tmp-*')"; }

cd "$work" || exit 1
mkdir run
for n in 1 2 3; do
    "$MAKE_VIO" --pattern random --seed "$n" 24 16 1 "run/m00000$n.vio" > /dev/null
done
"$MAKE_VIO" --pattern random --seed 9 12 10 3 run/m000004.vio > /dev/null
head -c 700 run/m000001.vio > run/m000005.vio

# A run of snapshots to PNG, as the movie recipe makes it.
"$TOLVANE" -f png -j 3 -o frames run/*.vio 2> err.txt; rc=$?
check "a failing snapshot makes the run fail" test $rc -eq 1
check "one PNG a snapshot, named after it" \
    test "$(ls frames)" = "$(printf 'm00000%d.png\n' 1 2 3 4)"
check "default size 800 x 600" test "$(png_size frames/m000001.png)" = "800 600"
check "the 3-D field drawn" test "$(png_size frames/m000004.png)" = "800 600"
check "the short file named" grep -q '^run/m000005.vio: ' err.txt
check "summary" test "$(tail -n 1 err.txt)" = "tolvane: 4 converted, 1 failed, 0 skipped"
check "no temporary files" no_temporaries frames

# --update converts nothing the second time and touches no picture.
before=$(stat -c %Y.%y frames/*.png)
"$TOLVANE" -f png -u -o frames run/m00000[1-4].vio 2> err.txt; rc=$?
check "update status" test $rc -eq 0
check "update skips all" test "$(tail -n 1 err.txt)" = "tolvane: 0 converted, 0 failed, 4 skipped"
check "update keeps the pictures" test "$(stat -c %Y.%y frames/*.png)" = "$before"

# Size, layers, the other formats and their consumers.
"$TOLVANE" -f png --size 320x200 --legend --rotation 90 --colour angle --subsample 2 \
    -o sized run/m000001.vio 2> err.txt
check "asked size" test "$(png_size sized/m000001.png)" = "320 200"
"$TOLVANE" -f png -z 0 -o z0 run/m000004.vio 2> /dev/null
"$TOLVANE" -f png -z 2 -o z2 run/m000004.vio 2> /dev/null
check "layers draw differently" bash -c '! cmp -s z0/m000004.png z2/m000004.png'
"$TOLVANE" -f png -z 3 -o z3 run/m000004.vio 2> err.txt; rc=$?
check "a layer beyond the field fails the file" test $rc -eq 1
check "and leaves no picture" test ! -e z3/m000004.png
"$TOLVANE" -f svg -o vec run/m000001.vio run/m000004.vio 2> /dev/null
check "SVG well-formed" xmllint --noout vec/m000001.svg vec/m000004.svg
check "SVG of paths, no bitmap" bash -c 'grep -q "<path" vec/m000001.svg && ! grep -q "<image" vec/m000001.svg'
"$TOLVANE" -f pdf --size 640x480 -o vec run/m000001.vio 2> /dev/null
check "PDF of one page" bash -c 'pdfinfo vec/m000001.pdf | grep -q "^Pages: *1$"'
check "PDF page size" bash -c 'pdfinfo vec/m000001.pdf | grep -q "^Page size: *640 x 480 pts"'
check "PDF renders" pdftoppm -png -r 36 vec/m000001.pdf vec/page
"$TOLVANE" -f png -o - run/m000002.vio > stdout.png 2> /dev/null
check "-o - writes the PNG to standard output" test "$(png_size stdout.png)" = "800 600"

# A picture to a full disk fails with the system's reason: a small one when
# its last bytes leave the stream's buffer, a larger one when Cairo's own
# writes fail.
if [ -w /dev/full ]; then
    for args in "-f png --size 2x2" "-f svg --size 2x2" "-f pdf --size 2x2" "-f svg" "-f pdf"; do
        # shellcheck disable=SC2086
        "$TOLVANE" $args -o - run/m000001.vio > /dev/full 2> err.txt; rc=$?
        check "'$args' to a full disk: status $rc" test $rc -eq 1
        check "'$args' to a full disk: the reason" test "$(head -n 1 err.txt)" = \
            "run/m000001.vio: Unable to write output: No space left on device"
    done
fi

# Bad picture options: one line, status 2, nothing written.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    "$TOLVANE" $args -o bad run/m000001.vio > out.txt 2> err.txt; rc=$?
    check "'$args' status 2 ($rc)" test $rc -eq 2
    check "'$args' message" test "$(cat err.txt)" = "tolvane: $message"
    check "'$args' writes nothing" test ! -e bad -a ! -s out.txt
done <<'TABLE'
-f png --size 0x600|picture size 0x600: each side must be 1 to 16384 pixels
-f png --size 1000000000x1000000000|picture size 1000000000x1000000000: each side must be 1 to 16384 pixels
-f png --size 99999999999x600|picture size 99999999999x600: each side must be 1 to 16384 pixels
-f svg --colour rainbow|--colour needs outofplane or angle, not 'rainbow'
-f pdf --rotation 45|--rotation needs 0, 90, 180 or 270 degrees, not '45'
-f png --size 800|--size needs WIDTHxHEIGHT in pixels (800x600), not '800'
-f png --subsample 0|--subsample needs a whole number of nodes from 1, not '0'
-f png --legend --size 100x100|picture size 100x100: too small for the legend (at least 204 x 27 pixels)
-f kvx --legend|the picture options (--size, --legend, --background, ...) are for the pictures and movies, not kvx
-f vti --background z|the picture options (--size, --legend, --background, ...) are for the pictures and movies, not vti
-f png --background bogus|--background needs none|outofplane|angle|x|y|z|magnitude|charge, not 'bogus'
-f png --background x --range 1:1|--range needs LO:HI, two numbers with LO below HI, not '1:1'
-f png --background x --range 2|--range needs LO:HI, two numbers with LO below HI, not '2'
-f png --arrows every|--arrows needs sample or average, not 'every'
-f png --colour-bar|the colour bar shows the background's colours: choose a background too
-f png --background z --scale-bar --size 200x200|picture size 200x200: too small for the annotations (at least 320 x 43 pixels)
TABLE

# The figure options: a background under averaged arrows with a colour
# bar, a scale bar and a label; the SVG's texts read back.
"$TOLVANE" -f svg --background x --arrows average --colour-bar --scale-bar \
    --label '{name}  t = {index}' -o fig run/m000001.vio run/m000002.vio 2> err.txt; rc=$?
check "figure options status" test $rc -eq 0
check "label of the second snapshot" \
    test "$(xmllint --xpath '//*[local-name()="text"][1]/text()' fig/m000002.svg)" = "m000002.vio  t = 1"
check "scale bar in cells (no mesh unit in a VIO file)" \
    grep -q '> *[0-9]* cells</text>' fig/m000001.svg
"$TOLVANE" -f png --background magnitude --range 0:2 -o fig run/m000001.vio 2> /dev/null
check "a background picture is RGBA" \
    test "$(od -An -tu1 -j 25 -N 1 fig/m000001.png | tr -d ' ')" = 6
"$TOLVANE" -f png -o plain run/m000001.vio 2> /dev/null
check "no background: RGB as always" \
    test "$(od -An -tu1 -j 25 -N 1 plain/m000001.png | tr -d ' ')" = 2

# Texts from outside that are not UTF-8 (a Latin-1 file name in the label):
# an SVG that xmllint reads, U+FFFD in place of the byte; a PNG drawn.
cp run/m000001.vio "$(printf 'run/caf\xe9.vio')"
"$TOLVANE" -f svg --label '{name}' -o latin "$(printf 'run/caf\xe9.vio')" 2> err.txt; rc=$?
check "Latin-1 label status" test $rc -eq 0
check "Latin-1 label SVG well-formed" xmllint --noout "$(printf 'latin/caf\xe9.svg')"
check "Latin-1 label as U+FFFD" test "$(xmllint --xpath '//*[local-name()="text"][1]/text()' \
    "$(printf 'latin/caf\xe9.svg')")" = "$(printf 'caf\xef\xbf\xbd.vio')"
"$TOLVANE" -f png --label '{name}' -o latin "$(printf 'run/caf\xe9.vio')" 2> err.txt; rc=$?
check "Latin-1 label PNG status" test $rc -eq 0
# Characters that XML cannot carry (a control character, U+FFFE, U+FFFF)
# and its markup characters in a label: an SVG that xmllint reads.
"$TOLVANE" -f svg --label "$(printf 'a\x01b\xef\xbf\xbec\xef\xbf\xbfd<&>')" -o xmlchars \
    run/m000001.vio 2> err.txt; rc=$?
check "XML-forbidden label status" test $rc -eq 0
check "XML-forbidden label SVG well-formed" xmllint --noout xmlchars/m000001.svg
check "XML-forbidden characters as '?'" test "$(xmllint --xpath \
    '//*[local-name()="text"][1]/text()' xmlchars/m000001.svg)" = "a?b?c?d&lt;&amp;&gt;"

# The same pictures, byte for byte, on one CPU and on many.
for cpus in 1 3 8; do
    TAMRIN_THREADS=$cpus "$TOLVANE" -q -j 1 -f png --size 643x1001 --legend -o "cpus$cpus" \
        run/m000001.vio run/m000004.vio 2> /dev/null
done
check "pictures the same on 1, 3 and 8 CPUs" \
    bash -c 'cmp -s cpus1/m000001.png cpus3/m000001.png && cmp -s cpus1/m000001.png cpus8/m000001.png &&
             cmp -s cpus1/m000004.png cpus8/m000004.png'
for jobs in 1 3; do
    for format in svg pdf; do
        "$TOLVANE" -q -j $jobs -f $format --legend -o "jobs$jobs" run/m00000[1234].vio 2> /dev/null
    done
done
check "SVG and PDF pictures the same whether drawn one or three at once" \
    bash -c 'for f in jobs1/*; do cmp -s "$f" "jobs3/${f#jobs1/}" || exit 1; done; test -s jobs1/m000004.pdf'

# The movie recipe of the documentation, as written there, on pictures of
# odd sizes: a file every player takes (4:2:0 chroma, even sides).
recipe=$(grep -h "^    ffmpeg " "$SRCDIR/README.md" "$SRCDIR"/docs/*.md 2> /dev/null | head -n 1)
check "the documentation has a movie recipe" test -n "$recipe"
if command -v ffmpeg > /dev/null && [ -n "$recipe" ]; then
    mkdir movie
    "$TOLVANE" -q -f png --size 301x201 -o movie/frames run/m00000[123].vio 2> /dev/null
    recipe=$(echo "$recipe" | sed "s/^ *ffmpeg /ffmpeg -loglevel error -y /")
    (cd movie && eval "$recipe") > /dev/null 2>&1
    got=$(ffprobe -v error -select_streams v:0 -count_frames \
        -show_entries stream=pix_fmt,width,height,nb_read_frames -of csv=p=0 movie/movie.mp4)
    check "the recipe's movie: yuv420p, even sides, every picture ($got)" \
        test "$got" = "302,202,yuv420p,3"
fi

finish "pictures"
