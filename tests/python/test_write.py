"""tamrin.write_kvx, tamrin.convert and tamrin.render: the library's writers
from Python, the same bytes as tolvane, round trips, argument checks, and
outputs that appear whole or not at all."""

import os
import warnings

import numpy as np
import pytest

import tamrin
from conftest import kvx_text, ramp, vio_bytes


@pytest.fixture
def vortex(tmp_path, make_vio):
    """A VIO file of a 30 x 20 vortex."""
    return make_vio(tmp_path / "vortex.vio", 30, 20, pattern="vortex")


def test_write_kvx_of_vio_values_writes_tolvanes_bytes(tmp_path, vortex, tolvane, capfd):
    expected = tolvane("vortex.vio", cwd=tmp_path)
    f = tamrin.read(vortex)
    tolvanes = "Kvx file created from vio file by tolvane"
    tamrin.write_kvx(tmp_path / "out.kvx", f.values, title="vortex.kvx", desc=tolvanes)
    assert (tmp_path / "out.kvx").read_bytes() == expected
    # Values that are not a Field's own memory are copied, same bytes; an
    # array's own description is neutral, a VIO Field's the converter's.
    tamrin.write_kvx(tmp_path / "copy.kvx", f.values.copy()[0], title="vortex.kvx", desc=tolvanes)
    assert (tmp_path / "copy.kvx").read_bytes() == expected
    tamrin.write_kvx(tmp_path / "field.kvx", f, title="vortex.kvx")
    assert (tmp_path / "field.kvx").read_bytes() == expected
    tamrin.write_kvx(tmp_path / "plain.kvx", f.values, title="vortex.kvx")
    neutral = "Vector field written by the tamrin Python module"
    assert tamrin.read(tmp_path / "plain.kvx").desc == neutral
    assert (tmp_path / "plain.kvx").read_bytes() == expected.replace(
        b"Kvx file created from vio file by tolvane", neutral.encode())
    assert capfd.readouterr() == ("", "")


def test_round_trips_are_bit_identical(tmp_path, vortex, tolvane):
    # The values of a KVX file are what its 8 significant digits carry;
    # writing them and reading them back gives the same bits.
    (tmp_path / "t.kvx").write_bytes(tolvane("vortex.vio", cwd=tmp_path))
    first = tamrin.read(tmp_path / "t.kvx").values
    tamrin.write_kvx(tmp_path / "again.kvx", first)
    assert tamrin.read(tmp_path / "again.kvx").values.tobytes() == first.tobytes()
    # A 3-D field, strided values, negative zeros and extremes.
    values = np.zeros((3, 4, 5, 3), dtype=np.float32)
    values[..., 0] = np.arange(60).reshape(3, 4, 5) / 8
    values[0, 0, 0] = (-0.0, 3.4028235e38, 1.17549435e-38)
    values[1, 2, 3] = (-1.5e-45, 123456.78, -9.8765432e-12)
    tamrin.write_kvx(tmp_path / "three.kvx", values[:, :, ::-1][:, :, ::-1])
    back = tamrin.read(tmp_path / "three.kvx")
    assert back.shape == (3, 4, 5)
    assert back.values.tobytes() == values.tobytes()


def test_a_field_is_written_with_its_files_texts_and_lattice(tmp_path, write):
    text = kvx_text(np.ones((1, 2, 2, 3), np.float32), title="run 7", desc=("d1",),
                    base=(1e-9, 0, 0), step=(5e-9, 5e-9, 1e-8), meshunit="m", valueunit="A/m")
    f = tamrin.read(write("in.kvx", text))
    tamrin.write_kvx(tmp_path / "out.kvx", f)
    g = tamrin.read(tmp_path / "out.kvx")
    assert (g.title, g.desc, g.meshunit, g.valueunit) == ("run 7", "d1", "m", "A/m")
    assert (g.base, g.step) == (f.base, f.step)
    tamrin.write_kvx(tmp_path / "told.kvx", f, title="other", step=(1, 2, 3))
    g = tamrin.read(tmp_path / "told.kvx")
    assert (g.title, g.step, g.meshunit) == ("other", (1.0, 2.0, 3.0), "m")


BAD_ARGUMENTS = [
    # keyword arguments, exception, words of the message
    (dict(values=np.zeros((1, 2, 2, 3), np.int32)), TypeError, "float32"),
    (dict(values=np.zeros((1, 2, 2, 3), np.float16)), TypeError, "float64"),
    (dict(values=[[[0.0, 0.0, 0.0]]]), TypeError, "numpy.ndarray"),
    (dict(values=np.zeros((1, 2, 2, 3), ">f4")), TypeError, "float32"),
    (dict(values=np.zeros((2, 3), np.float32)), ValueError, "shape"),
    (dict(values=np.zeros((1, 2, 2, 2), np.float32)), ValueError, "shape"),
    (dict(values=np.zeros((1, 0, 2, 3), np.float32)), ValueError, "at least one node"),
    (dict(values=np.zeros((0, 2, 2, 3), np.float32)), ValueError, "at least one node"),
    (dict(step=(1, 0, 1)), ValueError, "step"),
    (dict(step=(1, 1)), ValueError, "step"),
    (dict(base=(0, float("nan"), 0)), ValueError, "base"),
    (dict(base="xyz"), TypeError, "base"),
    (dict(title=7), TypeError, "title"),
]


