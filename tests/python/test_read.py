"""tamrin.read: VIO and KVX files into NumPy arrays, the field's texts and
lattice, memory shared with the field, errors and warnings, threads."""

import gc
import os
import re
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import tamrin
from conftest import kvx_text, mesh_values, ramp, vio_bytes


@pytest.mark.parametrize("swap", [False, True], ids=["native", "reversed"])
def test_vio_both_byte_orders_give_the_known_values(write, swap):
    d = ramp(2, 3, 4)
    f = tamrin.read(write("f.vio", vio_bytes(d, swap=swap)))
    assert f.shape == (2, 4, 3)
    assert f.values.dtype == np.float32 and f.values.shape == (2, 4, 3, 3)
    assert f.values.flags.c_contiguous
    np.testing.assert_array_equal(f.values, mesh_values(d))
    # Node (i, j, k) = (2, 3, 1) is values[k, j, i]: the file's (d0, d2, -d1).
    assert tuple(f.values[1, 3, 2]) == (np.float32(d[1, 2, 3, 0]), np.float32(d[1, 2, 3, 2]),
                                        np.float32(-d[1, 2, 3, 1]))
    assert f.range == ((-0.5, -0.5, -0.5), (2.5, 3.5, 1.5))
    # A VIO file carries no texts and no lattice.
    assert (f.title, f.desc, f.meshunit, f.valueunit, f.base, f.step) == (None,) * 6


def test_kvx_values_are_in_file_order_x_fastest(write):
    values = np.arange(2 * 3 * 4 * 3, dtype=np.float32).reshape(2, 3, 4, 3) / 8
    f = tamrin.read(write("f.kvx", kvx_text(values)))
    assert f.shape == (2, 3, 4)
    np.testing.assert_array_equal(f.values, values)
    # The n-th data line of the file is the n-th node of the flat array.
    assert tuple(f.values.reshape(-1, 3)[5]) == (15 / 8, 16 / 8, 17 / 8)


def test_kvx_texts_and_lattice(write):
    values = np.ones((1, 2, 3, 3), dtype=np.float32)
    text = kvx_text(values, title="run 7", desc=("first", "second"), base=(1e-9, 2, 3),
                    step=(5e-9, 5e-9, 1e-8), meshunit="m", valueunit="A/m")
    f = tamrin.read(write("units.kvx", text))
    assert (f.title, f.desc, f.meshunit, f.valueunit) == ("run 7", "firstsecond", "m", "A/m")
    assert f.base == (1e-9, 2.0, 3.0)
    assert f.step == (5e-9, 5e-9, 1e-8)


def test_kvx_without_range_fields_gets_the_node_box(write):
    values = np.zeros((1, 2, 5, 3), dtype=np.float32)
    f = tamrin.read(write("norange.kvx", kvx_text(values, ranges=False)))
    assert f.range == ((-0.5, -0.5, -0.5), (4.5, 1.5, 0.5))


def test_kvx_values_are_the_files_numbers_whatever_the_value_range(write):
    values = np.array([[[[2.0, -4.0, 1.0]]]], dtype=np.float32)
    f = tamrin.read(write("scaled.kvx", kvx_text(values, maxmag="2")))
    np.testing.assert_array_equal(f.values, values)


def test_texts_that_are_not_utf8_survive_as_surrogates(write):
    text = kvx_text(np.zeros((1, 1, 1, 3), np.float32), title="TITLE").encode()
    f = tamrin.read(write("latin1.kvx", text.replace(b"TITLE", b"caf\xe9")))
    assert f.title == "caf\udce9"
    assert f.title.encode("utf-8", "surrogateescape") == b"caf\xe9"


def test_paths_as_str_bytes_and_pathlike(write):
    path = write("p.vio", vio_bytes(ramp(1, 2, 2)))
    for p in (path, str(path), os.fsencode(path)):
        assert tamrin.read(p).path == str(path)
    with pytest.raises(TypeError):
        tamrin.read(42)


