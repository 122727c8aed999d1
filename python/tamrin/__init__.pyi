"""Vector fields on rectangular meshes: VIO and KVX files as NumPy arrays."""

import os
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

__version__: str

PathLike = Union[str, bytes, os.PathLike]
Triple = Tuple[float, float, float]

class FileFormatError(ValueError):
    """A file that is not a vector field, or a bad or short one."""

    filename: str
    report: str

class FileFormatWarning(UserWarning):
    """A nonfatal report about a file that was read all the same."""

class Field:
    """A vector field read from a file (made by tamrin.read)."""

    @property
    def values(self) -> numpy.typing.NDArray[numpy.float32]:
        """The file's numbers: float32 (nz, ny, nx, 3), C order, sharing the field's memory."""
    @property
    def shape(self) -> Tuple[int, int, int]: ...
    @property
    def range(self) -> Tuple[Triple, Triple]: ...
    @property
    def title(self) -> Optional[str]: ...
    @property
    def desc(self) -> Optional[str]: ...
    @property
    def meshunit(self) -> Optional[str]: ...
    @property
    def valueunit(self) -> Optional[str]: ...
    @property
    def base(self) -> Optional[Triple]: ...
    @property
    def step(self) -> Optional[Triple]: ...
    @property
    def valuemultiplier(self) -> Optional[float]: ...
    @property
    def x(self) -> numpy.typing.NDArray[numpy.float64]:
        """The nodes' x positions in the mesh unit."""
    @property
    def y(self) -> numpy.typing.NDArray[numpy.float64]:
        """The nodes' y positions in the mesh unit."""
    @property
    def z(self) -> numpy.typing.NDArray[numpy.float64]:
        """The nodes' z positions in the mesh unit."""
    @property
    def extent(self) -> Tuple[float, float, float, float, float, float]:
        """(xlo, xhi, ylo, yhi, zlo, zhi) in the mesh unit."""
    @property
    def cell_data(self) -> bool: ...
    @property
    def path(self) -> str: ...
    def to_xarray(self) -> Any:
        """The field as an xarray.DataArray of dims (z, y, x, component)."""
    def plot(self, ax: Any = None, *, size: Tuple[int, int] = (800, 600), **options: Any) -> Any:
        """Draws the renderer's picture into matplotlib axes at the field's extent."""
    def _repr_png_(self) -> bytes: ...

def read(path: PathLike, *, array: Optional[str] = None, axes: Optional[str] = None) -> Field:
    """Reads the first field of a VIO, KVX, VTK, NumPy or HDF5 file (chosen by content)."""

def open_run(
    paths_or_glob: Union[PathLike, Sequence[PathLike]],
    chunks: Union[None, int, Dict[str, int]] = None,
) -> Any:
    """A run of files as one lazy xarray.DataArray (t, z, y, x, component) over Dask."""

def write_kvx(
    path: PathLike,
    values: Union[numpy.typing.NDArray[numpy.float32], numpy.typing.NDArray[numpy.float64], Field],
    *,
    title: Optional[str] = None,
    desc: Optional[str] = None,
    step: Optional[Tuple[float, float, float]] = None,
    base: Optional[Tuple[float, float, float]] = None,
    meshunit: Optional[str] = None,
    valueunit: Optional[str] = None,
) -> None:
    """Writes a KVX file (tolvane's bytes for the same field and texts)."""

write_vti = write_kvx  # a VTK XML image data file
write_npy = write_kvx  # a NumPy array file
write_vio = write_kvx  # a VIO binary file (no units, bases or steps)

def convert(
    src: PathLike, dst: PathLike, *, format: Optional[str] = None, layer: Optional[int] = None
) -> None:
    """Converts src into dst (kvx, vti or npy), as tolvane does."""

def render(
    src_or_field: Union[PathLike, Field],
    dst: PathLike,
    *,
    size: Tuple[int, int] = (800, 600),
    subsample: Optional[float] = None,
    rotation: int = 0,
    colour: str = "outofplane",
    legend: bool = False,
    layer: Optional[int] = None,
    background: str = "none",
    range: Optional[Tuple[float, float]] = None,
    arrows: str = "sample",
    keep_zero: bool = False,
    colour_bar: bool = False,
    scale_bar: bool = False,
    label: Optional[str] = None,
) -> None:
    """Draws the field into a PNG, SVG or PDF file (only when built with the renderer)."""

def movie(
    paths: Sequence[PathLike],
    dst: PathLike,
    *,
    fps: int = 10,
    strict: bool = False,
    size: Tuple[int, int] = (800, 600),
    subsample: Optional[float] = None,
    rotation: int = 0,
    colour: str = "outofplane",
    legend: bool = False,
    layer: Optional[int] = None,
    background: str = "none",
    range: Optional[Tuple[float, float]] = None,
    arrows: str = "sample",
    keep_zero: bool = False,
    colour_bar: bool = False,
    scale_bar: bool = False,
    label: Optional[str] = None,
) -> int:
    """Writes one MP4 or GIF of the snapshots; the number of frames (only when built with movies)."""

class Stats:
    """The statistics of a field (made by tamrin.stats)."""
    @property
    def layer(self) -> Optional[int]: ...
    @property
    def cells(self) -> int: ...
    @property
    def nonzero(self) -> int: ...
    @property
    def mean(self) -> Tuple[float, float, float]: ...
    @property
    def min_magnitude(self) -> float: ...
    @property
    def max_magnitude(self) -> float: ...
    @property
    def max_at(self) -> Optional[Tuple[int, int, int]]: ...
    @property
    def charge(self) -> float: ...
    @property
    def core(self) -> Optional[Tuple[float, float]]: ...
    def as_dict(self) -> dict: ...

def stats(field_or_path: Union[PathLike, Field], layer: Optional[int] = None) -> Stats:
    """Cells, non-zero cells, mean, magnitudes, charge and core of a field or layer."""

def topological_charge(field_or_path: Union[PathLike, Field], layer: Optional[int] = None) -> float:
    """The topological charge of a layer (None: the mean over the layers)."""

def charge_density(
    field_or_path: Union[PathLike, Field], layer: Optional[int] = None
) -> numpy.typing.NDArray[numpy.float64]:
    """The charge of each node: (ny, nx) for a layer, (nz, ny, nx) for None."""

def curl(field_or_path: Union[PathLike, Field]) -> numpy.typing.NDArray[numpy.float64]:
    """The curl, (nz, ny, nx, 3), in value unit per mesh unit."""

def divergence(field_or_path: Union[PathLike, Field]) -> numpy.typing.NDArray[numpy.float64]:
    """The divergence, (nz, ny, nx), in value unit per mesh unit."""

def difference(
    a: Union[PathLike, Field], b: Union[PathLike, Field]
) -> numpy.typing.NDArray[numpy.float32]:
    """a - b node by node, (nz, ny, nx, 3)."""

def table(
    paths: Sequence[PathLike], jobs: Optional[int] = None, layer: Optional[int] = None
) -> Any:
    """One row of statistics per file: a pandas.DataFrame, or a dict of arrays without pandas."""
