#!/usr/bin/python3
"""table_bench.py - tolvane --table against reading the files and against NumPy.

    /usr/bin/python3 bench/table_bench.py BUILD_DIR [SNAPSHOTS] [REPETITIONS] [N]

Writes SNAPSHOTS (default 500) VIO files of N x N nodes (default 256), a
skyrmion drifting over a random background, with tamrin.write_vio into
/dev/shm (or the temporary folder), and beside them the same values as .npy
files.  Then times, best of REPETITIONS (default 3) runs each, side by side:

  1. `tolvane --table FILES > /dev/null` (every row: counts, mean, magnitudes,
     charge, core) against `tolvane -q -f npy -o DIR FILES` (reading the
     files and writing them as NumPy arrays, the cheapest conversion), with
     -j 1 and with one job per CPU; goal: the table at most 1.5 times the
     reading;
  2. tamrin.table(FILES, jobs=1) against a loop of tamrin.read alone
     (goal: at most 1.5 times);
  3. tolvane --table -j 1 against NumPy code that computes the same numbers
     from numpy.load'ed arrays, one file after another (goal: at least 10
     times as fast), and the table with one job per CPU against the same.

The NumPy numbers are checked against the table's.  A missed goal is
printed as such; the exit status is 1 only when a run fails or the numbers
differ.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchlib import repetitions

if len(sys.argv) not in (2, 3, 4, 5):
    sys.exit(f"Usage: {sys.argv[0]} BUILD_DIR [SNAPSHOTS] [REPETITIONS] [N]")
build = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
reps = int(sys.argv[3]) if len(sys.argv) > 3 else repetitions(3)
N = int(sys.argv[4]) if len(sys.argv) > 4 else 256
sys.path.insert(0, os.path.join(build, "python"))
tolvane = os.path.join(build, "bin", "tolvane")

import numpy as np  # noqa: E402

import tamrin  # noqa: E402


def best(function):
    function()  # a warm-up, not counted
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


rows = []


def goal_row(figure, anchor, ratio, goal, at_most=True):
    met = ratio <= goal if at_most else ratio >= goal
    op = "<=" if at_most else ">="
    rows.append(f"| {figure} | {anchor} | {ratio:.2f} | {op} {goal:.2f} | "
                f"{'met' if met else 'MISSED'} |")


def run(args, out=subprocess.DEVNULL):
    r = subprocess.run(args, stdout=out, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"{args[0]} failed: {r.stderr.decode(errors='replace')}")
    return r


def snapshot(t, rng):
    y, x = np.mgrid[0:N, 0:N].astype(np.float64)
    cx, cy = N * 0.3 + 0.2 * t, N * 0.4 + 0.1 * t
    r = np.hypot(x - cx, y - cy)
    theta = 2 * np.arctan(np.exp((N / 16 - r) / (N / 64)))
    rs = np.where(r > 0, r, 1)
    v = np.stack([np.sin(theta) * (x - cx) / rs, np.sin(theta) * (y - cy) / rs,
                  np.cos(theta)], axis=-1)
    v += 0.05 * rng.normal(size=v.shape)
    return v[None].astype(np.float32)


# The same numbers as the table's, in NumPy alone.
def numpy_row(v):
    v = v.astype(np.float64)
    m = np.linalg.norm(v, axis=-1)
    live = m > 0
    mean = v[live].mean(axis=0)
    u = np.divide(v, m[..., None], out=np.zeros_like(v), where=live[..., None])[0]
    a, b, c, d = u[:-1, :-1], u[:-1, 1:], u[1:, 1:], u[1:, :-1]

    def omega(p, q, r):
        num = np.einsum("...k,...k", p, np.cross(q, r))
        den = 1 + np.einsum("...k,...k", p, q) + np.einsum("...k,...k", q, r) + \
            np.einsum("...k,...k", r, p)
        return 2 * np.arctan2(num, den)

    w1, w2 = omega(a, b, c), omega(a, c, d)
    charge = (w1.sum() + w2.sum()) / (4 * math.pi)
    j, i = np.mgrid[0:N - 1, 0:N - 1]
    sign = 1 if charge > 0 else -1
    p1, p2 = np.where(sign * w1 > 0, w1, 0), np.where(sign * w2 > 0, w2, 0)
    total = p1.sum() + p2.sum()
    core_x = ((p1 * (i + 2 / 3)).sum() + (p2 * (i + 1 / 3)).sum()) / total
    core_y = ((p1 * (j + 1 / 3)).sum() + (p2 * (j + 2 / 3)).sum()) / total
    return mean, m[live].min(), m.max(), charge, core_x, core_y


base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
work = tempfile.mkdtemp(prefix="table_bench.", dir=base)
try:
    rng = np.random.default_rng(1)
    files, arrays = [], []
    for t in range(count):
        v = snapshot(t, rng)
        files.append(os.path.join(work, f"m{t:06d}.vio"))
        tamrin.write_vio(files[-1], v)
        arrays.append(os.path.join(work, f"m{t:06d}.npy"))
        np.save(arrays[-1], tamrin.read(files[-1]).values)
    out = os.path.join(work, "out")
    os.mkdir(out)
    cpus = len(os.sched_getaffinity(0))
    print(f"== {count} snapshots of {N} x {N}, best of {reps} ({cpus} CPUs usable, "
          f"load average {os.getloadavg()[0]:.2f}) ==")

    figures = {}
    for jobs in ("1", str(cpus)):
        table, _ = best(lambda: run([tolvane, "--table", "-q", "-j", jobs, *files]))
        reading, _ = best(lambda: run([tolvane, "-q", "-f", "npy", "-j", jobs, "-o", out, *files]))
        figures[jobs] = table
        print(f"tolvane --table -j {jobs}: {table * 1e3:8.1f} ms   "
              f"tolvane -f npy -j {jobs}: {reading * 1e3:8.1f} ms   ratio {table / reading:.2f}")
        goal_row(f"tolvane --table -j {jobs}, {count} x {N}^2", f"tolvane -f npy -j {jobs}",
                 table / reading, 1.5)

    def read_all():
        for f in files:
            tamrin.read(f)

    py_table, frame = best(lambda: tamrin.table(files, jobs=1))
    py_read, _ = best(read_all)
    print(f"tamrin.table(jobs=1): {py_table * 1e3:8.1f} ms   tamrin.read loop: "
          f"{py_read * 1e3:8.1f} ms   ratio {py_table / py_read:.2f}")
    goal_row(f"tamrin.table jobs=1, {count} x {N}^2", "tamrin.read loop", py_table / py_read, 1.5)

    def numpy_all():
        return [numpy_row(np.load(a)) for a in arrays]

    numpy_time, numbers = best(numpy_all)
    for jobs, t in figures.items():
        print(f"NumPy from numpy.load: {numpy_time * 1e3:8.1f} ms   tolvane --table -j {jobs}: "
              f"{t * 1e3:8.1f} ms   {numpy_time / t:.1f} times as fast")
        goal_row(f"tolvane --table -j {jobs}, {count} x {N}^2", "NumPy on numpy.load",
                 numpy_time / t, 10.0, at_most=False)

    # The numbers agree.
    bad = 0
    for k, (mean, mn, mx, charge, core_x, core_y) in enumerate(numbers):
        got = (frame["mean_x"][k], frame["mean_y"][k], frame["mean_z"][k], frame["min_magnitude"][k],
               frame["max_magnitude"][k], frame["charge"][k])
        want = (*mean, mn, mx, charge)
        if not np.allclose(got, want, rtol=1e-5, atol=1e-5):
            bad += 1
        if abs(charge) >= 0.75 and not np.allclose(
                (frame["core_x"][k], frame["core_y"][k]), (core_x, core_y), atol=1e-4):
            bad += 1
    print(f"numbers checked against NumPy: {'the same' if bad == 0 else f'{bad} DIFFER'}")
    print("\n".join(rows))
    sys.exit(1 if bad else 0)
finally:
    shutil.rmtree(work, ignore_errors=True)
