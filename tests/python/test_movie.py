"""tamrin.movie and render's figure options: movies read back with ffprobe,
a KVX field's units on its colour bar and scale bar, bad snapshots skipped
with a warning or, strictly, no movie."""

import json
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tamrin
from conftest import kvx_text

needs_movie = pytest.mark.skipif(not hasattr(tamrin, "movie"), reason="built without movies")
needs_render = pytest.mark.skipif(not hasattr(tamrin, "render"), reason="built without pictures")


def vortex_values(nx, ny, phase):
    """A vortex (nz=1) turned by phase, magnetisation in A/m."""
    y, x = np.mgrid[0:ny, 0:nx]
    a = np.arctan2(y - ny / 2 + 0.5, x - nx / 2 + 0.5) + np.pi / 2 + phase
    v = np.stack([np.cos(a), np.sin(a), np.zeros_like(a)], axis=-1) * 8e5
    return v[None].astype(np.float32)


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", "-of", "json",
         str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


@pytest.fixture
def run(write):
    """Twelve KVX snapshots of a turning vortex, in nm and A/m."""
    return [write(f"m{n:03d}.kvx", kvx_text(vortex_values(20, 16, 0.3 * n), step=(5, 5, 5),
                                            meshunit="nm", valueunit="A/m"))
            for n in range(12)]


@needs_movie
def test_movie_of_a_run(tmp_path, run, capfd):
    dst = tmp_path / "run.mp4"
    assert tamrin.movie(run, dst, fps=8, size=(333, 251), background="x", colour_bar=True,
                        scale_bar=True, label="{name} {index}", arrows="average") == 12
    s = probe(dst)
    assert (s["codec_name"], s["pix_fmt"], s["width"], s["height"], s["r_frame_rate"],
            s["nb_read_frames"]) == ("h264", "yuv420p", 334, 252, "8/1", "12")
    assert tamrin.movie([str(p) for p in run[:5]], tmp_path / "run.gif", fps=5,
                        size=(160, 120)) == 5
    assert probe(tmp_path / "run.gif")["nb_read_frames"] == "5"
    assert capfd.readouterr() == ("", "")


@needs_movie
def test_movie_leaves_the_log_level_of_the_process_alone(tmp_path, run):
    """The encoder's notices are quieted for its own context: the log level
    of FFmpeg's libraries, which is the host's, stays as the host set it
    (in a fresh interpreter, where the movie writer loads them first)."""
    script = """
import ctypes, ctypes.util, sys
import tamrin
avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
avutil.av_log_set_level(24)  # AV_LOG_WARNING
run, dst = sys.argv[1:-1], sys.argv[-1]
assert tamrin.movie(run, dst + ".mp4", size=(64, 48)) == len(run)
assert tamrin.movie(run, dst + ".gif", size=(64, 48)) == len(run)
print(avutil.av_log_get_level())
"""
    done = subprocess.run([sys.executable, "-c", script, *map(str, run[:3]), str(tmp_path / "m")],
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "24\n", "")


@needs_movie
def test_bad_snapshots_are_skipped_or_end_a_strict_run(tmp_path, run, write):
    bad = write("cut.kvx", kvx_text(vortex_values(20, 16, 0))[:900])
    dst = tmp_path / "run.mp4"
    with pytest.warns(tamrin.FileFormatWarning, match="cut.kvx"):
        assert tamrin.movie(run[:3] + [bad] + run[3:6], dst) == 6
    assert probe(dst)["nb_read_frames"] == "6"
    before = dst.read_bytes()
    with pytest.raises(tamrin.FileFormatError, match="cut.kvx"):
        tamrin.movie(run[:3] + [bad], dst, strict=True)
    assert dst.read_bytes() == before
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(OSError, match="no snapshot could be drawn"):
            tamrin.movie([bad], tmp_path / "none.mp4")
    assert not (tmp_path / "none.mp4").exists()
    cases = [
        (dict(paths=run, dst=tmp_path / "a.avi"), ValueError, "mp4"),
        (dict(paths=str(run[0]), dst=dst), TypeError, "sequence of paths"),
        (dict(paths=[], dst=dst), ValueError, "no snapshot"),
        (dict(paths=run, dst=dst, fps=0), ValueError, "frame rate 0"),
        (dict(paths=run, dst=dst, background="hue"), ValueError, "background"),
        (dict(paths=run, dst=dst, range=(1, 1)), ValueError, "range"),
        (dict(paths=run, dst=dst, arrows="mean"), ValueError, "arrows"),
        # The library's words, not the command line's option names.
        (dict(paths=run, dst=dst, colour_bar=True), ValueError,
         "^the colour bar shows the background's colours: choose a background too$"),
    ]
    for kwargs, error, words in cases:
        with pytest.raises(error, match=words):
            tamrin.movie(**kwargs)
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix in (".mp4", ".avi")) == [
        "run.mp4"]


@needs_render
def test_render_prints_the_fields_units(tmp_path, run):
    dst = tmp_path / "a.svg"
    tamrin.render(run[0], dst, background="y", colour_bar=True, scale_bar=True,
                  label="{title} {index}")
    texts = subprocess.run(
        ["xmllint", "--xpath", '//*[local-name()="text"]/text()', str(dst)], check=True,
        capture_output=True, text=True).stdout.split("\n")
    # 20 cells of 5 nm: a bar of at most 30 nm; values up to 800 kA/m.
    assert texts[:1] == ["t 0"]
    assert "kA/m" in texts
    assert "20 nm" in texts
    assert "-500" in texts and "500" in texts
