#!/usr/bin/python3
"""open_run_bench.py - tamrin.open_run over a run against a loop of reads.

    /usr/bin/python3 bench/open_run_bench.py [--workers=1,2,...] BUILD_DIR [SNAPSHOTS]
                                             [REPETITIONS] [N]

Writes SNAPSHOTS (default 500) VIO files of N x N nodes (default 256) with
tamrin.write_vio into a temporary folder, then times, best of REPETITIONS
(default 3) runs each, the mean over x and y of every snapshot:

  1. a Python loop: tamrin.read of each file, then NumPy's mean of its
     values (the baseline);
  2. tamrin.open_run(files).mean(("x", "y"), skipna=False).compute() (the
     mean NumPy takes; xarray's default skipna=True, a nanmean, on one
     worker too) on a LocalCluster of
     W worker processes (one thread each), W = 1, 2, 4 and 8, or those
     of --workers; a W whose workers, scheduler and client would share
     fewer than W + 1 of the CPUs this process may run on (its affinity:
     taskset -c 5 gives one) is left out and said so, as its figure would
     time a crowd on too few CPUs.

Before the rows: the time open_run and the mean's graph take before
compute() (the headers read, the graph built), in CPU time of this process
and in wall time, medians of 5 runs or REPETITIONS if more.

Goals: open_run on one worker no slower than the loop; on N workers at
least 0.6 x N times as fast as on one.  The means are checked equal to the
loop's.  Exit status 0 when they are; a missed goal is printed as such but
does not change the status.  The files are read from the page cache after
the first run (the first run of each row is a warm-up, not counted).
"""

import os
import sys
import tempfile
import time

import benchlib
from benchlib import goal_row, repetitions

arguments = [a for a in sys.argv[1:] if not a.startswith("--workers=")]
chosen = [a[len("--workers="):] for a in sys.argv[1:] if a.startswith("--workers=")]
if len(arguments) not in (1, 2, 3, 4) or len(chosen) > 1:
    sys.exit(f"Usage: {sys.argv[0]} [--workers=1,2,...] BUILD_DIR [SNAPSHOTS] [REPETITIONS] [N]")
build = os.path.abspath(arguments[0])
count = int(arguments[1]) if len(arguments) > 1 else 500
reps = int(arguments[2]) if len(arguments) > 2 else repetitions(3)
N = int(arguments[3]) if len(arguments) > 3 else 256
workers = [int(w) for w in chosen[0].split(",")] if chosen else [1, 2, 4, 8]
if 1 not in workers:
    sys.exit("--workers must hold 1: the other counts are measured against one worker")
cpus = len(os.sched_getaffinity(0))
sys.path.insert(0, os.path.join(build, "python"))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [os.path.join(build, "python")] + [p for p in [os.environ.get("PYTHONPATH")] if p])

import dask  # noqa: E402
import numpy as np  # noqa: E402
from dask.distributed import Client, LocalCluster  # noqa: E402

import tamrin  # noqa: E402


def best(function):
    return benchlib.best(function, reps, warm_up=True)


def median(values):
    return sorted(values)[len(values) // 2]


def opening(paths):
    """open_run's and the mean's graph's time: (CPU s, wall s), medians."""
    cpu, wall = [], []
    for _ in range(max(reps, 5)):
        start, start_cpu = time.perf_counter(), time.process_time()
        tamrin.open_run(paths).mean(("x", "y"), skipna=False)
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return median(cpu), median(wall)


def main():
    with tempfile.TemporaryDirectory() as folder:
        rng = np.random.default_rng(1)
        paths = []
        for n in range(count):
            path = os.path.join(folder, f"m{n:06}.vio")
            tamrin.write_vio(path, rng.standard_normal((1, N, N, 3), dtype=np.float32))
            paths.append(path)
        size = sum(os.path.getsize(p) for p in paths) / 1e6
        print(f"{count} snapshots of {N} x {N} nodes ({size:.0f} MB of VIO), best of {reps}, "
              f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs, "
              f"{cpus} of them for this run")

        def loop():
            return np.stack([tamrin.read(p).values.mean(axis=(1, 2)) for p in paths])

        base, expected = best(loop)
        print(f"  Python loop of tamrin.read + numpy mean      {base:8.3f} s")
        open_cpu, open_wall = opening(paths)
        print(f"  open_run + the mean's graph, before compute  {open_cpu * 1e3:8.1f} ms CPU, "
              f"{open_wall * 1e3:.1f} ms wall")
        ok = True
        one = None
        goals = []
        fitting = [n for n in workers if n == 1 or n + 1 <= cpus]
        for n in sorted(set(workers) - set(fitting)):
            print(f"  open_run(...).mean(...), {n} workers          left out: {cpus} CPUs for "
                  f"{n} workers, the scheduler and the client")
        rows = [(n, False) for n in fitting] + [(1, True)]
        for n, keep_memory in rows:
            # Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536,
            # which fixes glibc's mmap threshold at 128 KiB: every field a
            # worker reads lands on fresh pages.  The last row gives the
            # worker a heap that keeps freed memory for the next field.
            environ = {"MALLOC_TRIM_THRESHOLD_": str(1 << 30),
                       "MALLOC_MMAP_THRESHOLD_": str(32 << 20)} if keep_memory else {}
            with dask.config.set({"distributed.nanny.pre-spawn-environ": environ} if keep_memory
                                 else {}), \
                    LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                 dashboard_address=None) as cluster, Client(cluster):
                def lazy():
                    return tamrin.open_run(paths).mean(("x", "y"), skipna=False).compute().values

                took, got = best(lazy)
                if n == 1 and not keep_memory:
                    def lazy_nan():
                        return tamrin.open_run(paths).mean(("x", "y")).compute().values
                    nan_took, _ = best(lazy_nan)
            if not np.allclose(got, expected, rtol=1e-5, atol=1e-7):
                print("  open_run's means differ from the loop's")
                ok = False
            if keep_memory:
                goals.append(("open_run mean, 1 worker, heap kept", "Python loop", took / base, 1.0))
                verdict = "goal met" if took <= base else "GOAL MISSED"
                print(f"  ... 1 worker, heap kept (MALLOC_*_THRESHOLD_) {took:8.3f} s  "
                      f"{base / took:5.2f}x the loop (goal >= 1.00x: {verdict})")
            elif n == 1:
                goals.append(("open_run mean, 1 worker", "Python loop", took / base, 1.0))
                one = took
                verdict = "goal met" if took <= base else "GOAL MISSED"
                print(f"  open_run(...).mean(...), 1 worker           {took:8.3f} s  "
                      f"{base / took:5.2f}x the loop (goal >= 1.00x: {verdict})")
                print(f"    (xarray's default skipna=True, nanmean:   {nan_took:8.3f} s  "
                      f"{base / nan_took:5.2f}x the loop)")
            else:
                goals.append((f"open_run mean, {n} workers", "1 worker", took / one,
                              1 / (0.6 * n)))
                scale = one / took
                verdict = "goal met" if scale >= 0.6 * n else "GOAL MISSED"
                print(f"  open_run(...).mean(...), {n} workers          {took:8.3f} s  "
                      f"{scale:5.2f}x one worker (goal >= {0.6 * n:.2f}x: {verdict})")
    for goal in goals:
        goal_row(*goal)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
