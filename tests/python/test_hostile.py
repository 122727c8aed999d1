"""Hostile names and bytes at the module's entry points: names holding a NUL
byte, outputs that are their own input by any name, and reports or names
that are not UTF-8 (always the module's own exception types)."""

import os
import warnings

import numpy as np
import pytest

import tamrin
from conftest import kvx_text, ramp, vio_bytes

HAS_RENDER = hasattr(tamrin, "render")


@pytest.fixture
def field_files(tmp_path):
    """keep.kvx (a KVX file) and a.vio (a VIO file), with their bytes."""
    keep = tmp_path / "keep.kvx"
    keep.write_text(kvx_text(np.ones((1, 2, 2, 3), np.float32)))
    vio = tmp_path / "a.vio"
    vio.write_bytes(vio_bytes(ramp(1, 3, 2)))
    return {p: p.read_bytes() for p in (keep, vio)}


def test_names_with_a_nul_byte_are_refused_everywhere(tmp_path, field_files):
    keep, vio = list(field_files)
    values = np.zeros((1, 1, 1, 3), np.float32)
    calls = [
        lambda n: tamrin.read(n),
        lambda n: tamrin.write_kvx(n, values),
        lambda n: tamrin.write_vti(n, values),
        lambda n: tamrin.write_npy(n, values),
        lambda n: tamrin.write_vio(n, values),
        lambda n: tamrin.open_run([n]),
        lambda n: tamrin.convert(vio, n),
        lambda n: tamrin.convert(n, tmp_path / "out.npy"),
    ]
    calls += [lambda n: tamrin.table([n])]
    if HAS_RENDER:
        calls += [lambda n: tamrin.render(vio, n), lambda n: tamrin.render(n, tmp_path / "o.png")]
    if hasattr(tamrin, "movie"):
        calls += [lambda n: tamrin.movie([vio], n), lambda n: tamrin.movie([n], tmp_path / "m.mp4")]
    for call in calls:
        for name in (f"{keep}\0.new", f"{vio}\0.kvx", f"{keep}\0.png", os.fsencode(vio) + b"\0x"):
            with pytest.raises(ValueError, match="embedded null byte"):
                call(name)
    # Nothing was read, written or replaced.
    assert sorted(os.listdir(tmp_path)) == ["a.vio", "keep.kvx"]
    for path, before in field_files.items():
        assert path.read_bytes() == before


def test_an_output_is_never_its_own_input(tmp_path, field_files):
    keep, vio = list(field_files)
    (tmp_path / "sub").mkdir()
    os.link(vio, tmp_path / "hard.npy")
    os.symlink("a.vio", tmp_path / "soft.vti")
    names = [vio, str(vio), tmp_path / "sub" / ".." / "a.vio", tmp_path / "hard.npy",
             tmp_path / "soft.vti"]
    for dst in names:
        with pytest.raises(OSError, match="it is the input"):
            tamrin.convert(vio, dst, format="npy")
        if HAS_RENDER:
            # A picture name for the field's file (its own name a .png).
            picture = tmp_path / "pic.png"
            os.link(vio, picture)
            for src in (vio, tamrin.read(vio)):
                with pytest.raises(OSError, match="it is the input"):
                    tamrin.render(src, picture)
            os.unlink(picture)
    if hasattr(tamrin, "movie"):
        os.link(vio, tmp_path / "run.mp4")
        with pytest.raises(OSError, match="it is the input"):
            tamrin.movie([keep, vio], tmp_path / "run.mp4")
        os.unlink(tmp_path / "run.mp4")
    assert vio.read_bytes() == field_files[vio]
    assert os.path.islink(tmp_path / "soft.vti")
    # Another file by that name is written over as always.
    tamrin.convert(keep, tmp_path / "hard.npy")
    assert vio.read_bytes() == field_files[vio]
    assert np.load(tmp_path / "hard.npy").shape == (1, 2, 2, 3)


