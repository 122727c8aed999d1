"""A whole run of snapshots as one lazy array: open_run."""

import os

import numpy as np

from . import _notebook, _tamrin


def _run_paths(paths_or_glob):
    """The files of a run: a glob pattern (or one file name) as a sorted
    list, or a sequence of paths as given."""
    if isinstance(paths_or_glob, (str, bytes, os.PathLike)):
        import glob  # here, not at the import of tamrin, which it would slow down

        pattern = os.fsdecode(paths_or_glob)
        if glob.has_magic(pattern):
            paths = sorted(glob.glob(pattern))
            if not paths:
                raise FileNotFoundError(f"{pattern}: no file matches")
            return paths
        return [pattern]
    paths = [os.fsdecode(p) for p in paths_or_glob]
    if not paths:
        raise ValueError("open_run needs at least one file")
    return paths


def _read_block(paths, shape):
    """The values of the files as one chunk of a run (len(paths), nz, ny,
    nx, 3), read by tamrin's reader in one call.  The chunk keeps each
    component of a snapshot as a plane (its memory is (len(paths), 3, nz,
    ny, nx)): the reductions over x and y that a run's analyses make run
    on contiguous planes, many times faster than over interleaved nodes."""
    from . import _read_planes  # looked up at each call, so that a test can count the reads

    planes = np.empty((len(paths), 3) + shape, dtype=np.float32)
    try:
        _read_planes(paths, planes)
    except _tamrin.FileFormatError as error:
        if getattr(error, "shape", None) is None:
            raise
        raise _tamrin.FileFormatError(
            f"{error.filename}: the field is {_shape_text(error.shape)}, not "
            f"{_shape_text(shape)} as when the run was opened") from None
    return planes.transpose(0, 2, 3, 4, 1)


def _shape_text(shape):
    return " x ".join(str(n) for n in shape) + " (nz x ny x nx)"


# The automatic chunks along t: chunks of up to AUTO_CHUNK_BYTES of values,
# but at least AUTO_MIN_CHUNKS chunks where the run has the files for them,
# each of AUTO_MIN_CHUNK_BYTES or more, the files shared out evenly (chunk
# sizes differ by one file at most).  A task costs a distributed scheduler
# and its worker a millisecond or more, the time 2 MiB of values take to
# read: chunks of one small snapshot each would spend more time scheduling
# than reading, and a run of less than 4 MiB is one chunk (40 files of 64 x
# 64 nodes on one worker took 0.10 s in 16 chunks, 0.005 s in one).
AUTO_CHUNK_BYTES = 32 << 20
AUTO_MIN_CHUNKS = 16
AUTO_MIN_CHUNK_BYTES = 2 << 20


def _chunk_bounds(count, shape, per_chunk):
    """The (start, stop) file indices of the chunks along t: per_chunk files
    each (the last chunk the rest), or the automatic chunks."""
    if per_chunk != "auto":
        return [(i, min(i + per_chunk, count)) for i in range(0, count, per_chunk)]
    nz, ny, nx = shape
    snapshot = nz * ny * nx * 3 * 4
    total = count * snapshot
    wanted = min(AUTO_MIN_CHUNKS, total // AUTO_MIN_CHUNK_BYTES)
    chunks = max(1, min(count, max(-(-total // AUTO_CHUNK_BYTES), wanted)))
    return [(c * count // chunks, (c + 1) * count // chunks) for c in range(chunks)]


def _time_chunk(chunks):
    """Files per chunk along t ("auto" or an int), and the chunks of the
    other dimensions (None: one chunk each)."""
    if chunks is None or chunks == "auto":
        return "auto", None
    if isinstance(chunks, int):
        return chunks, None
    if isinstance(chunks, dict):
        rest = {k: v for k, v in chunks.items() if k != "t"}
        unknown = set(rest) - {"z", "y", "x", "component"}
        if unknown:
            raise ValueError(f"chunks names no dimension {sorted(unknown)} of (t, z, y, x, "
                             "component)")
        return chunks.get("t", "auto"), rest or None
    raise TypeError("chunks must be files per chunk (int), \"auto\" or a dict of dimension "
                    "names")


def open_run(paths_or_glob, chunks=None):
    """A run of snapshot files as one lazy xarray.DataArray.

    paths_or_glob: a glob pattern ("run/m*.vio", files in sorted order), one
             file name, or a sequence of paths in the order of the run.
    chunks:  files per chunk along t: "auto" (the default: chunks of up to
             32 MiB, and at least 16 of them where the run has the files
             for chunks of 2 MiB or more, the files shared out evenly), or
             an int; or a dict such as {"t": 10, "z": 1}: "t" as above, the
             other dimensions rechunked after reading.

    Returns a DataArray of dims (t, z, y, x, component), backed by a Dask
    array whose chunks are files read by tamrin.read's reader (a chunk's
    files in one call, into the chunk's memory) only when computed, on
    whatever scheduler computes them (a LocalCluster, any distributed
    cluster whose workers import tamrin and see the same paths).  Opening
    reads only the files' headers: every file must hold a field of the first
    file's shape, and one of another shape is refused by name
    (tamrin.FileFormatError).  Coordinates: t (the file's index), file (its
    path, along t), z, y, x (the first file's node positions in its mesh
    unit) and component; attrs are the first file's, as Field.to_xarray's.
    Needs python3-xarray and python3-dask.

        run = tamrin.open_run("run/*.vio")
        run.sel(component="z").mean(("x", "y")).compute()
    """
    import dask.array
    from dask.base import tokenize

    paths = _run_paths(paths_or_glob)
    per_chunk, other_chunks = _time_chunk(chunks)
    if per_chunk != "auto" and (not isinstance(per_chunk, int) or per_chunk < 1):
        raise ValueError("chunks along t must be \"auto\" or a whole number of files from 1")

    # The headers in one call: the first file's information, every file's
    # shape checked against it, and the files' sizes and times, which name
    # the run's values for Dask (a file rewritten since is another array).
    shape, info, stamps, odd = _tamrin._run_headers(paths)
    if odd is not None:
        index, other = odd
        error = _tamrin.FileFormatError(
            f"{paths[index]}: the field is {_shape_text(other)}, not {_shape_text(shape)} as in "
            f"the run's first file {paths[0]}")
        error.filename = paths[index]
        raise error

    # One task per chunk of files, each reading its files when computed.
    # The token is made of a few long strings, not of 1000 small objects,
    # which Dask would normalise one by one.
    bounds = _chunk_bounds(len(paths), shape, per_chunk)
    name = "tamrin-run-" + tokenize("\0".join(paths), stamps, shape, bounds)
    graph = {(name, c, 0, 0, 0, 0): (_read_block, tuple(paths[start:stop]), shape)
             for c, (start, stop) in enumerate(bounds)}
    nz, ny, nx = shape
    sizes = tuple(stop - start for start, stop in bounds)
    array = dask.array.Array(graph, name, chunks=(sizes, (nz,), (ny,), (nx,), (3,)),
                             dtype=np.float32)
    if other_chunks:
        axes = {"z": 1, "y": 2, "x": 3, "component": 4}
        array = array.rechunk({axes[k]: v for k, v in other_chunks.items()})

    run = _notebook.data_array(array, info, name=info.get("title") or "field")
    run = run.rename({"dim_0": "t"})
    return run.assign_coords(t=np.arange(len(paths)), file=("t", paths))
