"""Vector fields on rectangular meshes: VIO and KVX files as NumPy arrays.

    f = tamrin.read("m000123.vio")     # VIO or KVX, told apart by content
    f.values                           # float32 (nz, ny, nx, 3), x fastest
    f                                  # in a notebook: the field's picture
    f.plot(ax)                         # the picture in matplotlib axes
    f.to_xarray()                      # xarray.DataArray (z, y, x, component)
    run = tamrin.open_run("run/*.vio")  # a whole run, lazily: (t, z, y, x, component)
    run.mean(("x", "y")).compute()
    tamrin.stats(f).charge             # also topological_charge, curl, divergence,
    tamrin.table(paths)                # difference; a run's numbers as a DataFrame
    tamrin.write_kvx("out.kvx", f.values, title="m000123.kvx")   # also write_vti,
    tamrin.convert("m000123.vio", "m000123.npy")   # write_npy, write_vio
    tamrin.render(f, "m000123.png")                # png, svg, pdf

Errors are exceptions: OSError (FileNotFoundError, ...) for a file that
cannot be opened, tamrin.FileFormatError (a ValueError) for a bad or short
file, MemoryError when the field does not fit in memory.  Nonfatal reports
of a read that succeeds are tamrin.FileFormatWarning warnings.  The module
never writes to the terminal, and releases the GIL while it reads, writes,
converts or draws.  xarray, Dask and matplotlib are needed only by the
functions that give their objects.
"""

from ._tamrin import (  # noqa: F401
    Field,
    FileFormatError,
    FileFormatWarning,
    Stats,
    __version__,
    charge_density,
    convert,
    curl,
    difference,
    divergence,
    read,
    stats,
    table,
    topological_charge,
    write_kvx,
    write_npy,
    write_vio,
    write_vti,
)
from ._tamrin import _read_into, _read_planes, _shape  # noqa: F401
from ._run import open_run  # noqa: F401
from . import _notebook

try:
    from ._tamrin import _picture, render  # noqa: F401
except ImportError:  # built without the picture renderer
    pass
try:
    from ._tamrin import movie  # noqa: F401
except ImportError:  # built without the movie writer
    pass

_notebook.extend(Field)

__all__ = [
    "Field",
    "FileFormatError",
    "FileFormatWarning",
    "Stats",
    "charge_density",
    "convert",
    "curl",
    "difference",
    "divergence",
    "open_run",
    "read",
    "stats",
    "table",
    "topological_charge",
    "write_kvx",
    "write_npy",
    "write_vio",
    "write_vti",
]
if "render" in globals():
    __all__.append("render")
if "movie" in globals():
    __all__.append("movie")
