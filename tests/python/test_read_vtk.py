"""tamrin.read of VTK XML image data (.vti) and rectilinear grids (.vtr)
written by VTK's own writers in each of their modes, compared node for node
with the arrays written; the refusals of files that cannot be fields."""

import itertools
import zlib

import numpy as np
import pytest

import tamrin

vtk = pytest.importorskip("vtk")
from vtk.util.numpy_support import numpy_to_vtk  # noqa: E402

from conftest import assert_refused  # noqa: E402

NX, NY, NZ = 5, 4, 3
ORIGIN = (1.5, -2.0, 0.25)
SPACING = (0.5, 0.25, 2.0)


def field(shape, dtype, seed):
    """Values (nz, ny, nx, 3) with distinct, not round, entries."""
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(shape + (3,)) * 1e3).astype(dtype)


def vtk_array(values, name):
    a = numpy_to_vtk(values.reshape(-1, 3).copy(), deep=1)
    a.SetName(name)
    return a


def image(values, cell, extra=True):
    """An image of NX x NY x NZ points holding values as point or cell data,
    after a scalar array and a 2-component array that are not fields."""
    img = vtk.vtkImageData()
    img.SetDimensions(NX, NY, NZ)
    img.SetOrigin(*ORIGIN)
    img.SetSpacing(*SPACING)
    data = img.GetCellData() if cell else img.GetPointData()
    n = values.shape[0] * values.shape[1] * values.shape[2]
    if extra:
        s = numpy_to_vtk(np.arange(n, dtype=np.float32), deep=1)
        s.SetName("scalar")
        data.AddArray(s)
    data.AddArray(vtk_array(values, "m"))
    return img


def rectilinear(values, cell, coords=None):
    grid = vtk.vtkRectilinearGrid()
    grid.SetDimensions(NX, NY, NZ)
    if coords is None:
        coords = [o + s * np.arange(n) for o, s, n in zip(ORIGIN, SPACING, (NX, NY, NZ))]
    grid.SetXCoordinates(numpy_to_vtk(np.asarray(coords[0], dtype=np.float64), deep=1))
    grid.SetYCoordinates(numpy_to_vtk(np.asarray(coords[1], dtype=np.float64), deep=1))
    grid.SetZCoordinates(numpy_to_vtk(np.asarray(coords[2], dtype=np.float64), deep=1))
    data = grid.GetCellData() if cell else grid.GetPointData()
    data.AddArray(vtk_array(values, "m"))
    return grid


MODES = {
    "ascii": dict(mode=0),
    "binary": dict(mode=1),
    "binary-zlib": dict(mode=1, zlib=True),
    "appended-raw": dict(mode=2),
    "appended-base64": dict(mode=2, encode=True),
    "appended-raw-zlib": dict(mode=2, zlib=True),
    "appended-base64-zlib": dict(mode=2, encode=True, zlib=True),
}


def write(writer, path, data, mode=0, zlib=False, encode=False, header64=False, big=False,
          block=None):
    w = writer()
    w.SetInputData(data)
    w.SetFileName(str(path))
    w.SetDataMode(mode)
    w.SetEncodeAppendedData(encode)
    if zlib:
        w.SetCompressorTypeToZLib()
        if block:
            w.SetBlockSize(block)
    else:
        w.SetCompressorTypeToNone()
    w.SetHeaderTypeToUInt64() if header64 else w.SetHeaderTypeToUInt32()
    w.SetByteOrderToBigEndian() if big else w.SetByteOrderToLittleEndian()
    assert w.Write() == 1
    return path


CASES = list(itertools.product(MODES, ["point", "cell"], ["f4", "f8"], [False, True],
                               [False, True]))


@pytest.mark.parametrize("mode,where,dtype,header64,big", CASES,
                         ids=["-".join([m, w, d, "h64" if h else "h32", "be" if b else "le"])
                              for m, w, d, h, b in CASES])
