#!/usr/bin/python3
"""vti_read_bench.py - VTK's reader on tolvane's .vti against VTK's own
raw appended file of the same data set, side by side in one run.

    /usr/bin/python3 bench/vti_read_bench.py BUILD_DIR [REPETITIONS]

BUILD_DIR is a configured and built tree (bin/make_vio, bin/tolvane).  For
random fields of 250 x 250, 1000 x 1000 and 2000 x 2000 nodes the script
writes a VIO file with make_vio and converts it with `tolvane -f vti`; VTK
reads that file (vtkXMLImageDataReader) and writes the data set it got,
the point array and the field data of the metadata alike, with its own
writer (vtkXMLImageDataWriter: appended, raw, no compressor, its default
header type).  It then times VTK's reader (Update, the array taken as a
NumPy view) on both files, interleaved, the median of REPETITIONS reads
each (default 41, fewer under bench/run_all.sh --runs), in this process
pinned to one CPU (VTK's reader runs on one thread).

How a file was written changes how fast it reads from the page cache: a
file written in small pieces is kept in small pieces and copied out more
slowly (VTK's writer writes 32 KiB at a time, tolvane the values in one
write).  So each size is timed twice: the files as their writers left them
(what a user opening the file gets), and copies of both written in one
write each (the formats alone, printed without a goal: they read within
a percent of each other).  Goal: tolvane's file as written at most as slow
as VTK's (time ratio <= 1, as printed).  For comparison the script also
prints VTK's file of the same values without the field data, written at
once too (what the metadata's five small arrays cost VTK's reader).  Exit
status 1 when VTK reads different values from the files.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import repetitions

SIZES = (250, 1000, 2000)


def vtk_read(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkXMLImageDataReader()
    reader.SetFileName(path)
    reader.Update()
    image = reader.GetOutput()
    return vtk_to_numpy(image.GetPointData().GetArray(0)), image


def vtk_write(image, path):
    import vtk
    writer = vtk.vtkXMLImageDataWriter()
    writer.SetInputData(image)
    writer.SetFileName(path)
    writer.SetDataModeToAppended()
    writer.SetEncodeAppendedData(False)
    writer.SetCompressorTypeToNone()
    if not writer.Write():
        sys.exit(f"{path}: VTK's writer failed")


def copy_in_one_write(path, copy):
    with open(path, "rb") as f:
        data = f.read()
    with open(copy, "wb") as f:
        f.write(data)


def medians(paths, reps):
    """The median read time of each file, the files read in turn (the order
    reversed every other round)."""
    times = {p: [] for p in paths}
    for p in paths:
        vtk_read(p)
    for i in range(reps):
        for p in (paths if i % 2 == 0 else paths[::-1]):
            start = time.perf_counter()
            vtk_read(p)
            times[p].append(time.perf_counter() - start)
    return [statistics.median(times[p]) for p in paths]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(f"Usage: {sys.argv[0]} BUILD_DIR [REPETITIONS]")
    build = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) == 3 else repetitions(41)
    cpu = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    import numpy as np
    import vtk

    status = 0
    rows = []
    print(f"VTK {vtk.vtkVersion.GetVTKVersion()}, vtkXMLImageDataReader, median of {reps} "
          f"reads, pinned to CPU {cpu}; load average {os.getloadavg()[0]:.1f}")
    print(f"  {'file':<34} {'tolvane':>10} {'VTK':>10}  ratio")
    with tempfile.TemporaryDirectory(prefix="tamrin-vti-bench-") as work:
        for n in SIZES:
            vio = os.path.join(work, f"f{n}.vio")
            ours = os.path.join(work, f"f{n}.vti")
            theirs = os.path.join(work, f"vtk{n}.vti")
            bare = os.path.join(work, f"bare{n}.vti")
            subprocess.run([os.path.join(build, "bin", "make_vio"), "--pattern", "random",
                            str(n), str(n), "1", vio], check=True)
            subprocess.run([os.path.join(build, "bin", "tolvane"), "-q", "-f", "vti", vio],
                           check=True, stderr=subprocess.DEVNULL)
            values, image = vtk_read(ours)
            if image.GetFieldData().GetNumberOfArrays() == 0:
                print(f"  {ours}: no field data")
                status = 1
            vtk_write(image, theirs)
            without = vtk.vtkImageData()
            without.ShallowCopy(image)
            without.GetFieldData().Initialize()
            vtk_write(without, bare)
            for path in (theirs, bare):
                if not np.array_equal(vtk_read(path)[0], values):
                    print(f"  {path}: VTK reads other values than from {ours}")
                    status = 1
            t_ours, t_theirs = medians([ours, theirs], reps)
            label = f"{n} x {n}, as written"
            print(f"  {label:<34} {t_ours * 1e3:7.3f} ms {t_theirs * 1e3:7.3f} ms  "
                  f"{t_ours / t_theirs:5.2f}")
            rows.append((f"VTK read of tolvane's .vti {n} x {n}, as written",
                         "VTK's raw appended file of the same data set", t_ours / t_theirs))
            copies = [os.path.join(work, f"copy-{os.path.basename(p)}")
                      for p in (ours, theirs, bare)]
            for path, copy in zip((ours, theirs, bare), copies):
                copy_in_one_write(path, copy)
            t_ours_copy, t_theirs_copy, t_bare_copy = medians(copies, reps)
            label = f"{n} x {n}, both written at once"
            print(f"  {label:<34} {t_ours_copy * 1e3:7.3f} ms {t_theirs_copy * 1e3:7.3f} ms  "
                  f"{t_ours_copy / t_theirs_copy:5.2f} (no goal)")
            print(f"  {'  VTK file without field data':<34} {'':>10} {t_bare_copy * 1e3:7.3f} ms  "
                  f"{t_ours_copy / t_bare_copy:5.2f} (no goal)")
    print(f"Load average {os.getloadavg()[0]:.1f} at the end")
    for figure, anchor, ratio in rows:
        verdict = "met" if round(ratio, 2) <= 1.0 else "MISSED"
        print(f"| {figure} | {anchor} | {ratio:.2f} | <= 1.00 | {verdict} |")
    return status


if __name__ == "__main__":
    sys.exit(main())
