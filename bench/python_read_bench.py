#!/usr/bin/python3
"""python_read_bench.py - tamrin.read against NumPy's own readers.

    /usr/bin/python3 bench/python_read_bench.py BUILD_DIR [REPETITIONS]

BUILD_DIR is a configured and built tree (python/, bin/make_vio,
bin/tolvane).  The script writes a 1000 x 1000 random field with
make_vio, converts it to KVX text with tolvane, and then times, best of
REPETITIONS (default 5) runs of each reader:

  1. tamrin.read of the KVX text against numpy.loadtxt of its data lines
     (the header skipped) and against numpy.fromfile(sep=" ") of the data
     section.  Goal: tamrin.read at least 10 x faster than numpy.loadtxt.
  2. tamrin.read of the VIO file against numpy.fromfile of its raw doubles
     (the 520-byte header skipped, no reordering).  Goal: at least 0.5 x
     the speed of numpy.fromfile.

  3. 250 x 250 nodes, a VIO file and its KVX text: tamrin.read in a fresh
     process, the import of tamrin (after NumPy's) included, against read()
     of the file in a fresh process (goal: at most 2 x), medians of
     REPETITIONS interleaved pairs of processes; and the same calls repeated
     in one process, beside it.

It checks that the three KVX readers agree on every value and that the VIO
values are the file's doubles as the library maps them.  Work files go to a
temporary folder that is removed at the end.  Exit status 0 when the values
agree; a missed goal is printed as such but does not change the status.
"""

import os
import subprocess
import sys
import tempfile

import benchlib
from benchlib import goal_row, repetitions

if len(sys.argv) not in (2, 3):
    sys.exit(f"Usage: {sys.argv[0]} BUILD_DIR [REPETITIONS]")
build = os.path.abspath(sys.argv[1])
reps = int(sys.argv[2]) if len(sys.argv) == 3 else repetitions(5)
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import tamrin  # noqa: E402

NX = NY = 1000


def best(fn):
    """The best wall time of fn over the repetitions, and its last result."""
    return benchlib.best(fn, reps)


def row(name, seconds, baseline=None):
    ratio = f"{baseline / seconds:8.2f} x" if baseline else ""
    print(f"  {name:<44} {seconds * 1000:9.1f} ms {ratio}")


def write_field(work, name, nx, ny):
    """A random nx x ny field as name.vio by make_vio and as name.kvx, its
    KVX text by tolvane: their paths."""
    vio = os.path.join(work, name + ".vio")
    kvx = os.path.join(work, name + ".kvx")
    subprocess.run([os.path.join(build, "bin", "make_vio"), "--pattern", "random",
                    str(nx), str(ny), "1", vio], check=True)
    with open(kvx, "wb") as out:
        subprocess.run([os.path.join(build, "bin", "tolvane"), vio], stdout=out,
                       check=True)
    return vio, kvx