def test_vti_every_writer_mode(tmp_path, mode, where, dtype, header64, big):
    cell = where == "cell"
    shape = (NZ - 1, NY - 1, NX - 1) if cell else (NZ, NY, NX)
    values = field(shape, dtype, 7)
    path = write(vtk.vtkXMLImageDataWriter, tmp_path / "f.vti", image(values, cell),
                 header64=header64, big=big, **MODES[mode])
    f = tamrin.read(path)
    assert f.shape == shape
    assert f.values.tobytes() == values.astype(np.float32).tobytes()
    assert f.cell_data == cell
    half = 0.5 if cell else 0.0
    assert f.step == SPACING
    assert f.base == tuple(o + half * s for o, s in zip(ORIGIN, SPACING))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("where", ["point", "cell"])
def test_vtr_uniform_coordinates(tmp_path, mode, where):
    cell = where == "cell"
    shape = (NZ - 1, NY - 1, NX - 1) if cell else (NZ, NY, NX)
    values = field(shape, "f4", 3)
    path = write(vtk.vtkXMLRectilinearGridWriter, tmp_path / "f.vtr",
                 rectilinear(values, cell), **MODES[mode])
    f = tamrin.read(path)
    assert f.values.tobytes() == values.tobytes()
    assert f.cell_data == cell
    np.testing.assert_allclose(f.step, SPACING, rtol=1e-12)
    half = 0.5 if cell else 0.0
    np.testing.assert_allclose(f.base, [o + half * s for o, s in zip(ORIGIN, SPACING)],
                               rtol=1e-12)


def test_vtr_uneven_coordinates_are_refused(tmp_path):
    values = field((NZ, NY, NX), "f4", 3)
    x = [0, 1, 2, 3.5, 4]
    coords = [x, [0, 1, 2, 3], [0, 1, 2]]
    path = write(vtk.vtkXMLRectilinearGridWriter, tmp_path / "u.vtr",
                 rectilinear(values, False, coords))
    with pytest.raises(tamrin.FileFormatError, match="not evenly spaced"):
        tamrin.read(path)


def test_vtr_spacing_within_float_rounding_is_taken(tmp_path):
    # Coordinates written in single precision of an even spacing of 0.1.
    values = field((NZ, NY, NX), "f4", 4)
    coords = [np.float32(0.1) * np.arange(n, dtype=np.float32) for n in (NX, NY, NZ)]
    path = write(vtk.vtkXMLRectilinearGridWriter, tmp_path / "r.vtr",
                 rectilinear(values, False, [c.astype(np.float64) for c in coords]))
    f = tamrin.read(path)
    np.testing.assert_allclose(f.step, (0.1, 0.1, 0.1), rtol=1e-6)


def test_many_zlib_blocks_and_a_short_last_one(tmp_path):
    values = field((NZ, NY, NX), "f8", 9)
    path = write(vtk.vtkXMLImageDataWriter, tmp_path / "b.vti", image(values, False), mode=2,
                 zlib=True, block=100)
    assert np.array_equal(tamrin.read(path).values, values.astype(np.float32))


def test_named_array_and_its_refusals(tmp_path):
    img = image(field((NZ, NY, NX), "f4", 1), False)
    img.GetPointData().AddArray(vtk_array(field((NZ, NY, NX), "f4", 2), "second"))
    path = write(vtk.vtkXMLImageDataWriter, tmp_path / "n.vti", img, mode=2)
    assert np.array_equal(tamrin.read(path, array="second").values, field((NZ, NY, NX), "f4", 2))
    assert np.array_equal(tamrin.read(path).values, field((NZ, NY, NX), "f4", 1))
    with pytest.raises(tamrin.FileFormatError, match="no point or cell data array named nope"):
        tamrin.read(path, array="nope")
    with pytest.raises(tamrin.FileFormatError, match="array scalar has 1 components, not 3"):
        tamrin.read(path, array="scalar")


def test_mesh_unit_from_field_data(tmp_path):
    img = image(field((NZ, NY, NX), "f4", 1), False, extra=False)
    unit = vtk.vtkStringArray()
    unit.SetName("meshunit")
    unit.InsertNextValue("nm")
    img.GetFieldData().AddArray(unit)
    for mode in ("ascii", "binary", "appended-raw", "appended-base64"):
        path = write(vtk.vtkXMLImageDataWriter, tmp_path / f"{mode}.vti", img, **MODES[mode])
        assert tamrin.read(path).meshunit == "nm", mode


