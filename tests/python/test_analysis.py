"""The numbers of fields: tamrin.stats, topological_charge, charge_density,
curl, divergence, difference and table, and tolvane --table / --diff, against
NumPy computations written here and fields whose numbers are known."""

import csv
import io
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import tamrin

TOLVANE = os.environ.get("TOLVANE")


def write(path, values, step=(1.0, 1.0, 1.0), base=(0.0, 0.0, 0.0), valueunit="A/m"):
    tamrin.write_kvx(path, np.ascontiguousarray(values, dtype=np.float32), step=step, base=base,
                     meshunit="nm", valueunit=valueunit)
    return path


def random_field(rng, nz, ny, nx, holes=0.0):
    v = rng.normal(size=(nz, ny, nx, 3)) * rng.uniform(0.5, 3.0, size=(nz, ny, nx, 1))
    if holes:
        v[rng.random(size=(nz, ny, nx)) < holes] = 0
    return v.astype(np.float32)


# --- The same numbers computed with NumPy alone -------------------------------------------

def np_solid_angles(u):
    """The solid angles of the two triangles of every square of a layer of unit
    vectors u (ny, nx, 3): (i,j) (i+1,j) (i+1,j+1) and (i,j) (i+1,j+1) (i,j+1)."""
    a, b, c, d = u[:-1, :-1], u[:-1, 1:], u[1:, 1:], u[1:, :-1]

    def omega(p, q, r):
        num = np.einsum("...k,...k", p, np.cross(q, r))
        den = 1 + np.einsum("...k,...k", p, q) + np.einsum("...k,...k", q, r) + \
            np.einsum("...k,...k", r, p)
        return 2 * np.arctan2(num, den)

    return omega(a, b, c), omega(a, c, d)


def np_unit(layer):
    m = np.linalg.norm(layer, axis=-1, keepdims=True)
    return np.divide(layer, m, out=np.zeros_like(layer), where=m > 0)


def np_charge(layer):
    w1, w2 = np_solid_angles(np_unit(layer.astype(np.float64)))
    return (w1.sum() + w2.sum()) / (4 * np.pi)


def np_density(layer):
    ny, nx, _ = layer.shape
    w1, w2 = np_solid_angles(np_unit(layer.astype(np.float64)))
    d = np.zeros((ny, nx))
    share = 1 / (12 * np.pi)
    d[:-1, :-1] += (w1 + w2) * share
    d[:-1, 1:] += w1 * share
    d[1:, 1:] += (w1 + w2) * share
    d[1:, :-1] += w2 * share
    return d


def np_stats(v):
    v = v.astype(np.float64)
    m = np.linalg.norm(v, axis=-1)
    live = m > 0
    mean = v[live].mean(axis=0)
    at = np.unravel_index(np.argmax(m), m.shape)  # (k, j, i)
    return dict(cells=m.size, nonzero=int(live.sum()), mean=mean, min=m[live].min(),
                max=m.max(), max_at=(int(at[2]), int(at[1]), int(at[0])))


def np_derivatives(v, step):
    """d v_c / d axis for axis x, y, z: np.gradient (central inside, one-sided at
    the edges) with the physical steps."""
    v = v.astype(np.float64)
    out = {}
    for axis, name, h in ((2, "x", step[0]), (1, "y", step[1]), (0, "z", step[2])):
        out[name] = np.gradient(v, h, axis=axis, edge_order=1) if v.shape[axis] > 1 else \
            np.zeros_like(v)
    return out


def test_random_fields_match_numpy(tmp_path):
    rng = np.random.default_rng(7)
    for n, (nz, ny, nx, holes) in enumerate([(1, 40, 50, 0.0), (3, 17, 23, 0.15),
                                             (2, 1, 30, 0.0), (1, 64, 64, 0.3)]):
        v = random_field(rng, nz, ny, nx, holes)
        path = write(str(tmp_path / f"r{n}.kvx"), v)
        s = tamrin.stats(path)
        want = np_stats(v)
        assert s.cells == want["cells"] and s.nonzero == want["nonzero"]
        np.testing.assert_allclose(s.mean, want["mean"], rtol=1e-5, atol=1e-6)
        assert s.min_magnitude == pytest.approx(want["min"], rel=1e-6)
        assert s.max_magnitude == pytest.approx(want["max"], rel=1e-6)
        assert s.max_at == want["max_at"]
        charges = [np_charge(v[k]) for k in range(nz)]
        assert s.charge == pytest.approx(np.mean(charges), rel=1e-5, abs=1e-5)
        for k in range(nz):
            assert tamrin.topological_charge(path, layer=k) == pytest.approx(
                charges[k], rel=1e-5, abs=1e-5)
            np.testing.assert_allclose(tamrin.charge_density(path, layer=k), np_density(v[k]),
                                       rtol=1e-5, atol=1e-6)
        assert tamrin.charge_density(path).shape == (nz, ny, nx)