def test_bytes_that_are_not_utf8_give_the_modules_exceptions(tmp_path, write):
    good = kvx_text(np.ones((1, 2, 2, 3), np.float32))
    # A data word that is not UTF-8: a warning (the node reads as 0).
    bad_word = good.encode().replace(b"1.0 1.0 1.0\n", b"1.0 \xff\xfe 1.0\n", 1)
    with pytest.warns(tamrin.FileFormatWarning, match="\ufffd") as record:
        tamrin.read(write("word.kvx", bad_word))
    assert len(record) == 1
    # A fatal report that quotes a file name that is not UTF-8 (a KVX file
    # without its data): FileFormatError, the name's bytes as surrogates in
    # filename and as U+FFFD in the report's text.
    cut = os.path.join(os.fsencode(tmp_path), b"cut\xff.kvx")
    with open(cut, "wb") as f:
        f.write(good.encode()[:good.index("# Begin: data")])
    with pytest.raises(tamrin.FileFormatError) as e:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tamrin.read(cut)
    assert e.value.filename == os.fsdecode(cut)
    assert str(e.value).startswith(os.fsdecode(cut) + ": ")
    assert "cut\ufffd.kvx (no data section found)" in e.value.report
    # File names that are not UTF-8: reported by their bytes (surrogates).
    folder = os.fsencode(tmp_path)
    for name in (b"\xff.kvx", b"caf\xe9.vio"):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(bad_word if name.endswith(b".kvx") else vio_bytes(ramp(1, 2, 2))[:-9])
        text = os.fsdecode(path)
        try:
            with pytest.warns(tamrin.FileFormatWarning) as record:
                tamrin.read(path)
            assert str(record[0].message).startswith(text + ": ")
        except tamrin.FileFormatError as error:
            assert error.filename == text and str(error).startswith(text + ": ")
        # A failure to write that names the file: OSError.
        with pytest.raises(OSError):
            tamrin.write_kvx(os.path.join(folder, b"missing\xff", name),
                             np.zeros((1, 1, 1, 3), np.float32))
        with pytest.raises(FileNotFoundError) as missing:
            tamrin.read(os.path.join(folder, b"gone\xff.vio"))
        assert missing.value.filename == os.fsdecode(os.path.join(folder, b"gone\xff.vio"))
    # A conversion whose input's report and output's name are not UTF-8.
    src = os.path.join(folder, b"\xff.kvx")
    with pytest.warns(tamrin.FileFormatWarning):
        tamrin.convert(src, os.path.join(folder, b"\xfe.npy"))
    with pytest.warns(tamrin.FileFormatWarning):
        with pytest.raises(OSError) as e:
            tamrin.convert(src, os.path.join(folder, b"no\xfe", b"x.npy"))
    assert "\ufffd" in str(e.value) or "\udcfe" in str(e.value)


def test_texts_written_into_xml_are_utf8(tmp_path, write):
    # A value unit in Latin-1 (and bytes no UTF-8 has): the VTI file's XML
    # is what xmllint accepts and VTK reads, the unit with U+FFFD in place
    # of each such byte.
    import subprocess
    vtk = pytest.importorskip("vtk")
    values = np.arange(12, dtype=np.float32).reshape(1, 2, 2, 3)
    for unit, name in ((b"\xb5T", "\ufffdT"), (b"A/m\xff\xfe<&>", "A/m\ufffd\ufffd<&>"),
                       (b"\xc2\xb5T", "\u00b5T")):
        src = write("unit.kvx", kvx_text(values).encode().replace(b"# valueunit: A/m",
                                                                  b"# valueunit: " + unit))
        dst = tmp_path / "unit.vti"
        tamrin.convert(src, dst)
        # The XML part: the raw values appended after "_" are VTK's own
        # (no XML parser reads them), so they are left out.
        head = dst.read_bytes().split(b"\n   _", 1)[0] + b"</AppendedData></VTKFile>\n"
        xmllint = subprocess.run(["xmllint", "--noout", "-"], input=head, capture_output=True)
        assert xmllint.returncode == 0, xmllint.stderr
        reader = vtk.vtkXMLImageDataReader()
        reader.SetFileName(str(dst))
        reader.Update()
        data = reader.GetOutput().GetPointData()
        assert data.GetNumberOfArrays() == 1
        assert data.GetArrayName(0) == name
        assert data.GetArray(0).GetNumberOfTuples() == 4
