"""The file's own numbers through every path that hands values on: a
table of KVX files written by hand with a true ValueRangeMaxMag (the
largest magnitude, as other writers put it) and a valuemultiplier, read by
tamrin.read, written again by tamrin.write_kvx, and converted to kvx, vti
and npy by tamrin.convert and by tolvane's batch mode, each output read
back by NumPy, VTK or this module; and the metadata that goes with them."""

import subprocess
import warnings

import numpy as np
import pytest
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import tamrin
from conftest import kvx_text, tool

# Values (as doubles: the file's numbers are their shortest texts), the
# header's ValueRangeMaxMag and valuemultiplier.  The reader divides the
# stored values by a ValueRangeMaxMag above 1.49012e-8 (for drawing); the
# numbers handed on are the file's in every case.
CASES = [
    ("magnetisation", [[8e5, 0, 0], [0, -4e5, 1e-3], [3e5, 4e5, 5.5e-7]], "8e5", "1"),
    ("third", [[0.1, 1e-7, 3.0000001], [-2.5e5, 7, 1 / 3]], "3", "1"),
    ("multiplier", [[1.5, -2.25, 0], [0.7, 0.1, 1e-30]], "1", "1000"),
    ("both", [[123456.789, -0.001, 2.5e-12], [1, 2, 3]], "123456.8", "4pi"),
    ("tiny range", [[1e-9, 2e-9, -3e-9], [0, 0, 1e-10]], "1e-9", "2.5"),
    ("no range", [[5, 6, 7], [8, 9, 10]], "0", "-1"),
    ("odd scale", [[16777217, 1.0000001, 3.4e38], [-1e-38, 1e-45, 0.3]], "0.7", "1e-3"),
]


def field_text(name, rows, maxmag, multiplier):
    values = np.array(rows, dtype=np.float64).reshape(1, 1, len(rows), 3)
    text = kvx_text(values, title=f"run {name}", desc=("first ", "second"), maxmag=maxmag,
                    base=(1e-9, -2e-9, 0), step=(5e-9, 4e-9, 3e-9), meshunit="m",
                    multiplier=multiplier)
    # What a plain single-precision read of the numbers gives.
    return text, values.astype(np.float32)