@pytest.mark.parametrize("kwargs,error,words", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_anything_is_written(tmp_path, kwargs, error, words):
    args = dict(values=np.zeros((1, 2, 2, 3), np.float32))
    args.update(kwargs)
    with pytest.raises(error, match=words):
        tamrin.write_kvx(tmp_path / "out.kvx", **args)
    assert os.listdir(tmp_path) == []


def test_a_failed_write_leaves_no_file_and_an_older_one_as_it_was(tmp_path):
    values = np.zeros((1, 1, 1, 3), np.float32)
    with pytest.raises(OSError, match="Unable to create"):
        tamrin.write_kvx(tmp_path / "missing" / "out.kvx", values)
    old = tmp_path / "old.kvx"
    old.write_text("old")
    bad = np.zeros((1, 1, 1, 2), np.float32)
    with pytest.raises(ValueError):
        tamrin.write_kvx(old, bad)
    assert old.read_text() == "old" and os.listdir(tmp_path) == ["old.kvx"]


def test_convert_writes_what_tolvane_writes(tmp_path, vortex, tolvane, capfd):
    tamrin.convert(vortex, tmp_path / "vortex.kvx")
    assert (tmp_path / "vortex.kvx").read_bytes() == tolvane(vortex)
    tamrin.convert(vortex, tmp_path / "v.npy")
    np.testing.assert_array_equal(np.load(tmp_path / "v.npy"), tamrin.read(vortex).values)
    tamrin.convert(vortex, tmp_path / "v.data", format="vti")
    assert (tmp_path / "v.data").read_bytes().startswith(b"<?xml")
    assert capfd.readouterr() == ("", "")


def test_convert_of_a_layer_and_its_failures(tmp_path, write):
    d = ramp(3, 4, 2)
    src = write("three.vio", vio_bytes(d))
    tamrin.convert(src, tmp_path / "k1.npy", layer=1)
    np.testing.assert_array_equal(np.load(tmp_path / "k1.npy"), tamrin.read(src).values[1:2])
    # Layer 0 is a layer, not "no layer given".
    tamrin.convert(src, tmp_path / "k0.npy", layer=0)
    np.testing.assert_array_equal(np.load(tmp_path / "k0.npy"), tamrin.read(src).values[0:1])
    cases = [
        (dict(src=src, dst=tmp_path / "k.npy", layer=3), ValueError, "No z layer 3"),
        (dict(src=src, dst=tmp_path / "k.npy", layer=-1), ValueError, "layer"),
        (dict(src=src, dst=tmp_path / "k.npy", layer="1"), TypeError, "layer"),
        (dict(src=src, dst=tmp_path / "k.png"), ValueError, "kvx, vti, npy"),
        (dict(src=src, dst=tmp_path / "k.npy", format="tiff"), ValueError, "kvx, vti, npy"),
        (dict(src=tmp_path / "none.vio", dst=tmp_path / "k.npy"), FileNotFoundError, "none"),
        (dict(src=write("cut.vio", vio_bytes(d)[:-10]), dst=tmp_path / "k.npy"),
         tamrin.FileFormatError, "Premature End-Of-File on input"),
        (dict(src=src, dst=tmp_path / "no" / "k.npy"), OSError, "Unable to create"),
    ]
    for kwargs, error, words in cases:
        with pytest.raises(error, match=words):
            tamrin.convert(**kwargs)
    assert sorted(os.listdir(tmp_path)) == ["cut.vio", "k0.json", "k0.npy", "k1.json", "k1.npy",
                                            "three.vio"]


def test_a_layer_of_a_3d_field_is_written_as_a_field_of_one_layer(tmp_path, write):
    f = tamrin.read(write("three.vio", vio_bytes(ramp(3, 4, 2))))
    tamrin.write_kvx(tmp_path / "middle.kvx", f.values[1])
    back = tamrin.read(tmp_path / "middle.kvx")
    assert back.shape == (1,) + f.shape[1:]
    np.testing.assert_array_equal(back.values[0], f.values[1])


def test_a_destination_named_dash_is_a_file_never_the_terminal(tmp_path, vortex, capfd,
                                                               monkeypatch):
    monkeypatch.chdir(tmp_path)
    tamrin.convert(vortex, "-", format="npy")
    assert np.load(tmp_path / "-").shape == tamrin.read(vortex).values.shape
    tamrin.write_kvx("-", tamrin.read(vortex))
    assert tamrin.read(tmp_path / "-").shape == tamrin.read(vortex).shape
    assert capfd.readouterr() == ("", "")


@pytest.mark.skipif(not hasattr(tamrin, "render"), reason="built without the picture renderer")
def test_render_draws_pictures_without_a_window(tmp_path, vortex, capfd):
    f = tamrin.read(vortex)
    tamrin.render(f, tmp_path / "a.png", size=(320, 240), legend=True)
    assert (tmp_path / "a.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    tamrin.render(vortex, tmp_path / "a.svg", rotation=90, colour="angle", subsample=2)
    assert b"<svg" in (tmp_path / "a.svg").read_bytes()
    tamrin.render(vortex, tmp_path / "a.pdf")
    assert (tmp_path / "a.pdf").read_bytes().startswith(b"%PDF")
    bad = [
        (dict(dst=tmp_path / "a.gif"), ValueError, "png"),
        (dict(dst=tmp_path / "b.png", size=(0, 10)), ValueError, "1 to 16384"),
        (dict(dst=tmp_path / "b.png", size="big"), TypeError, "size"),
        (dict(dst=tmp_path / "b.png", rotation=45), ValueError, "0, 90, 180 or 270"),
        (dict(dst=tmp_path / "b.png", colour="red"), ValueError, "outofplane"),
        (dict(dst=tmp_path / "b.png", subsample=-1), ValueError, "subsample"),
        (dict(dst=tmp_path / "b.png", layer=1), ValueError, "No z layer 1"),
    ]
    for kwargs, error, words in bad:
        with pytest.raises(error, match=words):
            tamrin.render(f, **kwargs)
    with pytest.raises(FileNotFoundError):
        tamrin.render(tmp_path / "none.vio", tmp_path / "b.png")
    assert not (tmp_path / "b.png").exists()
    assert capfd.readouterr() == ("", "")


def test_vti_npy_and_vio_writers_are_read_back_by_their_consumers(tmp_path, write):
    # A 3-D field with a lattice, written by each writer and read by what
    # reads that format elsewhere: VTK's XML reader, numpy.load, the
    # library's own VIO reader.
    values = np.asarray(ramp(3, 5, 4), dtype=np.float32).transpose(0, 2, 1, 3).copy()
    values[0, 0, 0] = (-0.0, 3.4028235e38, -1.5e-45)
    lattice = dict(base=(1e-9, -2e-9, 0.5e-9), step=(5e-9, 2.5e-9, 1e-9), meshunit="m",
                   valueunit="A/m", title="made in Python")
    tamrin.write_npy(tmp_path / "f.npy", values, **lattice)
    assert np.load(tmp_path / "f.npy").tobytes() == values.tobytes()
    tamrin.write_vio(tmp_path / "f.vio", values, **lattice)
    back = tamrin.read(tmp_path / "f.vio")
    assert back.shape == (3, 4, 5)
    assert back.values.tobytes() == values.tobytes()
    data = (tmp_path / "f.vio").read_bytes()
    assert data[72:72 + len(b"made in Python") + 1] == b"made in Python\0"
    # A title longer than the header's text field is cut, never spilled.
    tamrin.write_vio(tmp_path / "long.vio", values, title="x" * 2000)
    assert (tmp_path / "long.vio").stat().st_size == 520 + values.size * 8
    assert tamrin.read(tmp_path / "long.vio").values.tobytes() == values.tobytes()
    # A Field's own file is written from its grid, as write_kvx does.
    tamrin.write_vio(tmp_path / "again.vio", back)
    assert (tmp_path / "again.vio").read_bytes()[520:] == data[520:]

    vtk = pytest.importorskip("vtkmodules.vtkIOXML")
    from vtkmodules.util.numpy_support import vtk_to_numpy
    tamrin.write_vti(tmp_path / "f.vti", values, **lattice)
    reader = vtk.vtkXMLImageDataReader()
    reader.SetFileName(str(tmp_path / "f.vti"))
    reader.Update()
    image = reader.GetOutput()
    assert image.GetDimensions() == (5, 4, 3)
    assert np.allclose(image.GetOrigin(), lattice["base"])
    assert np.allclose(image.GetSpacing(), lattice["step"])
    array = vtk_to_numpy(image.GetPointData().GetArray(0))
    assert array.tobytes() == values.reshape(-1, 3).tobytes()


@pytest.mark.parametrize("writer", ["write_vti", "write_npy", "write_vio"])
def test_every_writer_refuses_bad_values_and_leaves_no_file(tmp_path, writer):
    write_file = getattr(tamrin, writer)
    with pytest.raises(TypeError, match="float32"):
        write_file(tmp_path / "a", np.zeros((2, 2, 3), np.int32))
    with pytest.raises(ValueError, match="shape"):
        write_file(tmp_path / "a", np.zeros((2, 2, 2), np.float32))
    with pytest.raises(OSError, match="No such file or directory"):
        write_file(tmp_path / "none" / "a", np.zeros((2, 2, 3), np.float32))
    assert os.listdir(tmp_path) == []
