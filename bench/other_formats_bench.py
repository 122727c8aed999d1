#!/usr/bin/python3
"""other_formats_bench.py - tamrin.read of other programs' files against
those programs' own readers, side by side in one run.

    /usr/bin/python3 bench/other_formats_bench.py BUILD_DIR [REPETITIONS]

BUILD_DIR is a configured and built tree (python/).  The script writes one
random field of 1000 x 1000 nodes (float32, one layer) in every format the
library reads from other programs, with those programs' own writers:

  VTK XML image data (vtkXMLImageDataWriter): appended raw, binary inline
  (base64), zlib-compressed appended, ASCII; a uniform rectilinear grid
  (vtkXMLRectilinearGridWriter, appended raw); legacy VTK structured points
  (vtkStructuredPointsWriter, binary); NumPy .npy (numpy.save) and .npz
  (numpy.savez, numpy.savez_compressed); HDF5 (h5py), when the module
  reads it.

and times, best of REPETITIONS (default 5) runs, tamrin.read of each file
against the baseline reader of its format: VTK's own reader (Update, the
array taken as a NumPy view), numpy.load (the member taken from an
archive), h5py (the dataset read whole).  Every read's values are checked
against the field written.  It does this twice, each time in a child
process: on one CPU (pinned with os.sched_setaffinity, TAMRIN_THREADS=1)
and on all the CPUs the process may use.  Goal: tamrin.read at least as
fast as the baseline (time ratio <= 1) on one CPU and on all.  Each goal is
one row of the benchmarks' common table; a missed goal is printed as such
and does not change the exit status (1 only when values disagree).
"""

import os
import subprocess
import sys
import tempfile

import benchlib
from benchlib import repetitions

NX = NY = 1000


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(f"Usage: {sys.argv[0]} BUILD_DIR [REPETITIONS]")
    build = os.path.abspath(sys.argv[1])
    reps = sys.argv[2] if len(sys.argv) == 3 else str(repetitions(5))
    status = 0
    with tempfile.TemporaryDirectory(prefix="tamrin-other-bench-") as work:
        write_files(work)
        cpus = sorted(os.sched_getaffinity(0))
        print(f"Machine: {len(cpus)} CPUs, load average {os.getloadavg()[0]:.1f} "
              f"{os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} at the start")
        for label, pin in [("one CPU", str(cpus[0])), (f"all {len(cpus)} CPUs", "")]:
            env = dict(os.environ)
            if pin:
                env["TAMRIN_THREADS"] = "1"
            r = subprocess.run([sys.executable, __file__, "--child", build, work, reps, pin,
                                label], env=env)
            status |= r.returncode
        print(f"Load average {os.getloadavg()[0]:.1f} at the end")
    return status


def write_files(work):
    import numpy as np
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk

    rng = np.random.default_rng(26)
    values = rng.standard_normal((1, NY, NX, 3)).astype(np.float32)
    np.save(os.path.join(work, "values.npy"), values)
    flat = numpy_to_vtk(values.reshape(-1, 3), deep=1)
    flat.SetName("m")
    img = vtk.vtkImageData()
    img.SetDimensions(NX, NY, 1)
    img.SetSpacing(5e-9, 5e-9, 1e-8)
    img.GetPointData().AddArray(flat)
    modes = {"raw": (2, False, False), "base64": (1, False, False), "zlib": (2, False, True),
             "ascii": (0, False, False)}
    for name, (mode, encode, compress) in modes.items():
        w = vtk.vtkXMLImageDataWriter()
        w.SetInputData(img)
        w.SetFileName(os.path.join(work, f"f-{name}.vti"))
        w.SetDataMode(mode)
        w.SetEncodeAppendedData(encode)
        w.SetCompressorTypeToZLib() if compress else w.SetCompressorTypeToNone()
        w.SetHeaderTypeToUInt64()
        w.Write()
    grid = vtk.vtkRectilinearGrid()
    grid.SetDimensions(NX, NY, 1)
    for axis, n in zip("XYZ", (NX, NY, 1)):
        getattr(grid, f"Set{axis}Coordinates")(
            numpy_to_vtk(np.arange(n, dtype=np.float64) * 5e-9, deep=1))
    grid.GetPointData().AddArray(flat)
    w = vtk.vtkXMLRectilinearGridWriter()
    w.SetInputData(grid)
    w.SetFileName(os.path.join(work, "f.vtr"))
    w.SetDataModeToAppended()
    w.SetEncodeAppendedData(False)
    w.SetCompressorTypeToNone()
    w.Write()
    sp = vtk.vtkStructuredPoints()
    sp.SetDimensions(NX, NY, 1)
    sp.GetPointData().SetVectors(flat)
    w = vtk.vtkStructuredPointsWriter()
    w.SetInputData(sp)
    w.SetFileName(os.path.join(work, "f.vtk"))
    w.SetFileTypeToBinary()
    w.Write()
    np.save(os.path.join(work, "f.npy"), values)
    np.savez(os.path.join(work, "f.npz"), m=values)
    np.savez_compressed(os.path.join(work, "fz.npz"), m=values)
    try:
        import h5py
        with h5py.File(os.path.join(work, "f.h5"), "w") as h:
            h.create_dataset("m", data=values)
    except ImportError:
        pass