def same(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def multiplier_of(text):
    """The valuemultiplier a header written with it carries, as read."""
    try:
        return float(text)
    except ValueError:
        return 4.0  # "4pi" reads as its leading number


def read_vti(path):
    r = vtk.vtkXMLImageDataReader()
    r.SetFileName(str(path))
    r.Update()
    return r.GetOutput()


def check_vti(path, want, multiplier, title):
    img = read_vti(path)
    arr = img.GetPointData().GetArray("A/m")
    assert arr is not None and arr.GetNumberOfComponents() == 3
    assert same(vtk_to_numpy(arr).reshape(want.shape), want)
    assert img.GetOrigin() == pytest.approx((1e-9, -2e-9, 0))
    assert img.GetSpacing() == pytest.approx((5e-9, 4e-9, 3e-9))
    fd = img.GetFieldData()
    assert fd.GetArray("valuemultiplier").GetValue(0) == multiplier
    texts = {n: fd.GetAbstractArray(n).GetValue(0)
             for n in ("title", "desc", "meshunit", "valueunit")}
    assert texts == {"title": title, "desc": "firstsecond", "meshunit": "m",
                     "valueunit": "A/m"}


def header_line(path, key):
    """The value text of the first header line of path with that key."""
    for line in path.read_text().split("# End: Header")[0].splitlines():
        if line.lower().startswith(f"# {key.lower()}:"):
            return line.split(":", 1)[1].strip()
    return None


def check_kvx(path, want, maxmag, multiplier, title):
    f = tamrin.read(path)
    assert same(f.values, want)
    assert f.valuemultiplier == multiplier
    # The header's range is the input's, so that the values drawn are too.
    assert float(header_line(path, "ValueRangeMaxMag")) == float(maxmag)
    assert (f.title, f.desc, f.meshunit, f.valueunit) == (title, "firstsecond", "m", "A/m")
    assert f.base == pytest.approx((1e-9, -2e-9, 0))
    assert f.step == pytest.approx((5e-9, 4e-9, 3e-9))


@pytest.mark.parametrize("name, rows, maxmag, multiplier", CASES, ids=[c[0] for c in CASES])
def test_every_path_gives_the_files_numbers(tmp_path, name, rows, maxmag, multiplier):
    text, want = field_text(name, rows, maxmag, multiplier)
    src = tmp_path / "src.kvx"
    src.write_text(text)
    m = multiplier_of(multiplier)

    f = tamrin.read(src)
    assert same(f.values, want)
    assert f.valuemultiplier == m
    assert (f.title, f.desc, f.valueunit) == (f"run {name}", "firstsecond", "A/m")

    # Written again, from the Field: the same numbers read back, and the
    # header's multiplier and range carried.
    tamrin.write_kvx(tmp_path / "again.kvx", f)
    again = tamrin.read(tmp_path / "again.kvx")
    assert same(again.values, want)
    assert again.valuemultiplier == m
    assert (again.title, again.desc) == (f.title, f.desc)
    check_kvx(tmp_path / "again.kvx", want, maxmag, m, f"run {name}")

    # Converted through the library and through tolvane's batch mode.
    exe = tool("TOLVANE")
    for fmt in ("kvx", "vti", "npy"):
        (tmp_path / fmt).mkdir()
        tamrin.convert(src, tmp_path / fmt / f"lib.{fmt}")
        subprocess.run([exe, "-q", "-f", fmt, "-o", str(tmp_path / fmt), str(src)], check=True,
                       capture_output=True)
        for out in (tmp_path / fmt / f"lib.{fmt}", tmp_path / fmt / f"src.{fmt}"):
            if fmt == "npy":
                assert same(np.load(out), want)
            elif fmt == "vti":
                check_vti(out, want, m, f"run {name}")
            else:
                check_kvx(out, want, maxmag, m, f"run {name}")


def test_float64_arrays_are_rounded_once_and_warned_about_only_when_too_large(tmp_path):
    wide = np.array([[[[0.1, 1 / 3, -1e-40], [2.0**-149, 1e300 * 0, np.pi]]]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tamrin.write_kvx(tmp_path / "w.kvx", wide)
    assert same(tamrin.read(tmp_path / "w.kvx").values, wide.astype(np.float32))
    # Values beyond float32's range become infinite, with one warning; the
    # largest that still rounds to float32's largest stays finite.
    big = np.array([[[[3.4028235e38, 3.5e38, -1e39]]]])
    with pytest.warns(RuntimeWarning, match="2 of the float64 values"):
        tamrin.write_kvx(tmp_path / "big.kvx", big)
    got = tamrin.read(tmp_path / "big.kvx").values
    assert got[0, 0, 0].tolist() == [np.finfo(np.float32).max, np.inf, -np.inf]
    # Float64 in the other byte order and strided are taken the same way.
    other = np.ascontiguousarray(wide, dtype=">f8")[..., ::-1]
    tamrin.write_kvx(tmp_path / "o.kvx", other)
    assert same(tamrin.read(tmp_path / "o.kvx").values, other.astype(np.float32))


def test_positions_in_the_mesh_unit(write):
    values = np.zeros((2, 3, 4, 3), np.float32)
    f = tamrin.read(write("p.kvx", kvx_text(values, base=(10, -5, 0.5), step=(5, 4, -2),
                                             meshunit="nm")))
    np.testing.assert_array_equal(f.x, [10, 15, 20, 25])
    np.testing.assert_array_equal(f.y, [-5, -1, 3])
    np.testing.assert_array_equal(f.z, [0.5, -1.5])
    assert f.x.dtype == np.float64
    assert f.extent == (7.5, 27.5, -7.0, 5.0, 1.5, -2.5)
    assert (f.base, f.step) == ((10, -5, 0.5), (5, 4, -2))


def test_positions_of_a_field_without_base_and_step_are_node_units(tmp_path, make_vio):
    f = tamrin.read(make_vio(tmp_path / "v.vio", 4, 3))
    assert f.base is None and f.step is None and f.valuemultiplier is None
    np.testing.assert_array_equal(f.x, [0, 1, 2, 3])
    np.testing.assert_array_equal(f.y, [0, 1, 2])
    np.testing.assert_array_equal(f.z, [0])
    assert f.extent == (-0.5, 3.5, -0.5, 2.5, -0.5, 0.5)


def test_vti_field_data_texts_are_utf8(write, tmp_path):
    text = kvx_text(np.ones((1, 1, 2, 3)), title="TITLE").encode()
    src = write("latin.kvx", text.replace(b"TITLE", b"caf\xe9 \xc2\xb5T"))
    tamrin.convert(src, tmp_path / "latin.vti")
    title = read_vti(tmp_path / "latin.vti").GetFieldData().GetAbstractArray("title").GetValue(0)
    assert title == "caf\ufffd \u00b5T"
