"""tamrin.read of NumPy files written by numpy.save, numpy.savez and
numpy.savez_compressed in every dtype, axis order and memory order, with and
without the .json sidecar; the refusals of arrays that cannot be fields."""

import itertools
import json
import zipfile

import numpy as np
import pytest

import tamrin

from conftest import assert_refused

NX, NY, NZ = 5, 4, 3


def field(dtype, seed=1):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((NZ, NY, NX, 3)) * 1e3).astype(dtype)


def arranged(values, axes):
    """values (z, y, x, c) with its axes in the order axes names."""
    return np.transpose(values, ["zyxc".index(a) for a in axes])


DTYPES = ["<f4", ">f4", "<f8", ">f8"]
CASES = list(itertools.product(DTYPES, ["C", "F"], ["zyxc", "czyx"]))


@pytest.mark.parametrize("dtype,order,axes", CASES,
                         ids=["-".join(c) for c in CASES])
def test_npy_dtype_order_and_guessed_axes(tmp_path, dtype, order, axes):
    values = field(dtype)
    a = np.asarray(arranged(values, axes), order=order)
    np.save(tmp_path / "f.npy", a)
    f = tamrin.read(tmp_path / "f.npy")
    assert f.shape == (NZ, NY, NX)
    assert f.values.tobytes() == values.astype(np.float32).tobytes()
    # No sidecar: node units.
    assert f.base is None and f.step is None


@pytest.mark.parametrize("axes", ["zyxc", "czyx", "xyzc", "cxyz"])
def test_npy_axes_the_user_gives(tmp_path, axes):
    values = field("<f4", 2)
    np.save(tmp_path / "f.npy", arranged(values, axes))
    f = tamrin.read(tmp_path / "f.npy", axes=axes)
    assert f.values.tobytes() == values.tobytes()


def test_npy_versions_and_a_layer(tmp_path):
    values = field("<f8", 3)
    for version in [(1, 0), (2, 0), (3, 0)]:
        p = tmp_path / f"v{version[0]}.npy"
        with open(p, "wb") as out:
            np.lib.format.write_array(out, values, version=version)
        assert tamrin.read(p).values.tobytes() == values.astype(np.float32).tobytes()
    np.save(tmp_path / "layer.npy", values[0])  # (ny, nx, 3)
    f = tamrin.read(tmp_path / "layer.npy")
    assert f.shape == (1, NY, NX) and f.values.tobytes() == values[:1].astype("f4").tobytes()


def test_an_array_of_no_nodes_is_an_empty_field(tmp_path):
    # Its grid has no node block to read into (a fuzzed file found this).
    np.save(tmp_path / "e.npy", np.zeros((0, NY, NX, 3), "<f4"))
    f = tamrin.read(tmp_path / "e.npy")
    assert f.values.size == 0


def test_sidecar_gives_geometry_and_units(tmp_path):
    np.save(tmp_path / "f.npy", field("<f4"))
    (tmp_path / "f.json").write_text(json.dumps(
        {"step": [1e-9, 2e-9, 5e-9], "base": [0, 1e-9, -3e-9], "meshunit": "m",
         "valueunit": "A/m"}))
    f = tamrin.read(tmp_path / "f.npy")
    assert f.step == (1e-9, 2e-9, 5e-9) and f.base == (0, 1e-9, -3e-9)
    assert (f.meshunit, f.valueunit) == ("m", "A/m")
    (tmp_path / "f.json").write_text('{"step": [1, 0, 1]}')
    with pytest.warns(tamrin.FileFormatWarning, match="ignored"):
        f = tamrin.read(tmp_path / "f.npy")
    assert f.step is None


@pytest.mark.parametrize("save", [np.savez, np.savez_compressed], ids=["stored", "deflated"])
def test_npz_first_field_member_or_the_named_one(tmp_path, save):
    a, b = field("<f4", 4), field(">f8", 5)
    save(tmp_path / "f.npz", scalar=np.zeros((3, 4)), a=a, b=np.asarray(arranged(b, "czyx"),
                                                                         order="F"))
    assert tamrin.read(tmp_path / "f.npz").values.tobytes() == a.tobytes()
    assert tamrin.read(tmp_path / "f.npz", array="b").values.tobytes() == b.astype("f4").tobytes()
    with pytest.raises(tamrin.FileFormatError, match="no member named c"):
        tamrin.read(tmp_path / "f.npz", array="c")
    with pytest.raises(tamrin.FileFormatError, match="not a field"):
        tamrin.read(tmp_path / "f.npz", array="scalar")


