"""A whole run of snapshots as one lazy array: open_run."""

import glob
import os

import numpy as np

from . import _notebook, _tamrin


def _run_paths(paths_or_glob):
    """The files of a run: a glob pattern (or one file name) as a sorted
    list, or a sequence of paths as given."""
    if isinstance(paths_or_glob, (str, bytes, os.PathLike)):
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
    """The values of the files, each read by tamrin's reader straight into
    its place in one array (len(paths), nz, ny, nx, 3): one chunk of a run,
    one allocation, no copy."""
    from . import _read_into  # looked up at each call, so that a test can count the reads

    block = np.empty((len(paths),) + shape + (3,), dtype=np.float32)
    for n, path in enumerate(paths):
        try:
            _read_into(path, block[n])
        except _tamrin.FileFormatError as error:
            if getattr(error, "shape", None) is None:
                raise
            raise _tamrin.FileFormatError(
                f"{path}: the field is {_shape_text(error.shape)}, not {_shape_text(shape)} "
                "as when the run was opened") from None
    return block


def _shape_text(shape):
    return " x ".join(str(n) for n in shape) + " (nz x ny x nx)"


# The automatic chunks along t: files enough for about this many bytes of
# values, but at least this many chunks where the run has the files for
# them.  A task costs a distributed scheduler a few milliseconds, the time
# tamrin.read takes for a field of a few hundred thousand nodes: chunks of
# one small snapshot each would spend more time scheduling than reading.
AUTO_CHUNK_BYTES = 64 << 20
AUTO_MIN_CHUNKS = 32


def _auto_files_per_chunk(count, shape):
    nz, ny, nx = shape
    snapshot = max(1, nz * ny * nx * 3 * 4)
    by_size = max(1, AUTO_CHUNK_BYTES // snapshot)
    by_count = max(1, -(-count // AUTO_MIN_CHUNKS))
    return min(by_size, by_count)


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
             64 MiB, and at least 32 of them where the run has the files),
             or an int; or a dict such as {"t": 10, "z": 1}: "t" as above,
             the other dimensions rechunked after reading.

    Returns a DataArray of dims (t, z, y, x, component), backed by a Dask
    array whose chunks are files read by tamrin.read's reader (straight
    into the chunk's memory) only when computed, on whatever scheduler
    computes them (a LocalCluster, any distributed cluster whose workers
    import tamrin and see the same paths).  Opening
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

    shape, info = _tamrin._shape(paths[0])
    for path in paths[1:]:
        other, _ = _tamrin._shape(path)
        if other != shape:
            raise _tamrin.FileFormatError(
                f"{path}: the field is {_shape_text(other)}, not {_shape_text(shape)} as in "
                f"the run's first file {paths[0]}")

    if per_chunk == "auto":
        per_chunk = _auto_files_per_chunk(len(paths), shape)
    # One task per chunk of files, each reading its files when computed.
    stats = [os.stat(p) for p in paths]
    name = "tamrin-run-" + tokenize(paths, [(s.st_size, s.st_mtime_ns) for s in stats], shape,
                                    per_chunk)
    groups = [tuple(paths[i:i + per_chunk]) for i in range(0, len(paths), per_chunk)]
    graph = {(name, c, 0, 0, 0, 0): (_read_block, group, shape) for c, group in enumerate(groups)}
    nz, ny, nx = shape
    array = dask.array.Array(graph, name,
                             chunks=(tuple(len(g) for g in groups), (nz,), (ny,), (nx,), (3,)),
                             dtype=np.float32)
    if other_chunks:
        axes = {"z": 1, "y": 2, "x": 3, "component": 4}
        array = array.rechunk({axes[k]: v for k, v in other_chunks.items()})

    run = _notebook.data_array(array, info, name=info.get("title") or "field")
    run = run.rename({"dim_0": "t"})
    return run.assign_coords(t=np.arange(len(paths)), file=("t", paths))
