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
    """Makes tamrin.read, tamrin._read_into and tamrin._read_planes (a
    chunk's reads) of this process count the files they read (in
    tamrin.reads)."""
    import tamrin as module
    if not hasattr(module, "uncounted"):
        module.uncounted = {name: getattr(module, name)
                            for name in ("read", "_read_into", "_read_planes")}

        def counted(name):
            def call(path, *args, **kwargs):
                module.reads += len(path) if name == "_read_planes" else 1
                return module.uncounted[name](path, *args, **kwargs)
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


@pytest.fixture
def large_run_files(write):
    """40 VIO snapshots of 170 x 150 nodes, each of other values: 11.7 MiB
    of values, 5 automatic chunks of 2 MiB or more."""
    return [str(write(f"m{n:03}.vio", vio_bytes(ramp(1, 170, 150) * (n + 1) - n)))
            for n in range(40)]


def test_forty_files_on_four_workers_give_the_means_read_one_by_one(tmp_path, large_run_files):
    run_files = large_run_files
    # The means of 25500 nodes in doubles: float32 sums of that many drift.
    expected = np.stack([tamrin.read(p).values.mean(axis=(1, 2), dtype=np.float64)
                         for p in run_files])
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            client.run(counting_reads)
            counting_reads()
            run = tamrin.open_run(str(tmp_path / "m*.vio"))
            assert run.dims == ("t", "z", "y", "x", "component")
            assert run.shape == (40, 1, 150, 170, 3)
            assert len(run.data.chunks[0]) == 5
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


@pytest.mark.parametrize("count, bad, named, error", [
    # The first bad file in the run's order is the one named, whichever
    # way the one after it is bad; in runs whose headers are read on
    # several threads (32 files or more to a thread) and in batches of 512.
    (8, {3: ramp(1, 7, 9), 5: None}, "m003.vio", "the field is 1 x 9 x 7"),
    (8, {3: None, 5: ramp(1, 7, 9)}, "m003.vio", "Premature End-Of-File"),
    (8, {3: b"not a field\n", 5: ramp(1, 7, 9)}, "m003.vio", "not a field|unknown type"),
    (8, {6: ramp(1, 7, 9), 2: ramp(2, 9, 7)}, "m002.vio", "the field is 2 x 7 x 9"),
    (130, {120: None, 70: ramp(1, 7, 9), 100: None}, "m070.vio", "the field is 1 x 9 x 7"),
    (600, {590: ramp(1, 7, 9), 530: None}, "m530.vio", "Premature End-Of-File"),
])
def test_the_first_bad_file_of_a_run_is_the_one_named(write, count, bad, named, error):
    paths = [str(write(f"m{n:03}.vio", vio_bytes(ramp(1, 9, 7)))) for n in range(count)]
    for n, content in bad.items():
        if content is None:
            content = vio_bytes(ramp(1, 9, 7))[:-50]
        elif not isinstance(content, bytes):
            content = vio_bytes(content)
        write(f"m{n:03}.vio", content)
    with pytest.raises(tamrin.FileFormatError, match=f"{named}: .*({error})") as refusal:
        tamrin.open_run(paths)
    assert refusal.value.filename == str(paths[int(named[1:4])])
    # Without the bad files, the run opens whole.
    for n in bad:
        write(f"m{n:03}.vio", vio_bytes(ramp(1, 9, 7)))
    assert tamrin.open_run(paths).shape == (count, 1, 7, 9, 3)


def test_a_file_rewritten_since_makes_another_array(write):
    """Dask names a run by its files' names, sizes and times: a file
    rewritten with other values of the same size is another array, so that
    no cached result of the old values stands for the new."""
    import os
    paths = [str(write(f"m{n}.vio", vio_bytes(snapshot(n)))) for n in range(3)]
    first = tamrin.open_run(paths)
    assert tamrin.open_run(paths).data.name == first.data.name
    write("m1.vio", vio_bytes(snapshot(7)))
    os.utime(paths[1], ns=(0, 10**18))
    again = tamrin.open_run(paths)
    assert again.data.name != first.data.name
    assert tamrin.open_run(paths[:2]).data.name not in (first.data.name, again.data.name)
    np.testing.assert_array_equal(again.compute(scheduler="synchronous").values[1],
                                  tamrin.read(paths[1]).values)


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


def snapshot(n):
    """The file vectors of snapshot n of a run: 2 layers of 5 x 3 nodes."""
    return ramp(2, 5, 3) * (n + 1) - n


