"""tamrin.read of HDF5 files written by h5py: the only 4-D dataset or the
one named, its attributes or its group's, a time step of a 5-D dataset,
compressed datasets, and the refusals."""

import numpy as np
import pytest

import tamrin

h5py = pytest.importorskip("h5py")

NX, NY, NZ = 5, 4, 3


def field(dtype, seed=1, shape=(NZ, NY, NX, 3)):
    return (np.random.default_rng(seed).standard_normal(shape) * 1e3).astype(dtype)


def hdf5_read(path):
    """None when this build reads no HDF5 files."""
    try:
        return tamrin.read(path)
    except tamrin.FileFormatError as e:
        if "built without libhdf5" in str(e):
            pytest.skip("built without libhdf5")
        raise


@pytest.mark.parametrize("dtype", ["<f4", ">f4", "<f8", ">f8"])
@pytest.mark.parametrize("axes", ["zyxc", "czyx"])
@pytest.mark.parametrize("compression", [None, "gzip"])
def test_only_4d_dataset(tmp_path, dtype, axes, compression):
    values = field(dtype)
    stored = values if axes == "zyxc" else np.moveaxis(values, 3, 0)
    with h5py.File(tmp_path / "f.h5", "w") as h:
        h.create_dataset("scalar", data=np.zeros((3, 4)))
        g = h.create_group("fields")
        d = g.create_dataset("m", data=stored, compression=compression,
                             chunks=True if compression else None)
        d.attrs["step"] = [1e-9, 2e-9, 3e-9]
        g.attrs["base"] = np.array([1.0, 2.0, 3.0])
        g.attrs["meshunit"] = "m"
        d.attrs["valueunit"] = "A/m"
    f = hdf5_read(tmp_path / "f.h5")
    assert f.values.tobytes() == values.astype(np.float32).tobytes()
    assert f.step == (1e-9, 2e-9, 3e-9) and f.base == (1.0, 2.0, 3.0)
    assert (f.meshunit, f.valueunit) == ("m", "A/m")


def test_named_dataset_time_step_and_axes(tmp_path):
    run = field("<f4", 2, (4, NZ, NY, NX, 3))
    other = field("<f8", 3)
    xyzc = np.transpose(other, (2, 1, 0, 3))
    with h5py.File(tmp_path / "r.h5", "w") as h:
        h.create_dataset("run", data=run)
        h.create_dataset("a", data=other)
        h.create_dataset("b", data=xyzc)
    hdf5_read_named(tmp_path / "r.h5", "/a")
    for t in (0, 3):
        f = tamrin.read(tmp_path / "r.h5", array=f"/run@{t}")
        assert f.values.tobytes() == run[t].tobytes()
    assert tamrin.read(tmp_path / "r.h5", array="/a").values.tobytes() == \
        other.astype(np.float32).tobytes()
    assert tamrin.read(tmp_path / "r.h5", array="b", axes="xyzc").values.tobytes() == \
        other.astype(np.float32).tobytes()
    cases = [
        (dict(), "several datasets of 4 axes"),
        (dict(array="/run"), "has 5 axes: name a time step"),
        (dict(array="/run@4"), "no time step 4 in /run"),
        (dict(array="/run@x"), "bad time step"),
        (dict(array="/nope"), "no dataset /nope"),
        (dict(array="/a@1"), "a time step of a dataset of 4 axes"),
    ]
    for kwargs, why in cases:
        with pytest.raises(tamrin.FileFormatError, match=why) as e:
            tamrin.read(tmp_path / "r.h5", **kwargs)
        assert "\n" not in str(e.value)


def test_bad_hdf5_files(tmp_path):
    with h5py.File(tmp_path / "g.h5", "w") as h:
        h.create_dataset("m", data=field("<f4"))
        h.create_dataset("empty", shape=(NZ, NY, NX, 3), dtype="f4")  # never written
        h.create_dataset("ints", data=np.zeros((NZ, NY, NX, 3), "i4"))
    with pytest.raises(tamrin.FileFormatError, match="holds 0 bytes, its shape needs 720"):
        hdf5_read_named(tmp_path / "g.h5", "/empty")
    with pytest.raises(tamrin.FileFormatError, match="not of 32- or 64-bit floats"):
        tamrin.read(tmp_path / "g.h5", array="/ints")
    data = (tmp_path / "g.h5").read_bytes()
    (tmp_path / "cut.h5").write_bytes(data[:len(data) // 3])
    with pytest.raises(tamrin.FileFormatError) as e:
        tamrin.read(tmp_path / "cut.h5", array="/m")
    assert "\n" not in str(e.value)


def hdf5_read_named(path, name):
    try:
        return tamrin.read(path, array=name)
    except tamrin.FileFormatError as e:
        if "built without libhdf5" in str(e):
            pytest.skip("built without libhdf5")
        raise
