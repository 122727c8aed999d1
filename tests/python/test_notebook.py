"""A Field in a notebook: its PNG (_repr_png_), plot into matplotlib axes at
the field's physical extent, and to_xarray with the file's lattice."""

import io

import numpy as np
import pytest

import tamrin
from conftest import kvx_text, ramp

BASE = (2e-9, -4e-9, 1e-9)
STEP = (5e-9, 2.5e-9, 3e-9)


@pytest.fixture
def lattice_field(write):
    """A KVX field of 3 layers of 6 x 4 nodes with a base and steps."""
    values = np.asarray(ramp(3, 6, 4), np.float32).transpose(0, 2, 1, 3)
    return tamrin.read(write("f.kvx", kvx_text(values, title="run 7", desc=("a", "b"),
                                                 base=BASE, step=STEP, meshunit="m", ranges=False,
                                                 valueunit="A/m")))


def test_to_xarray_has_the_files_lattice_units_and_texts(lattice_field):
    xr = lattice_field.to_xarray()
    assert xr.dims == ("z", "y", "x", "component")
    assert xr.shape == (3, 4, 6, 3)
    for axis, name in enumerate("xyz"):
        n = xr.sizes[name]
        assert np.allclose(xr[name].values, BASE[axis] + STEP[axis] * np.arange(n), rtol=1e-12)
        assert xr[name].attrs["units"] == "m"
    assert list(xr["component"].values) == ["x", "y", "z"]
    assert xr.attrs == {"units": "A/m", "title": "run 7", "description": "ab", "meshunit": "m",
                        "valuemultiplier": 1.0}
    for name in "xyz":
        assert np.array_equal(xr[name].values, getattr(lattice_field, name))
    # The data are the field's values, not a copy.
    assert np.shares_memory(xr.values, lattice_field.values)
    assert float(xr.sel(x=BASE[0] + STEP[0], y=BASE[1], z=BASE[2], component="x")) == \
        lattice_field.values[0, 0, 1, 0]


def test_to_xarray_of_a_vio_field_is_in_node_units(tmp_path, make_vio):
    f = tamrin.read(make_vio(tmp_path / "v.vio", 7, 5, 2))
    xr = f.to_xarray()
    assert list(xr["x"].values) == list(range(7)) and list(xr["z"].values) == [0, 1]
    assert "units" not in xr["x"].attrs and xr.attrs == {}


needs_render = pytest.mark.skipif(not hasattr(tamrin, "render"), reason="built without render")


@needs_render
def test_repr_png_is_a_png_that_decodes(lattice_field):
    image = pytest.importorskip("matplotlib.image")
    png = lattice_field._repr_png_()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = image.imread(io.BytesIO(png), format="png")
    assert pixels.shape[:2] == (480, 640)
    # Something besides the white background is drawn.
    assert (pixels[..., :3] < 0.5).any()


@needs_render
def test_plot_places_the_picture_at_the_physical_extent(lattice_field):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots()
    shown = lattice_field.plot(ax, size=(400, 300))
    # The field's range box (half a step beyond the outer nodes) lies
    # inside the image's extent, and its margins are small.
    x0, x1, y0, y1 = shown.get_extent()
    lo = (BASE[0] - STEP[0] / 2, BASE[1] - STEP[1] / 2)
    hi = (BASE[0] + 5.5 * STEP[0], BASE[1] + 3.5 * STEP[1])
    assert x0 < lo[0] < hi[0] < x1 and y0 < lo[1] < hi[1] < y1
    assert (hi[0] - lo[0]) / (x1 - x0) > 0.8
    assert ax.get_xlabel() == "x (m)" and ax.get_title() == "run 7"
    # A colour bar of the picture's colouring.
    bar = fig.colorbar(shown)
    assert bar.vmin == -1 and bar.vmax == 1
    fig.canvas.draw()
    plt.close(fig)
    with pytest.raises(ValueError, match="rotation"):
        lattice_field.plot(ax, rotation=90)
    with pytest.raises(ValueError, match="No z layer 5"):
        lattice_field.plot(ax, layer=5)
