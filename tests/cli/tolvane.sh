#!/bin/bash
# End-to-end tests of tolvane: exact output, titles, usage, errors, exit
# statuses and write failures.  Needs TOLVANE, MAKE_VIO and SRCDIR.
set -u
# shellcheck source=checks.bash
. "$(dirname "$0")/checks.bash"
skip=0
usage='Usage: tolvane [input.vio |<input.vio] >output.kvx'

# The 2 x 3 ramp field, byte for byte, from a file and from standard input,
# and from a file of the other byte order.
"$MAKE_VIO" --pattern ramp 2 3 1 "$work/ramp.vio"
"$MAKE_VIO" --swap --pattern ramp 2 3 1 "$work/swapped.vio"
(cd "$work" && "$TOLVANE" ramp.vio > out.kvx 2> err.txt); rc=$?
check "named file exit 0" test $rc -eq 0
check "named file golden" cmp -s "$work/out.kvx" "$SRCDIR/tests/cli/golden/ramp_2x3.kvx"
check "no messages" test ! -s "$work/err.txt"
check "36 lines" test "$(wc -l < "$work/out.kvx")" -eq 36
"$TOLVANE" < "$work/ramp.vio" > "$work/stdin.kvx"; rc=$?
check "stdin exit 0" test $rc -eq 0
check "stdin title" test "$(sed -n 5p "$work/stdin.kvx")" = "# Title: unknown.kvx"
check "stdin same data" cmp -s <(sed 5d "$work/stdin.kvx") <(sed 5d "$work/out.kvx")
cat "$work/ramp.vio" | "$TOLVANE" > "$work/pipe.kvx"; rc=$?
check "pipe input" cmp -s "$work/pipe.kvx" "$work/stdin.kvx"
(cd "$work" && "$TOLVANE" swapped.vio > swapped.kvx)
check "reversed byte order same data" cmp -s <(sed 5d "$work/swapped.kvx") <(sed 5d "$work/out.kvx")

# Titles: everything from the first ".vio" becomes ".kvx".
mkdir -p "$work/old.vio.d"
for name in field.vio run.vio.bak old.vio.d/f.vio FIELD.VIO field.dat; do
    cp "$work/ramp.vio" "$work/$name"
done
while read -r name title; do
    got=$(cd "$work" && "$TOLVANE" "$name" | sed -n 5p)
    check "title of $name" test "$got" = "# Title: $title"
done <<'TABLE'
field.vio field.kvx
run.vio.bak run.kvx
old.vio.d/f.vio old.kvx
FIELD.VIO FIELD.VIO
field.dat field.dat
TABLE

# A name with line ends makes a title that cannot break the header.
name=$'inj\n# End: Header\n.vio'
cp "$work/ramp.vio" "$work/$name"
(cd "$work" && "$TOLVANE" "$name" > inj.kvx); rc=$?
check "line ends in the name: status" test $rc -eq 0
check "line ends in the name: escaped title" test "$(sed -n 5p "$work/inj.kvx")" = '# Title: inj\n# End: Header\n.kvx'
check "line ends in the name: 36 lines" test "$(wc -l < "$work/inj.kvx")" -eq 36

# Usage and the open error.
for args in "-h" "a b" "a b c"; do
    # shellcheck disable=SC2086
    out=$("$TOLVANE" $args 2> "$work/err.txt"); rc=$?
    check "usage for '$args' status" test $rc -eq 1
    check "usage for '$args' text" test "$(cat "$work/err.txt")" = "$usage"
    check "usage for '$args' no output" test -z "$out"
done
out=$(cd "$work" && "$TOLVANE" -help 2> err.txt); rc=$?
check "-help is a file name" test $rc -eq 1
check "-help open error" test "$(cat "$work/err.txt")" = "ERROR: Unable to open -help for input
$usage"
check "-help no output" test -z "$out"

# z dimension, rejected header, data cut short: no output, status 1.
"$MAKE_VIO" --pattern ramp 2 3 2 "$work/z2.vio"
out=$("$TOLVANE" "$work/z2.vio" 2> "$work/err.txt"); rc=$?
check "nz 2 status" test $rc -eq 1
check "nz 2 message" test "$(cat "$work/err.txt")" = "Illegal z dimension in input file: 2 (should be 1)"
check "nz 2 no output" test -z "$out"

printf 'VecFil\002\000garbage' > "$work/bad.vio"
head -c 600 /dev/zero >> "$work/bad.vio"
out=$("$TOLVANE" "$work/bad.vio" 2> "$work/err.txt"); rc=$?
check "rejected header status" test $rc -eq 1
check "rejected header report" grep -q "Unknown binary byte order" "$work/err.txt"
check "rejected header no output" test -z "$out"

