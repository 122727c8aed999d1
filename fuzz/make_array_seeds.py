#!/usr/bin/python3
"""make_array_seeds.py - writes the seed corpora fuzz/corpus/vtkxml,
fuzz/corpus/legacy, fuzz/corpus/numpy and fuzz/corpus/hdf5: small files from VTK's and NumPy's own writers in each of
their modes.  Run with Debian's interpreter (python3-vtk9, python3-numpy)."""

import itertools
import pathlib

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

here = pathlib.Path(__file__).resolve().parent / "corpus"
(here / "vtkxml").mkdir(parents=True, exist_ok=True)
(here / "numpy").mkdir(parents=True, exist_ok=True)
(here / "legacy").mkdir(parents=True, exist_ok=True)
(here / "hdf5").mkdir(parents=True, exist_ok=True)
values = (np.arange(3 * 2 * 2 * 3, dtype=np.float64).reshape(2, 2, 3, 3) - 17) / 4


def array(v, name):
    a = numpy_to_vtk(np.ascontiguousarray(v.reshape(-1, 3)), deep=1)
    a.SetName(name)
    return a


img = vtk.vtkImageData()
img.SetDimensions(3, 2, 2)
img.SetOrigin(1, 2, 3)
img.SetSpacing(0.5, 0.25, 2)
img.GetPointData().AddArray(array(values.astype(np.float32), "m"))
img.GetCellData().AddArray(array(values[:1, :1, :2].astype(np.float64), "c"))
unit = vtk.vtkStringArray()
unit.SetName("meshunit")
unit.InsertNextValue("nm")
img.GetFieldData().AddArray(unit)
grid = vtk.vtkRectilinearGrid()
grid.SetDimensions(3, 2, 2)
for axis, n in zip("XYZ", (3, 2, 2)):
    getattr(grid, f"Set{axis}Coordinates")(numpy_to_vtk(np.arange(n, dtype=np.float64) * 0.5,
                                                          deep=1))
grid.GetPointData().AddArray(array(values.astype(np.float32), "m"))

modes = {"ascii": (0, False, False), "binary": (1, False, False), "binary-zlib": (1, False, True),
         "raw": (2, False, False), "base64": (2, True, False), "raw-zlib": (2, False, True),
         "base64-zlib": (2, True, True)}
for (mode, (data_mode, encode, compress)), h64, big in itertools.product(
        modes.items(), [False, True], [False, True]):
    for data, writer, ext in [(img, vtk.vtkXMLImageDataWriter, "vti"),
                              (grid, vtk.vtkXMLRectilinearGridWriter, "vtr")]:
        w = writer()
        w.SetInputData(data)
        w.SetFileName(str(here / "vtkxml" / f"seed-{mode}-{'h64' if h64 else 'h32'}-"
                                            f"{'be' if big else 'le'}.{ext}"))
        w.SetDataMode(data_mode)
        w.SetEncodeAppendedData(encode)
        w.SetCompressorTypeToZLib() if compress else w.SetCompressorTypeToNone()
        w.SetBlockSize(64)
        w.SetHeaderTypeToUInt64() if h64 else w.SetHeaderTypeToUInt32()
        w.SetByteOrderToBigEndian() if big else w.SetByteOrderToLittleEndian()
        w.Write()

sp = vtk.vtkStructuredPoints()
sp.SetDimensions(3, 2, 2)
sp.SetSpacing(0.5, 1, 2)
s = numpy_to_vtk(np.arange(12, dtype=np.float64), deep=1)
s.SetName("s")
sp.GetPointData().SetScalars(s)
sp.GetPointData().SetVectors(array(values.astype(np.float32), "m"))
sp.GetCellData().AddArray(array(values[:1, :1, :2].astype(np.float64), "c"))
for binary in [False, True]:
    w = vtk.vtkStructuredPointsWriter()
    w.SetInputData(sp)
    w.SetFileName(str(here / "legacy" / f"seed-{'binary' if binary else 'ascii'}.vtk"))
    w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
    w.Write()

for dtype, order in itertools.product(["<f4", ">f4", "<f8", ">f8"], ["C", "F"]):
    np.save(here / "numpy" / f"seed-{dtype[1:]}{'be' if dtype[0] == '>' else 'le'}-{order}.npy",
            np.asarray(values.astype(dtype), order=order))
np.save(here / "numpy" / "seed-czyx.npy", np.moveaxis(values, 3, 0).astype("<f4"))
np.save(here / "numpy" / "seed-layer.npy", values[0].astype("<f4"))
with open(here / "numpy" / "seed-v2.npy", "wb") as out:
    np.lib.format.write_array(out, values.astype("<f4"), version=(2, 0))
np.savez(here / "numpy" / "seed-stored.npz", s=np.zeros(4), m=values.astype("<f4"))
np.savez_compressed(here / "numpy" / "seed-deflated.npz", m=values.astype(">f8"))

import h5py  # noqa: E402

with h5py.File(here / "hdf5" / "seed-plain.h5", "w") as h:
    d = h.create_dataset("m", data=values.astype("<f4"))
    d.attrs["step"] = [1e-9, 1e-9, 2e-9]
    d.attrs["meshunit"] = "m"
with h5py.File(here / "hdf5" / "seed-gzip.h5", "w") as h:
    h.create_group("g").create_dataset("m", data=np.moveaxis(values, 3, 0).astype(">f8"),
                                       compression="gzip", chunks=True)
with h5py.File(here / "hdf5" / "seed-run.h5", "w") as h:
    h.create_dataset("run", data=np.stack([values, -values]).astype("<f4"))