def test_values_share_the_fields_memory_and_keep_it_alive(write):
    f = tamrin.read(write("share.vio", vio_bytes(ramp(1, 30, 20))))
    a, b = f.values, f.values
    assert a.base is f
    assert np.shares_memory(a, b)
    a[0, 0, 0, 0] = 42.0
    assert f.values[0, 0, 0, 0] == 42.0
    expected = a.copy()
    del f, b
    gc.collect()
    np.testing.assert_array_equal(a, expected)


def test_empty_field_has_an_empty_array(write):
    f = tamrin.read(write("empty.kvx", kvx_text(np.zeros((1, 0, 4, 3), np.float32))))
    assert f.values.size == 0 and f.values.shape == f.shape + (3,)


# ---------------------------------------------------------------------------
# Errors and warnings

def test_files_that_cannot_be_opened_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        tamrin.read(tmp_path / "missing.vio")
    assert e.value.filename == str(tmp_path / "missing.vio")
    with pytest.raises(IsADirectoryError):
        tamrin.read(tmp_path)
    if os.geteuid() != 0:
        locked = tmp_path / "locked.vio"
        locked.write_bytes(b"")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            tamrin.read(locked)


GOOD_VIO = vio_bytes(ramp(1, 4, 3))
GOOD_KVX = kvx_text(np.ones((1, 3, 4, 3), np.float32))

BAD_FILES = [
    # name, content, words the message must hold
    ("text.txt", "hello\n", "is of unknown type"),
    ("empty.vio", b"", "is of unknown type"),
    ("cut-data.vio", GOOD_VIO[:-30], "Premature End-Of-File on input (k=0, i=3)"),
    ("cut-header.vio", GOOD_VIO[:100], "Premature End-Of-File on input"),
    ("bad-order.vio", vio_bytes(ramp(1, 2, 2), mark=1.0), "Unknown binary byte order"),
    ("vec2.vio", vio_bytes(ramp(1, 2, 2), vecdim=2), "Only 3D vectors (not 2D)"),
    ("cut-data.kvx", GOOD_KVX[:GOOD_KVX.index("# End: data") - 5], "in data section"),
    ("no-header.kvx", "# KALVO: rectangular mesh v0.99\n", "no segment header found"),
    ("incomplete.kvx", GOOD_KVX.replace("# valueunit: A/m\n", ""), "Incomplete segment header"),
]


