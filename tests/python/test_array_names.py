"""Names of an array inside a file of several, "FILE:NAME", as the core's
reads and tolvane take them: read, stats, table, open_run and the module's
header reads, against a .vti of two vector arrays and a scalar one."""

import os
import shutil

import numpy as np
import pytest

import tamrin
from conftest import kvx_text

NODES = 6  # 3 x 2 x 1
M = np.arange(NODES * 3, dtype=np.float32).reshape(1, 2, 3, 3) % 5
H = (M + 1) * -2


def ascii_array(name, values, components=3):
    return (f'<DataArray type="Float32" Name="{name}" NumberOfComponents="{components}" '
            f'format="ascii">{" ".join(str(float(v)) for v in np.ravel(values))}</DataArray>\n')


def two_array_vti(path):
    """A .vti of point data m and h (vectors) and s (a scalar), m first."""
    path.write_text(
        '<?xml version="1.0"?>\n'
        '<VTKFile type="ImageData" version="1.0" byte_order="LittleEndian">\n'
        '<ImageData WholeExtent="0 2 0 1 0 0" Origin="0 0 0" Spacing="1 1 1">\n'
        '<Piece Extent="0 2 0 1 0 0"><PointData>\n'
        + ascii_array("m", M) + ascii_array("h", H)
        + ascii_array("s", np.arange(NODES), components=1)
        + "</PointData></Piece></ImageData></VTKFile>\n")
    return path


@pytest.fixture
def vti(tmp_path):
    return two_array_vti(tmp_path / "two.vti")


# (after the file's name, array=, what is read: the values, or the error
# and the words of its message)
CASES = [
    ("", None, M),
    (":m", None, M),
    (":h", None, H),
    ("", "h", H),
    (":", None, M),  # an empty name after the colon: the reader's own choice
    (":x", None, (tamrin.FileFormatError, "no point or cell data array named x")),
    (":a:b", None, (tamrin.FileFormatError, "named a:b")),
    (":s", None, (tamrin.FileFormatError, "has 1 components, not 3")),
    (":m", "h", (ValueError, "gives the array 'm' after a colon and array= gives 'h'")),
    (":h", "h", (ValueError, "name the array one way only")),
    (":", "h", (ValueError, "name the array one way only")),
]


@pytest.mark.parametrize("suffix, array, wanted", CASES)
def test_read_and_stats_take_an_array_after_a_colon(vti, suffix, array, wanted):
    name = str(vti) + suffix
    kwargs = {} if array is None else {"array": array}
    if isinstance(wanted, tuple):
        error, words = wanted
        with pytest.raises(error, match=words) as caught:
            tamrin.read(name, **kwargs)
        if error is tamrin.FileFormatError:
            assert caught.value.filename == name
            # stats and the header read refuse it the same way.
            with pytest.raises(error, match=words):
                tamrin.stats(name)
            with pytest.raises(error, match=words):
                tamrin._shape(name)
        return
    f = tamrin.read(name, **kwargs)
    assert f.path == name
    assert f.values.tobytes() == wanted.tobytes()
    if array is None:
        assert tamrin.stats(name).mean == tamrin.stats(f).mean
        assert tamrin._shape(name)[0] == (1, 2, 3)


def test_table_names_the_arrays_and_their_failures(vti):
    names = [str(vti) + s for s in ("", ":m", ":h", ":x", ":s")]
    rows = tamrin.table(names, jobs=2)
    assert list(rows["file"]) == names
    errors = list(rows["error"])
    assert errors[:3] == [None, None, None]
    assert "no point or cell data array named x" in errors[3]
    assert "has 1 components, not 3" in errors[4]
    for name, mean_x in zip(names[:3], rows["mean_x"][:3]):
        assert mean_x == pytest.approx(tamrin.stats(name).mean[0])
    assert rows["mean_x"][0] == rows["mean_x"][1] != rows["mean_x"][2]


def test_a_file_whose_name_holds_a_colon_is_that_file(tmp_path, vti):
    odd = shutil.copy(vti, tmp_path / "run:1.vti")
    assert tamrin.read(odd).values.tobytes() == M.tobytes()
    assert tamrin.read(f"{odd}:h").values.tobytes() == H.tobytes()
    # The whole name is the file's: array= is no second name of an array.
    assert tamrin.read(odd, array="h").values.tobytes() == H.tobytes()
    # A file named as an array of another: the file by the whole name wins.
    kvx = np.full((1, 1, 2, 3), 7, dtype=np.float32)
    shadow = tmp_path / "two.vti:h"
    shadow.write_text(kvx_text(kvx))
    for read in (tamrin.read(shadow), tamrin.read(str(shadow), array=None)):
        assert read.values.tobytes() == kvx.tobytes()
    assert tamrin._shape(shadow)[0] == (1, 1, 2)
    assert tamrin.table([shadow])["cells"][0] == 2
    # No file by any part of the name: the whole name is the missing file.
    with pytest.raises(FileNotFoundError) as caught:
        tamrin.read(tmp_path / "none.vti:m")
    assert caught.value.filename == str(tmp_path / "none.vti:m")
    # A folder before the colon is no file of arrays.
    (tmp_path / "dir").mkdir()
    with pytest.raises(FileNotFoundError):
        tamrin.read(f"{tmp_path / 'dir'}:m")


def test_open_run_reads_each_array_named(vti):
    pytest.importorskip("xarray")
    pytest.importorskip("dask")
    run = tamrin.open_run([f"{vti}:h", f"{vti}:m", str(vti)])
    values = run.compute(scheduler="synchronous").values
    assert [v.tobytes() for v in values] == [H.tobytes(), M.tobytes(), M.tobytes()]
    assert list(run.coords["file"].values) == [f"{vti}:h", f"{vti}:m", str(vti)]
    one = tamrin.open_run(f"{vti}:h").compute(scheduler="synchronous").values
    assert one[0].tobytes() == H.tobytes()
    with pytest.raises(tamrin.FileFormatError, match="no point or cell data array named x"):
        tamrin.open_run([str(vti), f"{vti}:x"])


def test_an_output_is_never_the_file_of_an_array_read(tmp_path, vti):
    before = vti.read_bytes()
    picture = tmp_path / "pic.png"
    os.link(vti, picture)
    if hasattr(tamrin, "render"):
        for src in (f"{vti}:h", tamrin.read(f"{vti}:h")):
            with pytest.raises(OSError, match="it is the input"):
                tamrin.render(src, picture)
    if hasattr(tamrin, "movie"):
        movie = tmp_path / "run.mp4"
        os.link(vti, movie)
        with pytest.raises(OSError, match="it is the input"):
            tamrin.movie([f"{vti}:m", f"{vti}:h"], movie)
    with pytest.raises(OSError, match="it is the input"):
        tamrin.convert(f"{vti}:h", picture, format="npy")
    assert vti.read_bytes() == before
    tamrin.convert(f"{vti}:h", tmp_path / "h.npy")
    assert np.load(tmp_path / "h.npy").tobytes() == H.tobytes()