head -c 560 "$work/ramp.vio" > "$work/short.vio"
out=$("$TOLVANE" "$work/short.vio" 2> "$work/err.txt"); rc=$?
check "short data status" test $rc -eq 1
check "short data report" grep -q "ERROR: Premature End-Of-File on input (k=0, i=0)" "$work/err.txt"
check "short data no output" test -z "$out"
out=$(cat "$work/short.vio" | "$TOLVANE" 2> "$work/err.txt"); rc=$?
check "short data from a pipe" test $rc -eq 1 -a -z "$out"
check "short pipe report" grep -q "(k=0, i=0)" "$work/err.txt"

# Failed writes never end with status 0.
if [ -w /dev/full ]; then
    "$TOLVANE" "$work/ramp.vio" > /dev/full 2> "$work/err.txt"; rc=$?
    check "disk full status" test $rc -eq 1
    check "disk full message" grep -q "Unable to write output" "$work/err.txt"
fi
"$MAKE_VIO" --pattern random 300 300 1 "$work/big.vio"
"$TOLVANE" "$work/big.vio" 2> "$work/err.txt" | head -c 10 > /dev/null
rc=${PIPESTATUS[0]}
check "closed pipe status" test "$rc" -eq 1
check "closed pipe message" grep -q "Unable to write output" "$work/err.txt"
(ulimit -f 10; "$TOLVANE" "$work/big.vio" > "$work/limited.kvx" 2> "$work/err.txt"); rc=$?
check "file size limit status" test "$rc" -eq 1
check "file size limit message" grep -q "Unable to write output" "$work/err.txt"

# A read that fails is not the end of the file.
out=$("$TOLVANE" "$work" 2> "$work/err.txt"); rc=$?
check "directory status" test $rc -eq 1 -a -z "$out"
check "directory message" grep -q "Read error on input: Is a directory" "$work/err.txt"

# The thread count changes no byte: one thread by the environment, by the
# affinity mask, and many threads (the 300 x 300 field spans several of the
# parallel writer's blocks).
"$TOLVANE" "$work/big.vio" > "$work/big.kvx"
TAMRIN_THREADS=1 "$TOLVANE" "$work/big.vio" > "$work/one.kvx"
check "TAMRIN_THREADS=1 same output" cmp -s "$work/one.kvx" "$work/big.kvx"
TAMRIN_THREADS=7 "$TOLVANE" "$work/big.vio" > "$work/seven.kvx"
check "TAMRIN_THREADS=7 same output" cmp -s "$work/seven.kvx" "$work/big.kvx"
if command -v taskset > /dev/null; then
    taskset -c 0 "$TOLVANE" "$work/big.vio" > "$work/pinned.kvx"
    check "one CPU same output" cmp -s "$work/pinned.kvx" "$work/big.kvx"
fi