def test_derivatives_match_numpy_gradient(tmp_path):
    rng = np.random.default_rng(11)
    step = (2.0, 0.5, 3.0)
    for nz in (1, 4):
        v = random_field(rng, nz, 12, 15)
        path = write(str(tmp_path / f"d{nz}.kvx"), v, step=step)
        g = np_derivatives(v, step)
        div = g["x"][..., 0] + g["y"][..., 1] + g["z"][..., 2]
        curl = np.stack([g["y"][..., 2] - g["z"][..., 1], g["z"][..., 0] - g["x"][..., 2],
                         g["x"][..., 1] - g["y"][..., 0]], axis=-1)
        scale = np.abs(v).max()
        np.testing.assert_allclose(tamrin.divergence(path), div, rtol=1e-5, atol=1e-6 * scale)
        np.testing.assert_allclose(tamrin.curl(path), curl, rtol=1e-5, atol=1e-6 * scale)


def test_stats_object_and_errors(tmp_path):
    v = np.zeros((2, 3, 4, 3), np.float32)
    v[..., 0] = 1
    v[1, 2, 3] = (0, 3, 4)
    v[0, 0, 0] = 0
    path = write(str(tmp_path / "s.kvx"), v, step=(2, 2, 2), base=(10, 20, 0))
    f = tamrin.read(path)
    s = tamrin.stats(f)
    d = s.as_dict()
    assert d["cells"] == 24 and d["nonzero"] == 23 and d["layer"] is None
    assert d["max_at"] == (3, 2, 1) and d["max_magnitude"] == pytest.approx(5)
    assert d["min_magnitude"] == pytest.approx(1)
    assert s.charge == 0
    # Layer 1's one out-of-plane vector is its core, in the mesh unit.
    one = tamrin.stats(f, layer=1)
    assert one.layer == 1 and one.core == pytest.approx((10 + 2 * 3, 20 + 2 * 2))
    assert tamrin.stats(f, layer=0).core is None
    with pytest.raises(ValueError, match="No z layer 2"):
        tamrin.stats(f, layer=2)
    with pytest.raises(ValueError):
        tamrin.topological_charge(f, layer=-1)
    with pytest.raises(TypeError):
        tamrin.stats(f, layer="0")
    with pytest.raises(FileNotFoundError):
        tamrin.stats(str(tmp_path / "missing.kvx"))

    w = v.copy()
    w[0, 1, 2] += (1, 0, 0)
    other = write(str(tmp_path / "w.kvx"), w, step=(2, 2, 2), base=(10, 20, 0))
    diff = tamrin.difference(other, f)
    assert diff.shape == (2, 3, 4, 3) and diff.dtype == np.float32
    np.testing.assert_allclose(diff, w - v, atol=1e-6)
    small = write(str(tmp_path / "small.kvx"), v[:1])
    with pytest.raises(ValueError, match="differ in shape"):
        tamrin.difference(small, f)


def test_known_fields_through_files(tmp_path):
    # A vortex of polarity -1 between the nodes, and a radial field.
    n = 120
    x = (np.arange(n) - 59.7)[None, :] * np.ones((n, 1))
    y = (np.arange(n) - 60.2)[:, None] * np.ones((1, n))
    r = np.hypot(x, y)
    mz = -np.exp(-(r / 5) ** 2)
    inplane = np.sqrt(1 - mz ** 2) / np.where(r > 0, r, 1)
    vortex = np.stack([-y * inplane, x * inplane, mz], axis=-1)[None]
    path = write(str(tmp_path / "vortex.kvx"), vortex, step=(3, 3, 3))
    s = tamrin.stats(path)
    assert s.charge == pytest.approx(-0.5, abs=2e-3)
    assert s.core == pytest.approx((3 * 59.7, 3 * 60.2), abs=3 * 0.05)

    radial = np.stack([x, y, np.zeros_like(x)], axis=-1)[None] * 1e-3
    path = write(str(tmp_path / "radial.kvx"), radial, step=(0.5, 0.5, 1))
    np.testing.assert_allclose(tamrin.divergence(path), 2e-3 / 0.5, rtol=1e-4)
    np.testing.assert_allclose(tamrin.curl(path), 0, atol=1e-8)


# --- The table of a run ---------------------------------------------------------------------

def skyrmion(nx, ny, cx, cy, radius=6.0, width=2.0):
    """A skyrmion with its core down in an up background, centred at the node
    place (cx, cy) (in nodes)."""
    x = np.arange(nx)[None, :] - cx
    y = np.arange(ny)[:, None] - cy
    r = np.hypot(x, y)
    theta = 2 * np.arctan(np.exp((radius - r) / width))
    rs = np.where(r > 0, r, 1)
    v = np.stack([np.sin(theta) * x / rs, np.sin(theta) * y / rs, np.cos(theta)], axis=-1)
    return v[None].astype(np.float32)


