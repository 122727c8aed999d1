"""Shared helpers of the tamrin module's tests: VIO bytes and KVX text built
field by field, and the tools of the build (tolvane, make_vio) from the
environment CTest gives."""

import os
import struct
import subprocess

import numpy as np
import pytest

import tamrin


def vio_bytes(file_vectors, swap=False, vecdim=3, headlen=520, mark=1.234):
    """The bytes of a VIO file holding file_vectors, an array (nz, nx, ny, 3)
    of doubles in file order (k outermost, then i, then j)."""
    d = np.asarray(file_vectors, dtype=np.float64)
    nz, nx, ny, _ = d.shape
    order = ">" if (swap == (struct.pack("=i", 1) == struct.pack("<i", 1))) else "<"
    head = b"VecFil\x02\x00" + struct.pack(order + "d5i", mark, nx, nz, ny, vecdim, headlen)
    head += bytes(36) + b"x\x00" + bytes(446)
    return head + d.astype(order + "f8").tobytes()


def mesh_values(file_vectors):
    """The values (nz, ny, nx, 3) the library makes of file_vectors: node
    (i, j, k) holds the file's (d0, d2, -d1) rounded to float32."""
    d = np.asarray(file_vectors, dtype=np.float64).transpose(0, 2, 1, 3)
    return np.stack([d[..., 0], d[..., 2], -d[..., 1]], axis=-1).astype(np.float32)


def kvx_text(values, title="t", desc=("d",), ranges=True, maxmag="1", base=(0, 0, 0),
             step=(1, 1, 1), end=True, meshunit="nm", valueunit="A/m", multiplier="1"):
    """A KVX file of values (nz, ny, nx, 3), one data line per node, each
    number the shortest text of its double."""
    v = np.asarray(values)
    nz, ny, nx, _ = v.shape
    lines = ["# KALVO: rectangular mesh v0.99", "# Segment count: 1", "# Begin: Segment",
             "# Begin: Header", f"# Title: {title}"]
    lines += [f"# Desc: {d}" for d in desc]
    lines.append(f"# meshunit: {meshunit}")
    lines += [f"# {a}base: {b}" for a, b in zip("xyz", base)]
    lines += [f"# {a}stepsize: {s}" for a, s in zip("xyz", step)]
    lines += [f"# xnodes: {nx}", f"# ynodes: {ny}", f"# znodes: {nz}"]
    if ranges:
        lines += [f"# {a}min: {-0.5 * s}" for a, s in zip("xyz", step)]
        lines += [f"# {a}max: {(n - 0.5) * s}" for a, n, s in zip("xyz", (nx, ny, nz), step)]
    lines += [f"# valueunit: {valueunit}", f"# valuemultiplier: {multiplier}",
              f"# ValueRangeMaxMag: {maxmag}", "# ValueRangeMinMag: 1e-8", "# End: Header",
              "# Begin: data text"]
    lines += ["%r %r %r" % tuple(float(c) for c in node) for node in v.reshape(-1, 3)]
    lines.append("# End: data text")
    if end:
        lines.append("# End: segment")
    return "\n".join(lines) + "\n"


def assert_refused(folder, suffix, cases):
    """cases maps a name to (the bytes of a bad file, a pattern): each,
    written as bad-NAME.SUFFIX in folder, is refused by tamrin.read with a
    tamrin.FileFormatError that matches the pattern, in one line."""
    for name, (blob, why) in cases.items():
        p = folder / f"bad-{name}.{suffix}"
        p.write_bytes(blob)
        with pytest.raises(tamrin.FileFormatError, match=why) as e:
            tamrin.read(p)
        assert "\n" not in str(e.value), name


def ramp(nz, nx, ny):
    """File vectors that differ at every node and component."""
    k, i, j = np.meshgrid(np.arange(nz), np.arange(nx), np.arange(ny), indexing="ij")
    return np.stack([i + 0.25, j - 0.5 * k, 0.125 * k + 1e-3 * i], axis=-1)


@pytest.fixture
def write(tmp_path):
    """write(name, bytes or text) -> path of a new file in the test's folder."""
    def make(name, content):
        path = tmp_path / name
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return path
    return make


def tool(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set (the tests run from CTest)")
    return path


@pytest.fixture
def tolvane():
    """tolvane(input) -> the bytes tolvane writes for the named input."""
    exe = tool("TOLVANE")

    def run(path, cwd=None):
        done = subprocess.run([exe, str(path)], capture_output=True, cwd=cwd, check=True)
        return done.stdout
    return run


@pytest.fixture
def make_vio():
    """make_vio(path, nx, ny, nz, pattern="random", seed=1): a VIO file."""
    exe = tool("MAKE_VIO")

    def run(path, nx, ny, nz=1, pattern="random", seed=1):
        subprocess.run([exe, "--pattern", pattern, "--seed", str(seed), str(nx), str(ny),
                        str(nz), str(path)], check=True, capture_output=True)
        return path
    return run