# Standard output a regular file of a memory file system, where the room of
# the output is reserved while a regular input file is read: the same
# bytes, and no room held beyond the file's end after a whole run;
# appending to a file is left as it was.
shm=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=$(mktemp -d /dev/shm/tolvane_test.XXXXXX)
held() { echo $(($(stat -c '%b * %B' "$1" 2> /dev/null || echo 0))); }
size() { stat -c %s "$1" 2> /dev/null || echo 0; }
"$MAKE_VIO" --pattern vortex 600 600 1 "$work/wide.vio"
TAMRIN_THREADS=1 "$TOLVANE" "$work/wide.vio" > "$work/wide1.kvx"
"$TOLVANE" "$work/wide.vio" > "$shm/wide.kvx"; rc=$?
check "reserved output status" test $rc -eq 0
check "reserved output same bytes" cmp -s "$shm/wide.kvx" "$work/wide1.kvx"
check "reserved output holds its size" test "$(held "$shm/wide.kvx")" -le $(($(stat -c %s "$shm/wide.kvx") + 65536))
# The run leaves the output's offset at its end, as writes do: what the
# shell writes after it follows the text.
{ "$TOLVANE" "$work/wide.vio"; echo after; } > "$shm/then.kvx"
check "output followed by more" cmp -s "$shm/then.kvx" <(cat "$work/wide1.kvx"; echo after)
printf 'before\n' > "$shm/append.kvx"
"$TOLVANE" "$work/wide.vio" >> "$shm/append.kvx"
check "appended output" cmp -s "$shm/append.kvx" <(printf 'before\n'; cat "$work/wide1.kvx")
# Standard output opened for reading only: the writes fail, and the run
# never gains the write access it was not given.
: > "$shm/readonly.kvx"
"$TOLVANE" "$work/wide.vio" 1< "$shm/readonly.kvx" 2> "$work/err.txt"; rc=$?
check "read-only output status" test $rc -eq 1
check "read-only output message" grep -q "Unable to write output" "$work/err.txt"
check "read-only output untouched" test ! -s "$shm/readonly.kvx"
# A pipe's header could promise any amount: nothing is reserved for it.
# tolvane waits on a FIFO that brought the header and a third of the data
# (past the first quarter, which is read before the mesh is made) until
# SIGTERM ends it; with SIGHUP ignored from the start, a hangup does not.
mkfifo "$work/fifo"
(trap '' HUP; exec "$TOLVANE" < "$work/fifo" > "$shm/sig.kvx") &
pid=$!
exec 7> "$work/fifo"
head -c 3000000 "$work/wide.vio" >&7
sleep 0.3
check "no room for a pipe's promise" test "$(held "$shm/sig.kvx")" -eq 0
kill -HUP "$pid"
sleep 0.2
check "ignored hangup leaves the run going" kill -0 "$pid"
kill -TERM "$pid"
wait "$pid"; rc=$?
exec 7>&-
check "terminated run status" test $rc -eq 143
check "terminated run empty output" test ! -s "$shm/sig.kvx"
# A run from a regular file ended by SIGTERM while it holds room beyond its
# output's end (asked for at the header; the run takes a tenth of a
# second) gives it back; a run that ended first holds none anyway.
"$MAKE_VIO" --pattern vortex 2000 2000 1 "$work/large.vio"
"$TOLVANE" "$work/large.vio" > "$shm/large.kvx" &
pid=$!
for _ in $(seq 400); do
    [ "$(held "$shm/large.kvx")" -gt $(($(size "$shm/large.kvx") + 1048576)) ] && break
done
kill -TERM "$pid" 2> /dev/null
wait "$pid"; rc=$?
check "run ended by SIGTERM: status" test $rc -eq 143 -o $rc -eq 0
check "run ended by SIGTERM: holds no more than its size" test "$(held "$shm/large.kvx")" -le $(($(size "$shm/large.kvx") + 65536))
# Ended by SIGTERM while the output is written (filled in place on a
# memory file system, at its full size from the start): what is left is a
# prefix of the text, nothing in the middle missing.
# A run that ends before the signal comes is run again, a few times.
TAMRIN_THREADS=1 "$TOLVANE" "$work/large.vio" > "$shm/large1.kvx"
for _ in 1 2 3 4 5; do
    rm -f "$shm/large.kvx"
    "$TOLVANE" "$work/large.vio" > "$shm/large.kvx" &
    pid=$!
    for _ in $(seq 2000); do
        [ "$(size "$shm/large.kvx")" -gt 0 ] && break
    done
    kill -TERM "$pid" 2> /dev/null
    wait "$pid"; rc=$?
    [ $rc -ne 0 ] && break
done
check "ended while written: status" test $rc -eq 143
check "ended while written: a prefix" cmp -s -n "$(size "$shm/large.kvx")" "$shm/large.kvx" "$shm/large1.kvx"
check "ended while written: holds no more than its size" test "$(held "$shm/large.kvx")" -le $(($(size "$shm/large.kvx") + 65536))
rm -f "$work/large.vio" "$shm/large.kvx" "$shm/large1.kvx"

# A memory file system with too little room (made where this test may
# mount one): a reported failure, a prefix of the text, no room held.
room=$work/room
if mkdir "$room" && mount -t tmpfs -o size=3m tmpfs "$room" 2> /dev/null; then
    "$TOLVANE" "$work/wide.vio" > "$room/wide.kvx" 2> "$work/err.txt"; rc=$?
    check "no room: status" test $rc -eq 1
    check "no room: message" grep -q "Unable to write output" "$work/err.txt"
    check "no room: a prefix" cmp -s -n "$(size "$room/wide.kvx")" "$room/wide.kvx" "$work/wide1.kvx"
    check "no room: holds no more than its size" test "$(held "$room/wide.kvx")" -le $(($(size "$room/wide.kvx") + 65536))
    umount "$room"
else
    echo "SKIP: no room (no memory file system can be mounted here)"
    skip=$((skip + 1))
fi
[ "$shm" != "$work" ] && rm -rf "$shm"

finish "tolvane"
