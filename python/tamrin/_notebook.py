"""A Field in notebooks: its picture (_repr_png_), the picture in matplotlib
axes (plot) and the field as an xarray.DataArray (to_xarray)."""

import io
import math

from . import _tamrin

# The picture a notebook shows of a field.
NOTEBOOK_SIZE = (640, 480)


def data_array(values, info, name=None):
    """values (..., nz, ny, nx, 3) as an xarray.DataArray whose last four
    dimensions are (z, y, x, component), with the coordinates and
    attributes that info (a Field's or a header's texts, base and step)
    gives: its node positions x, y and z, as Field.x, .y and .z give them."""
    import xarray

    x, y, z = info["x"], info["y"], info["z"]
    unit = info.get("meshunit")
    axis_attrs = {"units": unit} if unit is not None else {}
    coords = {
        "z": ("z", z, axis_attrs),
        "y": ("y", y, axis_attrs),
        "x": ("x", x, axis_attrs),
        "component": ["x", "y", "z"],
    }
    attrs = {}
    for key, attr in (("valueunit", "units"), ("title", "title"), ("desc", "description"),
                      ("meshunit", "meshunit"), ("valuemultiplier", "valuemultiplier")):
        if info.get(key) is not None:
            attrs[attr] = info[key]
    leading = tuple(f"dim_{n}" for n in range(values.ndim - 4))
    return xarray.DataArray(values, dims=leading + ("z", "y", "x", "component"), coords=coords,
                            attrs=attrs, name=name)


def field_info(field):
    return {key: getattr(field, key) for key in
            ("title", "desc", "meshunit", "valueunit", "valuemultiplier", "x", "y", "z")}


def to_xarray(self):
    """The field as an xarray.DataArray of dims (z, y, x, component).

    The data are the field's values (no copy; the array keeps the field
    alive).  The coordinates z, y and x are Field.z, .y and .x, the nodes'
    positions in the mesh unit (base + step * index; node units when the
    file has no base or step), each with attrs["units"] the mesh unit;
    component is "x", "y", "z".  attrs: units (the value unit), title,
    description, meshunit, valuemultiplier, each where the file has it.
    Needs python3-xarray."""
    return data_array(self.values, field_info(self), name=self.title or self.path)


def repr_png(self):
    """The renderer's picture of the field (the middle z layer, the
    renderer's default colouring and outline), as PNG bytes: what a notebook
    shows for a Field."""
    return _tamrin._picture(self, size=NOTEBOOK_SIZE)[0]


def plot(self, ax=None, *, size=(800, 600), **options):
    """Draws the renderer's picture of the field into matplotlib axes.

    ax:      the axes (matplotlib.axes.Axes); None: the current axes.
    size:    the picture's (width, height) in pixels.
    options: render()'s subsample, colour, legend and layer (rotation 0 only:
             the axes are the field's x and y).

    The picture is an image placed at the field's physical extent (the range
    box in the mesh unit), so the axes' ticks, limits and aspect are the
    field's.  Returns the matplotlib.image.AxesImage; its colour map and
    norm are the picture's colouring (the out-of-plane share v.z / |v| from
    -1 to 1, or the in-plane angle from 0 to 360 degrees), so
    figure.colorbar(image) draws the colour bar of the picture.  Needs
    python3-matplotlib."""
    import matplotlib.colors
    import matplotlib.image
    import matplotlib.pyplot

    if options.get("rotation", 0) != 0:
        raise ValueError("plot draws the field unturned (rotation 0), its x and y the axes'")
    options.pop("rotation", None)
    png, (left, top, right, bottom) = _tamrin._picture(self, size=size, **options)
    image = matplotlib.image.imread(io.BytesIO(png), format="png")
    if ax is None:
        ax = matplotlib.pyplot.gca()

    # Picture pixels to mesh units: the range box (node units) lies from
    # (left, top) to (right, bottom) in the picture.
    (xmin, ymin, _), (xmax, ymax, _) = self.range
    # Base and step as Field.x and .y place the nodes: a step of 0 or one
    # that is not finite counts as 1.
    base = self.base or (0.0, 0.0, 0.0)
    step = [s if s and math.isfinite(s) else 1.0 for s in (self.step or (1.0, 1.0, 1.0))]
    height, width = image.shape[:2]

    def along(pixel, lo_pixel, hi_pixel, lo, hi, axis):
        span = hi_pixel - lo_pixel
        node = lo + (pixel - lo_pixel) * (hi - lo) / span if span != 0 else lo
        return base[axis] + step[axis] * node

    extent = (along(0, left, right, xmin, xmax, 0), along(width, left, right, xmin, xmax, 0),
              along(height, bottom, top, ymin, ymax, 1), along(0, bottom, top, ymin, ymax, 1))
    if options.get("colour", "outofplane") == "angle":
        cmap, norm, label = "hsv", matplotlib.colors.Normalize(0, 360), "in-plane angle (degrees)"
    else:
        cmap = matplotlib.colors.ListedColormap(_tamrin._colour_map(), name="tamrin_outofplane")
        norm, label = matplotlib.colors.Normalize(-1, 1), "out-of-plane share v.z / |v|"
    shown = ax.imshow(image, extent=extent, origin="upper", cmap=cmap, norm=norm,
                      interpolation="antialiased")
    shown.colorbar_label = label
    unit = self.meshunit
    ax.set_xlabel(f"x ({unit})" if unit else "x")
    ax.set_ylabel(f"y ({unit})" if unit else "y")
    if self.title:
        ax.set_title(self.title)
    return shown


def extend(field_type):
    """Gives the Field type its notebook methods (the picture ones only when
    the module has the renderer)."""
    field_type.to_xarray = to_xarray
    if hasattr(_tamrin, "_picture"):
        field_type._repr_png_ = repr_png
        field_type.plot = plot