STEP = 2.5
BASE = (100.0, -40.0)


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """40 snapshots of a drifting skyrmion, with the track they were built with."""
    folder = tmp_path_factory.mktemp("run")
    track, paths = [], []
    for t in range(40):
        cx, cy = 30 + 0.83 * t, 25 + 0.37 * t + 3 * math.sin(t / 6)
        track.append((BASE[0] + STEP * cx, BASE[1] + STEP * cy))
        paths.append(write(str(folder / f"m{t:04d}.kvx"), skyrmion(96, 64, cx, cy),
                           step=(STEP, STEP, STEP), base=(BASE[0], BASE[1], 0)))
    return folder, paths, np.array(track)


def tolvane(*args):
    if not TOLVANE:
        pytest.skip("TOLVANE is not set")
    return subprocess.run([TOLVANE, *args], capture_output=True)


def test_table_gives_the_track_in_input_order(run):
    folder, paths, track = run
    outputs = []
    for jobs in ("1", "16"):
        r = tolvane("--table", "-j", jobs, *paths)
        assert r.returncode == 0, r.stderr
        outputs.append(r.stdout)
    assert outputs[0] == outputs[1]
    rows = list(csv.DictReader(io.StringIO(outputs[0].decode())))
    assert [row["file"] for row in rows] == paths
    assert [int(row["index"]) for row in rows] == list(range(40))
    assert all(row["layer"] == "all" and row["error"] == "" for row in rows)
    got = np.array([[float(row["core_x"]), float(row["core_y"])] for row in rows])
    assert np.abs(got - track).max() < STEP  # within a cell
    assert np.abs(got - track).max() < 0.1 * STEP  # and in fact much closer
    for row in rows:
        assert float(row["charge"]) == pytest.approx(-1, abs=0.02)
        assert int(row["cells"]) == 96 * 64

    # The Python table has the same numbers, as a DataFrame.
    df = tamrin.table(paths, jobs=3)
    assert list(df["file"]) == paths
    np.testing.assert_allclose(df["core_x"], got[:, 0], rtol=1e-12)
    np.testing.assert_allclose(df["charge"], [float(r["charge"]) for r in rows], rtol=1e-12)


def test_bad_file_gives_a_failed_row(run, tmp_path):
    folder, paths, track = run
    bad = tmp_path / "bad.kvx"
    bad.write_bytes(open(paths[0], "rb").read()[:900])  # ends early
    junk = tmp_path / "junk.vio"
    junk.write_bytes(b"not a field\n")
    inputs = paths[:3] + [str(bad)] + paths[3:5] + [str(junk), str(tmp_path / "missing.vio")]
    for jobs in ("1", "16"):
        r = tolvane("--table", "-j", jobs, *inputs)
        assert r.returncode == 1
        rows = list(csv.DictReader(io.StringIO(r.stdout.decode())))
        assert [row["file"] for row in rows] == inputs
        failed = [row["file"] for row in rows if row["error"]]
        assert failed == [str(bad), str(junk), str(tmp_path / "missing.vio")]
        for row in rows:
            assert (row["charge"] == "") == bool(row["error"])
        err = r.stderr.decode()
        assert str(junk) in err and "3 failed" in err
    df = tamrin.table(inputs)
    assert list(df["error"].isna()) == [True] * 3 + [False] + [True] * 2 + [False] * 2
    assert math.isnan(df["charge"][3]) and df["cells"][3] == -1


def test_table_formats_and_names(run, tmp_path):
    folder, paths, track = run
    # A name with a comma, a quote, a tab, a line end and a byte that is not UTF-8.
    odd = os.fsencode(str(tmp_path)) + b'/a,b "c"\td\ne\xff.kvx'
    os.link(paths[0], odd)
    inputs = [paths[1], odd]
    r = subprocess.run([TOLVANE or "tolvane", "--table", paths[1], odd], capture_output=True) \
        if TOLVANE else pytest.skip("TOLVANE is not set")
    assert r.returncode == 0, r.stderr
    text = r.stdout.decode("utf-8")  # valid UTF-8
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert len(rows) == 3
    assert rows[2][0] == os.fsdecode(odd).encode("utf-8", "surrogateescape").decode(
        "utf-8", "replace")
    r = subprocess.run([TOLVANE, "--table", "--table-format", "json", "-z", "0", paths[1], odd,
                        str(tmp_path / "missing.kvx")], capture_output=True)
    assert r.returncode == 1
    rows = json.loads(r.stdout.decode("utf-8"))
    assert [row["index"] for row in rows] == [0, 1, 2]
    assert rows[0]["layer"] == 0 and rows[0]["error"] is None
    assert rows[1]["file"].endswith('a,b "c"\td\ne\ufffd.kvx')
    assert rows[2]["charge"] is None and "missing.kvx" in rows[2]["error"]
    r = subprocess.run([TOLVANE, "--table", "--table-format", "tsv", odd], capture_output=True)
    lines = r.stdout.decode("utf-8").split("\n")
    assert len(lines) == 3 and lines[2] == ""
    assert lines[1].split("\t")[0].endswith('a,b "c"\\td\\ne\ufffd.kvx')
    assert len(lines[1].split("\t")) == len(lines[0].split("\t"))
    # Wrong command lines.
    for args in (["--table", "-f", "npy", paths[0]], ["--table-format", "xml", "--table", paths[0]],
                 ["--table-format", "csv", paths[0]], ["--diff", paths[0]]):
        assert tolvane(*args).returncode == 2, args