def test_two_dimensional_cell_data(tmp_path):
    img = vtk.vtkImageData()
    img.SetDimensions(4, 3, 1)
    values = field((1, 2, 3), "f4", 5)
    img.GetCellData().AddArray(vtk_array(values, "m"))
    path = write(vtk.vtkXMLImageDataWriter, tmp_path / "c.vti", img, mode=1)
    f = tamrin.read(path)
    assert f.shape == (1, 2, 3) and f.values.tobytes() == values.tobytes()
    assert f.base == (0.5, 0.5, 0.0)


def appended_raw(tmp_path, name="f.vti"):
    values = field((NZ, NY, NX), "f4", 1)
    return write(vtk.vtkXMLImageDataWriter, tmp_path / name, image(values, False, extra=False),
                 mode=2)


def test_bad_files_are_one_line_refusals(tmp_path):
    good = appended_raw(tmp_path).read_bytes()
    start = good.index(b"_", good.index(b"<AppendedData")) + 1
    size = NX * NY * NZ * 12
    cases = {
        # The byte count says more than the extent needs.
        "count": (good[:start] + (size + 12).to_bytes(4, "little") + good[start + 4:],
                  "the array holds"),
        # The file ends in the data.
        "short": (good[:start + 100], "end before"),
        "type": (good.replace(b'type="Float32" Name="m"', b'type="Int16"   Name="m"'),
                 "data type Int16"),
        "xml": (good.replace(b"<PointData", b"<PointData <", 1), "bad XML at line"),
        "turned": (good.replace(b'Direction="1 0 0', b'Direction="0 1 0'), "axes are turned"),
        "extent": (good.replace(b'Extent="0 4 0 3 0 2"', b'Extent="0 4 0 3 2 0"'), "bad Extent"),
        "offset": (good.replace(b'offset="0"', b'offset="9999999"'), "past the end"),
        "compressor": (good.replace(b'header_type="UInt32"',
                                    b'header_type="UInt32" compressor="vtkLZ4DataCompressor"'),
                       "vtkLZ4DataCompressor is not supported"),
    }
    assert_refused(tmp_path, "vti", cases)


def test_bad_compressed_blocks(tmp_path):
    values = field((NZ, NY, NX), "f4", 2)
    good = write(vtk.vtkXMLImageDataWriter, tmp_path / "z.vti", image(values, False, False),
                 mode=2, zlib=True).read_bytes()
    start = good.index(b"_", good.index(b"<AppendedData")) + 1
    head = np.frombuffer(good[start:start + 16], "<u4")
    blocks, block, last, packed = (int(v) for v in head)
    body = good[start + 16:start + 16 + packed]
    assert zlib.decompress(body)  # the block as the writer made it
    # An extent of 1.2 GB of values in one block of 8 packed bytes: refused
    # before the memory is taken.
    huge = 1000 * 1000 * 100 * 12
    big = good.replace(b'Extent="0 4 0 3 0 2"', b'Extent="0 999 0 999 0 99"')
    p = tmp_path / "z-ratio.vti"
    big_start = big.index(b"_", big.index(b"<AppendedData")) + 1
    p.write_bytes(big[:big_start] + np.array([1, huge, huge, 8], "<u4").tobytes() + body[:8] +
                  b"\n</AppendedData></VTKFile>\n")
    with pytest.raises(tamrin.FileFormatError, match="8 bytes cannot inflate to 1200000000"):
        tamrin.read(p)
    cases = {
        "corrupt": (head.tobytes() + body[:10] + bytes(len(body) - 10), "compressed block 0"),
        "blocks": (np.array([1 << 30, block, last, packed], "<u4").tobytes() + body,
                   "more than the file holds"),
        "total": (np.array([1, block + 4, last + 4, packed], "<u4").tobytes() + body,
                  "the extent needs"),
    }
    for name, (data, why) in cases.items():
        p = tmp_path / f"z-{name}.vti"
        p.write_bytes(good[:start] + data + b"\n</AppendedData></VTKFile>\n")
        with pytest.raises(tamrin.FileFormatError, match=why):
            tamrin.read(p)


def test_own_vti_output_reads_back(tmp_path):
    values = field((2, 3, 4), "f4", 11)
    src = tmp_path / "src.kvx"
    tamrin.write_kvx(src, values, step=(1e-9, 2e-9, 3e-9), base=(1e-9, 0, 0), meshunit="m")
    tamrin.convert(src, tmp_path / "out.vti")
    f = tamrin.read(tmp_path / "out.vti")
    assert f.values.tobytes() == tamrin.read(src).values.tobytes()
    assert f.step == (1e-9, 2e-9, 3e-9) and f.base == (1e-9, 0.0, 0.0)