def reads_hdf5(tamrin, path):
    """Whether this build of the module reads HDF5 files."""
    try:
        tamrin.read(path)
        return True
    except tamrin.FileFormatError:
        return False


def child(build, work, reps, pin, label):
    if pin:
        os.sched_setaffinity(0, {int(pin)})
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    import tamrin

    values = np.load(os.path.join(work, "values.npy"))

    def best(fn):
        return benchlib.best(fn, reps)

    def vtk_reader(cls, path, legacy=False):
        def read():
            r = cls()
            r.SetFileName(path)
            r.Update()
            return vtk_to_numpy(r.GetOutput().GetPointData().GetArray("m"))
        return read

    def npz_member(path):
        def read():
            with np.load(path) as z:
                return z["m"]
        return read

    cases = []
    for name in ["raw", "base64", "zlib", "ascii"]:
        path = os.path.join(work, f"f-{name}.vti")
        cases.append((f".vti {name}", path, vtk_reader(vtk.vtkXMLImageDataReader, path),
                      "vtkXMLImageDataReader"))
    path = os.path.join(work, "f.vtr")
    cases.append((".vtr raw", path, vtk_reader(vtk.vtkXMLRectilinearGridReader, path),
                  "vtkXMLRectilinearGridReader"))
    path = os.path.join(work, "f.vtk")
    cases.append((".vtk binary", path, vtk_reader(vtk.vtkStructuredPointsReader, path),
                  "vtkStructuredPointsReader"))
    path = os.path.join(work, "f.npy")
    cases.append((".npy", path, lambda p=path: np.load(p), "numpy.load"))
    for name, file in [("stored", "f.npz"), ("deflated", "fz.npz")]:
        path = os.path.join(work, file)
        cases.append((f".npz {name}", path, npz_member(path), "numpy.load"))
    path = os.path.join(work, "f.h5")
    if os.path.exists(path) and reads_hdf5(tamrin, path):
        import h5py

        def h5read(p=path):
            with h5py.File(p, "r") as h:
                return h["m"][()]
        cases.append((".h5", path, h5read, "h5py"))

    status = 0
    print(f"\n{NX} x {NY} nodes, float32, best of {reps}, {label}:")
    print(f"  {'file':<22} {'tamrin.read':>12} {'baseline':>12}  ratio  baseline reader")
    rows = []
    for name, path, baseline, anchor in cases:
        t_base, got_base = best(baseline)
        t_read, field = best(lambda p=path: tamrin.read(p))
        same = field.values.reshape(-1).tobytes() == values.reshape(-1).tobytes()
        base_same = np.asarray(got_base, dtype=np.float32).reshape(-1).tobytes() == \
            values.reshape(-1).tobytes() or name == ".vti ascii"
        if not same:
            print(f"  {name}: tamrin.read's values differ from the field written")
            status = 1
        if not base_same:
            print(f"  {name}: the baseline's values differ from the field written")
        ratio = t_read / t_base
        print(f"  {name:<22} {t_read * 1000:9.2f} ms {t_base * 1000:9.2f} ms  {ratio:5.2f}  "
              f"{anchor}")
        rows.append((f"tamrin.read of 1000 x 1000 {name}, {label} (time)", anchor, ratio))
    for figure, anchor, ratio in rows:
        verdict = "met" if ratio <= 1.0 else "MISSED"
        print(f"| {figure} | {anchor} | {ratio:.2f} | <= 1.00 | {verdict} |")
    return status


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        b, w, r, p, l = sys.argv[2:7]
        sys.exit(child(b, w, int(r), p, l))
    sys.exit(main())