@pytest.mark.parametrize("name,content,words", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_raise_file_format_error_with_the_report(write, capfd, name, content, words):
    path = write(name, content)
    with pytest.raises(tamrin.FileFormatError) as e:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            tamrin.read(path)
    assert isinstance(e.value, ValueError)
    # The fatal report is the exception, not also a warning.
    assert [w for w in caught if e.value.report.strip() in str(w.message)] == []
    assert str(e.value).startswith(f"{path}: ")
    assert words in str(e.value)
    assert e.value.filename == str(path)
    assert words in e.value.report
    assert capfd.readouterr() == ("", "")


def test_lying_headers_fail_without_memory_the_file_cannot_back(write, tmp_path):
    # Headers that promise billions of nodes in files of a few hundred
    # bytes, read under an address-space limit that an allocation for the
    # promised nodes would exceed: the read fails as a bad file.  (The
    # sanitizers' shadow memory needs more address space than any such
    # limit leaves, so a sanitizer build reads without it.)
    vio = bytearray(vio_bytes(ramp(1, 1, 2)))
    vio[16:36] = np.array([1, 1, 1 << 29, 3, 520], dtype="<i4").tobytes()  # nx, nz, ny
    kvx = GOOD_KVX.replace("# xnodes: 4", "# xnodes: 100000").replace(
        "# ynodes: 3", "# ynodes: 100000")
    paths = [write("lying.vio", bytes(vio)), write("lying.kvx", kvx)]
    script = (
        "import os, resource, sys, warnings, tamrin\n"
        "if not os.environ.get('TAMRIN_SANITIZED'):\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))\n"
        "warnings.simplefilter('ignore')\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        tamrin.read(p)\n"
        "    except tamrin.FileFormatError as e:\n"
        "        print('refused', e)\n")
    done = subprocess.run([sys.executable, "-c", script] + [str(p) for p in paths],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all(line.startswith("refused") for line in lines)
    assert "Premature End-Of-File on input" in lines[0]
    assert "in data section" in lines[1]


def test_nonfatal_reports_of_a_good_read_are_warnings(write, capfd):
    values = np.ones((1, 2, 2, 3), dtype=np.float32)
    path = write("noend.kvx", kvx_text(values, end=False))
    with pytest.warns(tamrin.FileFormatWarning, match="no segment end marker") as record:
        f = tamrin.read(path)
    assert len(record) == 1 and str(record[0].message).startswith(f"{path}: ")
    np.testing.assert_array_equal(f.values, values)
    word = write("word.kvx", kvx_text(values).replace("1.0 1.0 1.0\n", "1.0 oops 1.0\n", 1))
    with pytest.warns(tamrin.FileFormatWarning, match='"oops" at node .0, 0, 0., component y'):
        f = tamrin.read(word)
    assert f.values[0, 0, 0, 1] == 0.0
    # Warnings turned into errors end the read with the warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error", tamrin.FileFormatWarning)
        with pytest.raises(tamrin.FileFormatWarning):
            tamrin.read(path)
    assert capfd.readouterr() == ("", "")


# ---------------------------------------------------------------------------
# Threads

def test_eight_threads_read_as_one_after_another(write):
    paths = []
    for n in range(8):
        d = ramp(1 + n % 2, 40 + n, 30) * (n + 1)
        if n % 2:
            paths.append(write(f"t{n}.vio", vio_bytes(d, swap=n % 4 == 1)))
        else:
            paths.append(write(f"t{n}.kvx", kvx_text(mesh_values(d))))
    alone = [tamrin.read(p).values.copy() for p in paths]
    results = [None] * 8
    start = threading.Barrier(8)

    def work(n):
        start.wait()
        for _ in range(5):
            results[n] = tamrin.read(paths[n]).values.copy()

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in range(8):
        np.testing.assert_array_equal(results[n], alone[n])


def test_the_gil_is_released_while_reading(tmp_path):
    # A thread reads a named pipe whose text is far larger than the pipe
    # holds; only the main thread, which needs the GIL to go on, writes it.
    # Had the read kept the GIL while it waits for data, neither could go
    # on: the child process would hang and be stopped.
    fifo = tmp_path / "pipe.kvx"
    os.mkfifo(fifo)
    text = kvx_text(np.full((1, 200, 300, 3), 0.5, np.float32))
    assert len(text) > 8 * 65536  # the pipe holds 64 KiB
    source = tmp_path / "text.kvx"
    source.write_text(text)
    script = (
        "import os, sys, threading, tamrin\n"
        "path, text = sys.argv[1], open(sys.argv[2], 'rb').read()\n"
        "writer = os.open(path, os.O_RDWR)\n"
        "out = {}\n"
        "t = threading.Thread(target=lambda: out.update(f=tamrin.read(path)))\n"
        "t.start()\n"
        "for at in range(0, len(text), 4096):\n"
        "    os.write(writer, text[at:at + 4096])\n"
        "os.close(writer)\n"
        "t.join()\n"
        "print(out['f'].shape, float(out['f'].values.sum()))\n")
    done = subprocess.run([sys.executable, "-c", script, str(fifo), str(source)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["(1,", "200,", "300)", "90000.0"]


def test_module_metadata_and_help():
    assert tamrin.__version__.count(".") >= 1
    functions = [tamrin.read, tamrin.write_kvx, tamrin.convert] + (
        [tamrin.render] if hasattr(tamrin, "render") else [])
    for thing in functions + [tamrin.Field, tamrin.FileFormatError, tamrin.FileFormatWarning]:
        assert thing.__doc__ and len(thing.__doc__) > 40
    for function in functions:
        # Every argument of the signature line is explained in the text
        # below it, which help() shows.
        signature, text = function.__doc__.split("\n", 1)
        for name in re.findall(r"(\w+): ", signature):
            assert name in text.split("\n", 2)[2], (function.__name__, name)
    assert issubclass(tamrin.FileFormatError, ValueError)
    assert issubclass(tamrin.FileFormatWarning, UserWarning)