@pytest.mark.parametrize("count, chunks, sizes, smallest", [
    (7, 1, (1,) * 7, None),
    (7, 3, (3, 3, 1), None),
    (7, {"t": 4}, (4, 3), None),
    (7, 7, (7,), None),
    (7, 50, (7,), None),
    (1, "auto", (1,), None),
    (100, {"t": 30, "y": 2}, (30, 30, 30, 10), None),
    # The automatic chunks with a smallest chunk of 1, 25 and 30 snapshots
    # (360 bytes of values each), and with the default (2 MiB): 16 chunks
    # at most, shared out evenly, each of the smallest size or more.
    (100, None, (6, 6, 6, 7) * 4, 360),
    (100, None, (25,) * 4, 25 * 360),
    (100, None, (33, 33, 34), 30 * 360),
    (100, None, (100,), None),
])
def test_chunks_of_files_give_the_values_read_one_by_one(write, monkeypatch, count, chunks, sizes,
                                                         smallest):
    if smallest is not None:
        monkeypatch.setattr(tamrin._run, "AUTO_MIN_CHUNK_BYTES", smallest)
    paths = [str(write(f"m{n:03}.vio", vio_bytes(snapshot(n)))) for n in range(count)]
    run = tamrin.open_run(paths, chunks=chunks)
    assert run.data.chunks[0] == sizes
    assert run.shape == (count, 2, 3, 5, 3)
    expected = np.stack([tamrin.read(p).values for p in paths])
    np.testing.assert_array_equal(run.compute(scheduler="synchronous").values, expected)
    # A chunk's reduction over x and y, and a component taken out, are
    # those of the values read one by one.
    np.testing.assert_allclose(run.mean(("x", "y")).compute(scheduler="threads").values,
                               expected.mean(axis=(2, 3)), rtol=1e-6)
    np.testing.assert_array_equal(run.sel(component="y").compute(scheduler="threads").values,
                                  expected[..., 1])


def test_a_chunk_of_files_of_every_format_gives_reads_values_and_warnings(tmp_path, write):
    values = np.asarray(ramp(2, 5, 3), np.float32) * 40 - 7
    paths = [write("a.vio", vio_bytes(ramp(2, 3, 5))),
             # The reader scales the values it draws to ValueRangeMaxMag;
             # the file's numbers are what the run holds.
             write("scaled.kvx", kvx_text(values, maxmag="250")),
             write("bad word.kvx", kvx_text(values).replace("-7.0 ", "x ", 1))]
    tamrin.write_npy(tmp_path / "b.npy", values)
    tamrin.write_vti(tmp_path / "c.vti", values)
    paths = [str(p) for p in paths + [tmp_path / "b.npy", tmp_path / "c.vti"]]
    with _warnings() as expected_warnings:
        expected = np.stack([tamrin.read(p).values for p in paths])
    run = tamrin.open_run(paths, chunks=len(paths))
    with _warnings() as got_warnings:
        got = run.compute(scheduler="synchronous").values
    np.testing.assert_array_equal(got, expected)
    assert [str(w.message) for w in got_warnings] == \
        [str(w.message) for w in expected_warnings]
    assert any("bad word.kvx" in str(w.message) for w in got_warnings)


@pytest.mark.parametrize("bad, match", [
    (vio_bytes(snapshot(0))[:-50], r"m003.vio: .*Premature End-Of-File"),
    (vio_bytes(ramp(2, 3, 5)), r"m003.vio: the field is 2 x 5 x 3 \(nz x ny x nx\), not "
                               r"2 x 3 x 5 \(nz x ny x nx\) as when the run was opened"),
    (b"not a field\n", r"m003.vio: .*(not a field|unknown type)"),
])
def test_a_bad_file_in_the_middle_of_a_chunk_is_named_when_computed(write, bad, match):
    paths = [str(write(f"m{n:03}.vio", vio_bytes(snapshot(n)))) for n in range(7)]
    run = tamrin.open_run(paths, chunks=5)
    write("m003.vio", bad)
    with pytest.raises(tamrin.FileFormatError, match=match):
        run.compute(scheduler="synchronous")
    # The chunk without it is read.
    np.testing.assert_array_equal(run[5:].compute(scheduler="synchronous").values,
                                  np.stack([tamrin.read(p).values for p in paths[5:]]))


def test_read_planes_spreads_each_component_into_a_plane(write):
    paths = [write(f"m{n}.vio", vio_bytes(snapshot(n))) for n in range(3)]
    planes = np.full((3, 3, 2, 3, 5), np.nan, np.float32)
    assert tamrin._read_planes(paths, planes) is None
    for n, path in enumerate(paths):
        np.testing.assert_array_equal(planes[n], np.moveaxis(tamrin.read(path).values, -1, 0))
    other = [paths[0], write("other.vio", vio_bytes(ramp(2, 3, 5))), paths[2]]
    with pytest.raises(tamrin.FileFormatError, match=r"other.vio: the field is 2 x 5 x 3") \
            as refusal:
        tamrin._read_planes(other, planes)
    assert refusal.value.shape == (2, 5, 3) and refusal.value.filename == str(other[1])
    for args, error in [((str(paths[0]), planes[:1]), TypeError),
                        ((paths, planes.astype(np.float64)), TypeError),
                        ((paths, planes[:2]), ValueError),
                        ((paths, np.empty((3, 2, 3, 5, 3), np.float32)), ValueError),
                        ((paths, np.empty((3, 3, 2, 3, 10), np.float32)[..., ::2]), ValueError),
                        ((paths + paths[:1], planes), ValueError)]:
        with pytest.raises(error):
            tamrin._read_planes(*args)
    with pytest.raises(FileNotFoundError):
        tamrin._read_planes([paths[0], paths[0].with_name("none.vio")], planes[:2])
    empty = np.empty((0, 3, 2, 3, 5), np.float32)
    tamrin._read_planes([], empty)