def test_npz_large_member_deflated(tmp_path):
    # Deflated members of several blocks, with zip64 headers as numpy writes them.
    values = np.zeros((4, 200, 300, 3), "<f4")
    values[..., 0] = np.arange(300)
    np.savez_compressed(tmp_path / "big.npz", values)
    assert tamrin.read(tmp_path / "big.npz").values.tobytes() == values.tobytes()


def test_bad_numpy_files_are_one_line_refusals(tmp_path):
    good = tmp_path / "g.npy"
    np.save(good, field("<f4"))
    data = good.read_bytes()
    np.save(tmp_path / "i.npy", np.zeros((NZ, NY, NX, 3), "<i4"))
    np.save(tmp_path / "two.npy", np.zeros((4, NY, NX, 2), "<f4"))
    np.save(tmp_path / "five.npy", np.zeros((2, NZ, NY, NX, 3), "<f4"))
    cases = {
        "short": (data[:-4], "needs 720 bytes of data, the file holds 716"),
        "int": ((tmp_path / "i.npy").read_bytes(), "data type <i4 is not read"),
        "two": ((tmp_path / "two.npy").read_bytes(), "no axis of 3 components"),
        "five": ((tmp_path / "five.npy").read_bytes(), "of 5 axes is not a field"),
        "header": (data[:8] + b"\xff\xff" + data[10:], "header is longer than the file"),
        # A shape of 7.2 GB in a file of 720 bytes of data: refused unread.
        "huge": (data.replace(b"(3, 4, 5, 3), }       ", b"(3, 4000, 50000, 3), }"),
                 "needs 7200000000 bytes of data, the file holds 720"),
        "version": (data[:6] + b"\x07" + data[7:], "version 7.0 is not known"),
    }
    assert_refused(tmp_path, "npy", cases)
    np.save(tmp_path / "z2.npy", np.zeros((2, NY, NX, 3), "<f4"))
    with pytest.raises(tamrin.FileFormatError, match="axis 0 of the components has 2 entries"):
        tamrin.read(tmp_path / "z2.npy", axes="czyx")
    with pytest.raises(ValueError, match="axes must be"):
        tamrin.read(good, axes="zyx")


def test_bad_archives(tmp_path):
    np.savez_compressed(tmp_path / "z.npz", a=field("<f4"))
    data = (tmp_path / "z.npz").read_bytes()
    with zipfile.ZipFile(tmp_path / "z.npz") as z:
        info = z.infolist()[0]
    body = info.header_offset + 30 + len(info.filename) + len(info.extra)
    cases = {
        "cut": (data[:len(data) // 2], "no end of the zip directory"),
        "corrupt": (data[:body + 20] + bytes(40) + data[body + 60:], "member a.npy"),
    }
    for name, (blob, why) in cases.items():
        p = tmp_path / f"bad-{name}.npz"
        p.write_bytes(blob)
        with pytest.raises(tamrin.FileFormatError, match=why):
            tamrin.read(p)


def test_own_npy_output_and_its_sidecar_read_back(tmp_path):
    values = field("<f4", 8)
    src = tmp_path / "src.kvx"
    tamrin.write_kvx(src, values, step=(1e-9, 2e-9, 3e-9), base=(1e-9, 0, 0), meshunit="m",
                     valueunit="A/m")
    tamrin.convert(src, tmp_path / "out.npy")
    side = json.loads((tmp_path / "out.json").read_text())
    assert side == {"step": [1e-9, 2e-9, 3e-9], "base": [1e-9, 0, 0], "meshunit": "m",
                    "valueunit": "A/m"}
    f = tamrin.read(tmp_path / "out.npy")
    assert f.values.tobytes() == tamrin.read(src).values.tobytes()
    assert f.step == (1e-9, 2e-9, 3e-9) and f.base == (1e-9, 0, 0)
    assert (f.meshunit, f.valueunit) == ("m", "A/m")