# ---------------------------------------------------------------------------
# Legacy VTK structured points, from vtkStructuredPointsWriter.

def structured_points(values, cell, field_array=False, extra=True):
    sp = vtk.vtkStructuredPoints()
    sp.SetDimensions(NX, NY, NZ)
    sp.SetOrigin(*ORIGIN)
    sp.SetSpacing(*SPACING)
    data = sp.GetCellData() if cell else sp.GetPointData()
    n = values.shape[0] * values.shape[1] * values.shape[2]
    if extra:
        # Attributes before the field, which the reader skips by their size.
        s = numpy_to_vtk(np.arange(n, dtype=np.float64), deep=1)
        s.SetName("scalar")
        data.SetScalars(s)
        t = numpy_to_vtk(np.arange(2 * n, dtype=np.int32).reshape(n, 2), deep=1)
        t.SetName("pairs")
        data.AddArray(t)
    a = vtk_array(values, "m")
    if field_array:
        data.AddArray(a)
    else:
        data.SetVectors(a)
    return sp


def write_legacy(path, data, binary):
    w = vtk.vtkStructuredPointsWriter()
    w.SetInputData(data)
    w.SetFileName(str(path))
    w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
    assert w.Write() == 1
    return path


LEGACY = list(itertools.product(["ascii", "binary"], ["point", "cell"], ["f4", "f8"],
                                ["vectors", "field"]))


@pytest.mark.parametrize("kind,where,dtype,attr", LEGACY, ids=["-".join(c) for c in LEGACY])
def test_legacy_structured_points(tmp_path, kind, where, dtype, attr):
    cell = where == "cell"
    shape = (NZ - 1, NY - 1, NX - 1) if cell else (NZ, NY, NX)
    values = field(shape, dtype, 12)
    path = write_legacy(tmp_path / "f.vtk", structured_points(values, cell, attr == "field"),
                        kind == "binary")
    f = tamrin.read(path)
    assert f.shape == shape and f.cell_data == cell
    if kind == "binary":
        assert f.values.tobytes() == values.astype(np.float32).tobytes()
    else:
        # VTK writes ASCII values with a precision of its own (fewer digits
        # than round trip): the values are what VTK's own reader gives.
        r = vtk.vtkStructuredPointsReader()
        r.SetFileName(str(path))
        r.Update()
        data = r.GetOutput().GetCellData() if cell else r.GetOutput().GetPointData()
        from vtk.util.numpy_support import vtk_to_numpy
        want = vtk_to_numpy(data.GetArray("m")).astype(np.float32)
        assert f.values.tobytes() == want.tobytes()
    assert f.step == SPACING
    half = 0.5 if cell else 0.0
    assert f.base == tuple(o + half * s for o, s in zip(ORIGIN, SPACING))


def test_legacy_named_array_and_refusals(tmp_path):
    values = field((NZ, NY, NX), "f4", 13)
    path = write_legacy(tmp_path / "n.vtk", structured_points(values, False, True), True)
    assert tamrin.read(path, array="m").values.tobytes() == values.tobytes()
    with pytest.raises(tamrin.FileFormatError, match="array pairs has 2 components, not 3"):
        tamrin.read(path, array="pairs")
    good = path.read_bytes()
    cases = {
        "short": (good[:len(good) - 100], "the file ends within"),
        "count": (good.replace(b"POINT_DATA 60", b"POINT_DATA 61"), "does not count"),
        "grid": (good.replace(b"STRUCTURED_POINTS", b"POLYDATA"), "POLYDATA is not read"),
        "dims": (good.replace(b"DIMENSIONS 5 4 3", b"DIMENSIONS 5 4 -3"), "bad DIMENSIONS"),
        # A count far beyond the file: refused before anything is taken.
        "huge": (good.replace(b"DIMENSIONS 5 4 3", b"DIMENSIONS 5000 4000 30")
                 .replace(b"POINT_DATA 60", b"POINT_DATA 600000000"), "the file ends within"),
    }
    assert_refused(tmp_path, "vtk", cases)