def test_table_without_pandas(run, monkeypatch):
    folder, paths, track = run
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas raises ImportError
    cols = tamrin.table(paths[:4], jobs=2)
    assert isinstance(cols, dict)
    assert list(cols) == ["file", "index", "layer", "cells", "nonzero", "mean_x", "mean_y",
                          "mean_z", "min_magnitude", "max_magnitude", "charge", "core_x",
                          "core_y", "error"]
    assert isinstance(cols["charge"], np.ndarray) and cols["charge"].dtype == np.float64
    np.testing.assert_allclose(cols["core_x"], track[:4, 0], atol=0.1 * STEP)


def test_diff_numbers_and_field(run, tmp_path):
    folder, paths, track = run
    r = tolvane("--diff", paths[0], paths[1])
    assert r.returncode == 0, r.stderr
    numbers = dict(line.split(" ", 1) for line in r.stdout.decode().splitlines())
    a = tamrin.read(paths[0]).values.astype(np.float64)
    b = tamrin.read(paths[1]).values.astype(np.float64)
    m = np.linalg.norm(a - b, axis=-1)
    assert int(numbers["cells"]) == m.size
    assert float(numbers["max"]) == pytest.approx(m.max(), rel=1e-6)
    assert float(numbers["mean"]) == pytest.approx(m.mean(), rel=1e-6)
    assert float(numbers["rms"]) == pytest.approx(np.sqrt((m ** 2).mean()), rel=1e-6)
    k, j, i = np.unravel_index(np.argmax(m), m.shape)
    assert numbers["max_at"] == f"{i} {j} {k}"
    out = tmp_path / "out"
    r = tolvane("--diff", "-f", "npy", "-o", str(out), paths[0], paths[1])
    assert r.returncode == 0, r.stderr
    field = np.load(out / "m0000-minus-m0001.npy")
    np.testing.assert_allclose(field.reshape(a.shape), a - b, atol=1e-6)
    r = tolvane("--diff", paths[0], str(tmp_path / "missing.kvx"))
    assert r.returncode == 1 and b"missing.kvx" in r.stderr


def test_diff_field_named_and_written_as_the_conversions_are(tmp_path):
    """The difference field takes the outputs' naming rule (the stems of
    both files, in the folder where A's output would go, -o made when
    missing), goes through a temporary file renamed into place, and its
    lines name the files on one line whatever their names hold."""
    rng = np.random.default_rng(7)
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    a = write(str(tmp_path / "a" / "run.vio.0001.kvx"), random_field(rng, 1, 4, 5))
    b = write(str(tmp_path / "b" / "m\n2.kvx"), random_field(rng, 1, 4, 5))
    cases = [
        ([], tmp_path / "a", "run-minus-m\n2.kvx"),
        (["-o", str(tmp_path / "new" / "deep")], tmp_path / "new" / "deep", "run-minus-m\n2.kvx"),
        (["-o", str(tmp_path / "b") + "/"], tmp_path / "b", "run-minus-m\n2.kvx"),
    ]
    for extra, folder, name in cases:
        before = set(os.listdir(folder)) if folder.exists() else set()
        r = tolvane("--diff", "-f", "kvx", *extra, a, b)
        assert r.returncode == 0, (extra, r.stderr)
        assert set(os.listdir(folder)) - before == {name}, extra
        field = tamrin.read(str(folder / name))
        np.testing.assert_allclose(field.values, tamrin.read(a).values - tamrin.read(b).values,
                                   atol=1e-6)
        lines = r.stderr.decode().splitlines()
        assert len(lines) == 1 and lines[0].endswith("run-minus-m\\n2.kvx"), lines
    # A folder that cannot be made: refused with the folder named, nothing written.
    (tmp_path / "file").write_text("x")
    r = tolvane("--diff", "-f", "kvx", "-o", str(tmp_path / "file" / "sub"), a, b)
    assert r.returncode == 1
    assert r.stderr.decode().startswith("tolvane: cannot make the output folder ")
