"""The Dask example of docs/python.md: 40 files converted on a LocalCluster of 4
workers, every output as the single-file tolvane writes it, and a failing
file reported as failed without stopping the others."""

import os
import pathlib
import runpy
import types

import pytest

from conftest import ramp, vio_bytes

distributed = pytest.importorskip("distributed")

EXAMPLE = pathlib.Path(__file__).parents[2] / "python" / "examples" / "convert_with_dask.py"


def load_example():
    """The example script's functions, run as a module (not as the main program)."""
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE), run_name="convert_with_dask"))


def test_forty_files_on_four_workers(tmp_path, write, tolvane):
    example = load_example()
    files = []
    for n in range(38):
        files.append(str(write(f"m{n:03}.vio", vio_bytes(ramp(1, 8 + n % 5, 6 + n % 3) * n))))
    cut = str(write("m038.vio", vio_bytes(ramp(1, 9, 9))[:-100]))
    text = str(write("m039.vio", "not a field\n"))
    files[10:10] = [cut]
    files.append(text)
    out = tmp_path / "out"
    out.mkdir()
    # Threads keep the test quick; the GIL is released while a file is
    # converted.  A cluster of processes runs the same code.
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            assert len(client.scheduler_info()["workers"]) == 4
            failed = example.convert_all(client, files, str(out))
    assert sorted(failed) == [cut, text]
    assert "Premature End-Of-File on input" in failed[cut]
    assert "unknown type" in failed[text]
    assert sorted(os.listdir(out)) == sorted(
        f"m{n:03}.kvx" for n in range(40) if n not in (38, 39))
    for src in files:
        if src not in failed:
            name = os.path.splitext(os.path.basename(src))[0] + ".kvx"
            assert (out / name).read_bytes() == tolvane(src), name