with tempfile.TemporaryDirectory() as work:
    vio, kvx = write_field(work, "field", NX, NY)
    with open(kvx, "rb") as f:
        text = f.read()
    data_at = text.index(b"# Begin: data text\n") + len(b"# Begin: data text\n")
    header_lines = text[:data_at].count(b"\n")
    count = NX * NY

    def loadtxt():
        return np.loadtxt(kvx, dtype=np.float32, skiprows=header_lines, max_rows=count)

    def fromfile_text():
        with open(kvx, "rb") as f:
            f.seek(data_at)
            return np.fromfile(f, dtype=np.float32, sep=" ", count=3 * count)

    def fromfile_raw():
        return np.fromfile(vio, dtype=np.float64, offset=520)

    ok = True
    print(f"KVX text of {NX} x {NY} nodes ({len(text)} bytes), best of {reps}:")
    t_loadtxt, a_loadtxt = best(loadtxt)
    t_fromfile, a_fromfile = best(fromfile_text)
    t_read, field = best(lambda: tamrin.read(kvx))
    values = field.values.reshape(-1, 3)
    agree = (np.array_equal(values, a_loadtxt) and
             np.array_equal(values.reshape(-1), a_fromfile))
    ok &= agree
    row("numpy.loadtxt (baseline)", t_loadtxt)
    row('numpy.fromfile(sep=" ")', t_fromfile, t_loadtxt)
    row("tamrin.read", t_read, t_loadtxt)
    print(f"  tamrin.read / numpy.loadtxt: {t_loadtxt / t_read:.1f} x faster "
          f"(goal 10 x: {'met' if t_loadtxt / t_read >= 10 else 'MISSED'}); "
          f"against numpy.fromfile(sep=\" \"): {t_fromfile / t_read:.1f} x; "
          f"values {'identical' if agree else 'DIFFER'}")
    goal_row("tamrin.read of 1000 x 1000 KVX (time)", "numpy.loadtxt of its data lines",
             t_read / t_loadtxt, 0.1)

    size = os.path.getsize(vio)
    print(f"VIO file of {NX} x {NY} nodes ({size} bytes), best of {reps}:")
    t_raw, raw = best(fromfile_raw)
    t_vio, field = best(lambda: tamrin.read(vio))
    d = raw.reshape(1, NX, NY, 3).transpose(0, 2, 1, 3)
    expect = np.stack([d[..., 0], d[..., 2], -d[..., 1]], axis=-1).astype(np.float32)
    agree = np.array_equal(field.values, expect)
    ok &= agree
    row("numpy.fromfile of the raw doubles (baseline)", t_raw)
    row("tamrin.read", t_vio, t_raw)
    speed = t_raw / t_vio
    print(f"  tamrin.read at {speed:.2f} x the speed of numpy.fromfile "
          f"(goal 0.5 x: {'met' if speed >= 0.5 else 'MISSED'}); "
          f"values {'as mapped from the doubles' if agree else 'DIFFER'}")
    goal_row("tamrin.read of 1000 x 1000 VIO (time)", "numpy.fromfile of its raw doubles",
             t_vio / t_raw, 2.0)

    # Small files: what a run of many small snapshots pays per file, in a
    # fresh process (a script run per snapshot) and in a loop.
    SMALL = 250
    small_vio, small_kvx = write_field(work, "small", SMALL, SMALL)
    # Each prints the seconds of what it times: NumPy is imported first,
    # outside the time, in both.
    fresh_read = ("import sys, time, numpy\n"
                  "t = time.perf_counter()\n"
                  "sys.path.insert(0, sys.argv[1])\n"
                  "import tamrin\n"
                  "tamrin.read(sys.argv[2])\n"
                  "print(time.perf_counter() - t)\n")
    fresh_floor = ("import sys, time, numpy\n"
                   "t = time.perf_counter()\n"
                   "with open(sys.argv[2], 'rb') as f:\n"
                   "    f.read()\n"
                   "print(time.perf_counter() - t)\n")

    def fresh(script, path):
        done = subprocess.run([sys.executable, "-c", script, os.path.join(build, "python"), path],
                              check=True, capture_output=True, text=True)
        return float(done.stdout)

    def median(values):
        values = sorted(values)
        n = len(values)
        return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2

    def read_file(path):
        with open(path, "rb") as f:
            return f.read()

    for kind, path in (("VIO", small_vio), ("KVX", small_kvx)):
        pairs = [(fresh(fresh_read, path), fresh(fresh_floor, path)) for _ in range(max(reps, 5))]
        t_fresh = median([a for a, _ in pairs])
        t_floor = median([b for _, b in pairs])
        t_loop, _ = best(lambda: tamrin.read(path))
        t_loop_floor, _ = best(lambda: read_file(path))
        print(f"{kind} file of {SMALL} x {SMALL} nodes ({os.path.getsize(path)} bytes): "
              f"fresh process {t_fresh * 1e3:.2f} ms against read() {t_floor * 1e3:.2f} ms "
              f"(median of {len(pairs)}); in a loop {t_loop * 1e3:.2f} ms against "
              f"{t_loop_floor * 1e3:.2f} ms (best of {reps})")
        goal_row(f"tamrin.read of {SMALL} x {SMALL} {kind}, fresh process with import",
                 "read() of the file, fresh process", t_fresh / t_floor, 2.0)

sys.exit(0 if ok else 1)
