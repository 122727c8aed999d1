"""tamrin.open_run: a run of files as one lazy xarray.DataArray over Dask,
computed on a LocalCluster of 4 worker processes."""

import contextlib
import warnings

import numpy as np
import pytest

import tamrin
from conftest import kvx_text, ramp, vio_bytes

distributed = pytest.importorskip("distributed")


@contextlib.contextmanager
def _warnings():
    """A context that keeps every warning made inside it, in a list."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield caught
pytest.importorskip("xarray")


def counting_reads():
    """Makes tamrin.read and tamrin._read_into (a chunk's reads) of this
    process count their calls (in tamrin.reads)."""
    import tamrin as module
    if not hasattr(module, "uncounted"):
        module.uncounted = {name: getattr(module, name) for name in ("read", "_read_into")}

        def counted(name):
            def call(*args, **kwargs):
                module.reads += 1
                return module.uncounted[name](*args, **kwargs)
            return call
        for name in module.uncounted:
            setattr(module, name, counted(name))
    module.reads = 0


def reads_so_far():
    import tamrin as module
    return module.reads


@pytest.fixture
def run_files(write):
    """40 VIO snapshots of 9 x 7 nodes, each of other values."""
    return [str(write(f"m{n:03}.vio", vio_bytes(ramp(1, 9, 7) * (n + 1) - n)))
            for n in range(40)]


def test_forty_files_on_four_workers_give_the_means_read_one_by_one(tmp_path, run_files):
    expected = np.stack([tamrin.read(p).values.mean(axis=(1, 2)) for p in run_files])
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            client.run(counting_reads)
            counting_reads()
            run = tamrin.open_run(str(tmp_path / "m*.vio"))
            assert run.dims == ("t", "z", "y", "x", "component")
            assert run.shape == (40, 1, 7, 9, 3)
            assert list(run["file"].values) == run_files
            means = run.mean(("x", "y"))
            # Opening and building the computation read no data anywhere.
            assert tamrin.reads == 0
            assert sum(client.run(reads_so_far).values()) == 0
            got = means.compute()
            # Each file read once, by the workers, not by this process.
            assert sum(client.run(reads_so_far).values()) == 40
            assert tamrin.reads == 0
            assert len([n for n in client.run(reads_so_far).values() if n > 0]) > 1
    assert got.dims == ("t", "z", "component")
    np.testing.assert_allclose(got.values[:, 0], expected[:, 0], rtol=1e-6)


def test_a_file_of_another_shape_is_refused_by_name(tmp_path, run_files, write):
    odd = str(write("m020x.vio", vio_bytes(ramp(1, 7, 9))))
    with pytest.raises(tamrin.FileFormatError, match="m020x.vio: the field is 1 x 9 x 7"):
        tamrin.open_run(str(tmp_path / "m*.vio"))
    with pytest.raises(tamrin.FileFormatError, match="not a field|unknown type"):
        tamrin.open_run([run_files[0], str(write("text.vio", "not a field\n"))])
    with pytest.raises(FileNotFoundError):
        tamrin.open_run(str(tmp_path / "none*.vio"))
    with pytest.raises(FileNotFoundError):
        tamrin.open_run([run_files[0], str(tmp_path / "gone.vio")])
    # A file too short for its header's counts is refused at once (its
    # size tells, its data are not read); one cut after the run was opened
    # when its chunk is read, by name.
    cut = write("cut.vio", vio_bytes(ramp(1, 9, 7))[:-50])
    with pytest.raises(tamrin.FileFormatError, match="cut.vio: .*Premature End-Of-File"):
        tamrin.open_run([run_files[0], str(cut)])
    cut = write("cut.vio", vio_bytes(ramp(1, 9, 7)))
    run = tamrin.open_run([run_files[0], str(cut)])
    cut.write_bytes(vio_bytes(ramp(1, 9, 7))[:-50])
    with pytest.raises(tamrin.FileFormatError, match="cut.vio: .*Premature End-Of-File"):
        run.compute(scheduler="synchronous")
    write("cut.vio", vio_bytes(ramp(1, 7, 9)))
    with pytest.raises(tamrin.FileFormatError, match="cut.vio: the field is 1 x 9 x 7 .* not "
                       "1 x 7 x 9 .* as when the run was opened"):
        run.compute(scheduler="synchronous")
    assert odd


def test_chunks_coordinates_and_attributes_of_a_kvx_run(write):
    values = np.asarray(ramp(2, 4, 3), np.float32).transpose(0, 2, 1, 3)
    paths = [str(write(f"k{n}.kvx", kvx_text(values * n, base=(1e-9, 0, 0), step=(2e-9, 3e-9, 4e-9),
                                              meshunit="m", valueunit="A/m", ranges=False)))
             for n in range(5)]
    run = tamrin.open_run(paths, chunks={"t": 2, "z": 1})
    assert run.data.chunks == ((2, 2, 1), (1, 1), (3,), (4,), (3,))
    assert np.allclose(run["x"].values, 1e-9 + 2e-9 * np.arange(4))
    assert np.allclose(run["z"].values, [0, 4e-9])
    assert run.attrs["units"] == "A/m" and run["y"].attrs["units"] == "m"
    np.testing.assert_array_equal(run.compute(scheduler="threads").values,
                                  np.stack([tamrin.read(p).values for p in paths]))
    with pytest.raises(ValueError, match="chunks names no dimension"):
        tamrin.open_run(paths, chunks={"w": 2})
    with pytest.raises(ValueError, match="whole number of files"):
        tamrin.open_run(paths, chunks=0)


def test_read_into_fills_the_callers_array_with_reads_values(tmp_path, write):
    values = np.asarray(ramp(2, 5, 3), np.float32) * 40 - 7
    paths = [write("a.vio", vio_bytes(ramp(2, 5, 3))),
             # ValueRangeMaxMag 250: the reader scales the values it draws,
             # the file's numbers are what read and _read_into give.
             write("scaled.kvx", kvx_text(values, maxmag="250")),
             write("bad word.kvx", kvx_text(values).replace("-7.0 ", "x ", 1))]
    tamrin.write_npy(tmp_path / "b.npy", values)
    tamrin.write_vti(tmp_path / "c.vti", values)
    paths += [tmp_path / "b.npy", tmp_path / "c.vti"]
    for path in paths:
        with _warnings() as expected_warnings:
            expected = tamrin.read(path).values
        block = np.full((2,) + expected.shape, np.nan, np.float32)
        with _warnings() as got_warnings:
            assert tamrin._read_into(path, block[1]) is None
        np.testing.assert_array_equal(block[1], expected, err_msg=str(path))
        assert np.isnan(block[0]).all()
        assert [str(w.message) for w in got_warnings] == \
            [str(w.message) for w in expected_warnings]
    # The file's numbers, not the drawn values scaled to 1 at most.
    assert np.abs(tamrin.read(paths[1]).values).max() > 100

    # Another shape (even of the same node count) is refused by name; so
    # are arrays the values cannot go into.
    out = np.empty((2, 3, 5, 3), np.float32)
    with pytest.raises(tamrin.FileFormatError,
                       match=r"a.vio: the field is 2 x 3 x 5 \(nz x ny x nx\), not 2 x 5 x 3") \
            as refusal:
        tamrin._read_into(paths[0], np.empty((2, 5, 3, 3), np.float32))
    assert refusal.value.shape == (2, 3, 5) and refusal.value.filename == str(paths[0])
    with pytest.raises(tamrin.FileFormatError, match="a.vio: the field is 2 x 3 x 5"):
        tamrin._read_into(paths[0], np.empty((1, 3, 5, 3), np.float32))
    for bad, error in [(np.empty((2, 3, 5, 3), np.float64), TypeError),
                       (out.tolist(), TypeError),
                       (np.empty((2, 3, 5, 3), np.float32).astype(">f4"), TypeError),
                       (np.empty((2, 3, 5), np.float32), ValueError),
                       (np.empty((2, 3, 10, 3), np.float32)[:, :, ::2], ValueError),
                       (np.empty((2, 3, 5, 3), np.float32, order="F"), ValueError)]:
        with pytest.raises(error):
            tamrin._read_into(paths[0], bad)
    frozen = np.zeros((2, 3, 5, 3), np.float32)
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        tamrin._read_into(paths[0], frozen)
    assert not frozen.any()
    with pytest.raises(FileNotFoundError):
        tamrin._read_into(tmp_path / "gone.vio", out)
    with pytest.raises(tamrin.FileFormatError, match="cut.vio: .*Premature End-Of-File"):
        tamrin._read_into(write("cut.vio", vio_bytes(ramp(2, 5, 3))[:-50]), out)
