// render.cpp - drawing a display frame with Cairo, into PNG, SVG and PDF.
//
// Each drawing item of the frame becomes one Cairo path, in the geometry
// the Tk canvas gives the same item: an arrow is its line (butt ends) and
// Tk's arrowhead polygon, filled as one outline; a diamond is a polygon
// filled in its colour and outlined in its outline colour; a square is a
// rectangle filled and outlined so, with a line of one pixel; a dot a
// filled rectangle; a cross and an outline segment are lines; an arrow's
// rim is its outline filled and stroked with round joins.  Lines
// narrower than a pixel are drawn one pixel wide, as the canvas draws
// them.  Canvas coordinates are pixels of the picture, so a PNG matches the
// canvas pixel for pixel up to anti-aliasing, and SVG and PDF keep the same
// shapes as vectors.  Cairo's functions come through cairoload.h, which
// opens the library when the first picture is made.

#include <tamrin/render.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <tamrin/convert.h>
#include <tamrin/cpus.h>
#include <tamrin/drawing.h>
#include <tamrin/outputfile.h>

#include "cairoload.h"
#include "png_write.h"
#include "support/threadrun.h"

namespace tamrin {

namespace {

// Height of the legend's colour ramp, and its place in the legend strip
// (as the viewer's legend: the ramp from x 40 to 168 between y 4 and 18 of
// a 200 x 22 canvas, labels beside and on it).
constexpr int LEGEND_WIDTH = 200;
constexpr int LEGEND_PAD = 2;
constexpr double LEGEND_RAMP_X = 40, LEGEND_RAMP_TOP = 4, LEGEND_RAMP_BOTTOM = 18;
constexpr double LEGEND_RAMP_WIDTH = 128;
constexpr double LEGEND_TEXT_SIZE = 11;

// A PNG is drawn in bands of at least this many rows, one a thread.
constexpr int MIN_BAND_ROWS = 32;

void SetColour(cairo_t *cr, DisplayColor c) {
    Cairo().set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

// The canvas draws a line narrower than one pixel one pixel wide.
double LineWidth(int width) {
    return width < 1 ? 1.0 : static_cast<double>(width);
}

// The closed polygon through the first n points of x and y.
void PolygonPath(cairo_t *cr, const double *x, const double *y, int n) {
    Cairo().move_to(cr, x[0], y[0]);
    for (int k = 1; k < n; ++k) Cairo().line_to(cr, x[k], y[k]);
    Cairo().close_path(cr);
}

// The outline of a canvas arrow (drawing.h's ArrowOutline).
void ArrowPath(cairo_t *cr, const DrawItem &d) {
    double x[ARROW_CORNERS], y[ARROW_CORNERS];
    ArrowOutline(d, x, y);
    PolygonPath(cr, x, y, ARROW_CORNERS);
}

// Fills the current path in the item's colour and outlines it in its
// outline colour: one element of an SVG, which keeps a fill and the stroke
// of the same path together.
void FillAndOutline(cairo_t *cr, const DrawItem &d, double width, cairo_line_join_t join) {
    Cairo().set_line_width(cr, width);
    Cairo().set_line_join(cr, join);
    SetColour(cr, d.color);
    Cairo().fill_preserve(cr);
    if (!(d.outline == d.color)) SetColour(cr, d.outline);
    Cairo().stroke(cr);
}

// Arrows in a row of the same colour, gathered into one path and filled
// at once: a PNG fills thousands of arrows, most of them in a few colours
// (the plane's black), and one fill each costs more than drawing them.
// All arrow outlines run the same way round, so the gathered path covers
// their union.  Only a picture that keeps no elements (a PNG) gathers;
// an SVG or PDF keeps one element per canvas item.
class ArrowRun {
  public:
    explicit ArrowRun(bool gather) : gather_(gather) {}
    // Adds the arrow to the run (filling the run first when its colour
    // differs), or fills it alone when not gathering.
    void Add(cairo_t *cr, const DrawItem &d) {
        if (pending_ && !(d.color == color_)) Fill(cr);
        if (!pending_) SetColour(cr, d.color);
        color_ = d.color;
        ArrowPath(cr, d);
        pending_ = true;
        if (!gather_) Fill(cr);
    }
    // Fills the arrows gathered so far.
    void Fill(cairo_t *cr) {
        if (pending_) Cairo().fill(cr);
        pending_ = false;
    }

  private:
    bool gather_;
    bool pending_ = false;
    DisplayColor color_;
};

// Draws one drawing item as one path (an arrow through the run).
void PutItem(cairo_t *cr, const DrawItem &d, ArrowRun &arrows) {
    if (d.kind == DrawItem::ARROW) {
        arrows.Add(cr, d);
        return;
    }
    arrows.Fill(cr);
    switch (d.kind) {
        case DrawItem::ARROW:
            break;
        case DrawItem::DIAMOND:
            PolygonPath(cr, d.x, d.y, 4);
            FillAndOutline(cr, d, LineWidth(d.width), CAIRO_LINE_JOIN_ROUND);
            break;
        case DrawItem::RIM:
            PolygonPath(cr, d.x, d.y, ARROW_CORNERS);
            FillAndOutline(cr, d, LineWidth(d.width), CAIRO_LINE_JOIN_ROUND);
            break;
        case DrawItem::SQUARE:
            Cairo().rectangle(cr, d.x[0], d.y[0], d.x[1] - d.x[0], d.y[1] - d.y[0]);
            FillAndOutline(cr, d, 1.0, CAIRO_LINE_JOIN_MITER);
            break;
        case DrawItem::DOT:
            SetColour(cr, d.color);
            Cairo().rectangle(cr, d.x[0], d.y[0], d.x[1] - d.x[0], d.y[1] - d.y[0]);
            Cairo().fill(cr);
            break;
        case DrawItem::CROSS:
        case DrawItem::SEGMENT:
            // The canvas draws a segment between the whole pixels nearest
            // to its ends (half away from zero); the cross is whole already.
            if (d.kind == DrawItem::CROSS)
                SetColour(cr, d.color);
            else
                Cairo().set_source_rgb(cr, 0, 0, 0);
            Cairo().move_to(cr, RoundToInt(d.x[0]), RoundToInt(d.y[0]));
            Cairo().line_to(cr, RoundToInt(d.x[1]), RoundToInt(d.y[1]));
            Cairo().set_line_width(cr, d.kind == DrawItem::CROSS ? LineWidth(d.width) : 1.0);
            Cairo().set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            Cairo().stroke(cr);
            break;
    }
}

// The legend, its left top corner at (x, y), in the colours the items get
// (ValueColor, the one colour function).  Out of plane, as the viewer
// shows it: the colour map's entries 0, 2, ..., 128 and 129, 131, ...,
// 255 as bars from -z to +z, "-z" left of the ramp, "in plane" in white
// on its black middle, "+z" right of it.  By angle: a colour wheel of the
// in-plane directions (the picture's +x at the right, counter-clockwise),
// and beside it the ramp of the +x direction from -z (dark) to +z (light).
void PutLegend(cairo_t *cr, double x, double y, const DisplayFrame &frame) {
    const DisplayColorMapClass &map = frame.GetColorMap();
    const DisplayColouring colouring = frame.GetColouring();
    Cairo().save(cr);
    Cairo().translate(cr, x, y);
    Cairo().set_source_rgb(cr, 0xD9 / 255.0, 0xD9 / 255.0, 0xD9 / 255.0);
    Cairo().rectangle(cr, 0, 0, LEGEND_WIDTH, LEGEND_HEIGHT - 2 * LEGEND_PAD);
    Cairo().fill(cr);
    const double top = LEGEND_RAMP_TOP, bottom = LEGEND_RAMP_BOTTOM;
    const double mid = (top + bottom) / 2;
    if (colouring == DisplayColouring::ANGLE) {
        constexpr int SECTORS = 72;
        constexpr double PI = 3.14159265358979323846;
        const double r = (bottom - top) / 2 + 2;
        for (int k = 0; k < SECTORS; ++k) {
            const double a0 = 2 * PI * k / SECTORS, a1 = 2 * PI * (k + 1) / SECTORS;
            const double am = (a0 + a1) / 2;
            SetColour(cr, ValueColor(WheelDirection(am), colouring, map));
            Cairo().move_to(cr, LEGEND_RAMP_X / 2, mid);
            Cairo().arc_negative(cr, LEGEND_RAMP_X / 2, mid, r, -a0, -a1);
            Cairo().close_path(cr);
            Cairo().fill(cr);
        }
    }
    for (int i = 0; i < COLORMAPSIZE; i += i < 128 ? 2 : (i == 128 ? 1 : 2)) {
        DisplayColor c = map.GetRgb(i);
        if (colouring == DisplayColouring::ANGLE) {
            // The out-of-plane share of entry i, on a vector along +x.
            const double share = (i + 0.5) / 128.0 - 1.0;
            c = ValueColor(Vec3f(static_cast<float>(std::sqrt(1 - share * share)), 0,
                                 static_cast<float>(share)),
                           colouring, map);
        }
        SetColour(cr, c);
        Cairo().rectangle(cr, LEGEND_RAMP_X + i / 2, top, 1, bottom - top);
        Cairo().fill(cr);
    }
    Cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    Cairo().set_font_size(cr, LEGEND_TEXT_SIZE);
    // anchor: 0 the left edge at ax, 0.5 centred on it, 1 the right edge.
    const auto label = [&](const char *text, double ax, double anchor) {
        cairo_text_extents_t ext;
        Cairo().text_extents(cr, text, &ext);
        Cairo().move_to(cr, ax - anchor * ext.x_advance, mid - (ext.y_bearing + ext.height / 2));
        Cairo().show_text(cr, text);
    };
    Cairo().set_source_rgb(cr, 0, 0, 0);
    if (colouring != DisplayColouring::ANGLE) label("-z", LEGEND_RAMP_X - 4, 1.0);
    label("+z", LEGEND_RAMP_X + LEGEND_RAMP_WIDTH + 4, 0.0);
    Cairo().set_source_rgb(cr, 1, 1, 1);
    if (colouring != DisplayColouring::ANGLE)
        label("in plane", LEGEND_RAMP_X + LEGEND_RAMP_WIDTH / 2, 0.5);
    Cairo().restore(cr);
}

// Where the frame's picture goes in a picture file: its left top corner at
// (ox, oy) of a width x height drawing, with the legend in the strip at the
// bottom right when asked.
struct Placement {
    int ox = 0, oy = 0, width = 0, height = 0;
    bool legend = false;
};

// How far an item's paint can reach above and below its points: an
// arrowhead's breadth beyond its line's edge, a line's half width, and a
// pixel of anti-aliasing.
double ItemReach(const DrawItem &d) {
    switch (d.kind) {
        case DrawItem::ARROW:
            return d.breadth + d.width + 2.0;
        case DrawItem::DIAMOND:
        case DrawItem::CROSS:
        case DrawItem::RIM:
            return d.width + 2.0;
        default:
            return 2.0;
    }
}

// True when some paint of the item can fall on the rows from top to bottom
// (frame pixels).
bool ItemMeetsRows(const DrawItem &d, double top, double bottom) {
    const int points = d.kind == DrawItem::RIM       ? ARROW_CORNERS
                       : d.kind == DrawItem::DIAMOND ? 4
                                                     : 2;
    double low = d.y[0], high = d.y[0];
    for (int k = 1; k < points; ++k) {
        low = std::min(low, d.y[k]);
        high = std::max(high, d.y[k]);
    }
    const double reach = ItemReach(d);
    return high + reach >= top && low - reach <= bottom;
}

// Draws the frame as placed, on the rows from top to bottom of the drawing
// (the whole drawing for SVG and PDF; one band of a PNG's rows, whose
// surface holds only those rows, when drawing on several threads): items
// that cannot reach those rows are passed over.  White behind everything
// for a PNG; SVG and PDF draw only the items, so that every element is one
// canvas item.
void PutPicture(cairo_t *cr, const DisplayFrame &frame, const Placement &at, bool background,
                double top, double bottom) {
    if (background) {
        Cairo().set_source_rgb(cr, 1, 1, 1);
        Cairo().paint(cr);
    }
    // The canvas puts canvas coordinate (x, y) at the middle of pixel
    // (x, y), so a one-pixel line on whole coordinates covers one row.
    Cairo().save(cr);
    Cairo().translate(cr, at.ox + 0.5, at.oy + 0.5);
    const double frame_top = top - at.oy - 0.5, frame_bottom = bottom - at.oy - 0.5;
    ArrowRun arrows(background);
    DrawFrameItems(frame, [&](const DrawItem &d) {
        if (ItemMeetsRows(d, frame_top, frame_bottom)) PutItem(cr, d, arrows);
        return 0;
    });
    arrows.Fill(cr);
    Cairo().restore(cr);
    if (at.legend) {
        PutLegend(cr, at.width - LEGEND_WIDTH - LEGEND_PAD, at.height - LEGEND_HEIGHT + LEGEND_PAD,
                  frame);
    }
}

// Where a vector surface writes: the stream, and the system's error number
// of the first write that failed, which Cairo's status only calls a write
// error.
struct StreamSink {
    FILE *out;
    int error = 0;
};

cairo_status_t WriteToStream(void *closure, const unsigned char *data, unsigned int length) {
    auto *sink = static_cast<StreamSink *>(closure);
    if (std::fwrite(data, 1, length, sink->out) == length) return CAIRO_STATUS_SUCCESS;
    if (sink->error == 0) sink->error = errno;
    return CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { Cairo().surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t *cr) const { Cairo().destroy(cr); }
};

// Draws the placed picture into a PNG image, in one band of rows a
// thread: each band is a surface on the image's own rows.  The empty text,
// or what went wrong.
std::string DrawImage(const DisplayFrame &frame, const Placement &at, int threads,
                      cairo_surface_t *image) {
    unsigned char *data = Cairo().image_surface_get_data(image);
    const int stride = Cairo().image_surface_get_stride(image);
    const int bands = std::max(1, std::min(threads, at.height / MIN_BAND_ROWS));
    std::vector<std::string> why(static_cast<std::size_t>(bands));
    RunOnThreads(bands, [=, &frame, &at, &why](int b) {
        const int first = static_cast<int>(static_cast<long long>(at.height) * b / bands);
        const int last = static_cast<int>(static_cast<long long>(at.height) * (b + 1) / bands);
        std::unique_ptr<cairo_surface_t, SurfaceDeleter> rows(Cairo().image_surface_create_for_data(
            data + static_cast<std::size_t>(first) * stride, CAIRO_FORMAT_RGB24, at.width,
            last - first, stride));
        std::unique_ptr<cairo_t, ContextDeleter> cr(Cairo().create(rows.get()));
        Cairo().translate(cr.get(), 0, -first);
        PutPicture(cr.get(), frame, at, true, first, last);
        if (Cairo().status(cr.get()) != CAIRO_STATUS_SUCCESS)
            why[b] = Cairo().status_to_string(Cairo().status(cr.get()));
    });
    for (const std::string &w : why) {
        if (!w.empty()) return w;
    }
    Cairo().surface_mark_dirty(image);
    return std::string();
}

// Draws and writes the placed picture in the format to out, a PNG on up to
// threads threads; the empty text, or what went wrong.
std::string WritePicture(const DisplayFrame &frame, const Placement &at, PictureFormat format,
                         int threads, FILE *out) {
    const CairoLibrary &cairo = CairoApi();
    if (!cairo.error.empty()) return cairo.error;
    if (threads < 1) threads = UsableCpuCount();
    StreamSink sink{out};
    // Cairo's text for a status, but the system's reason for a failed write.
    const auto reason = [&sink](cairo_status_t status) {
        if (status == CAIRO_STATUS_WRITE_ERROR && sink.error != 0)
            return SystemErrorText(sink.error);
        return std::string(Cairo().status_to_string(status));
    };
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
    switch (format) {
        case PictureFormat::PNG:
            surface.reset(Cairo().image_surface_create(CAIRO_FORMAT_RGB24, at.width, at.height));
            break;
        case PictureFormat::SVG:
            surface.reset(
                Cairo().svg_surface_create_for_stream(WriteToStream, &sink, at.width, at.height));
            break;
        case PictureFormat::PDF:
            surface.reset(
                Cairo().pdf_surface_create_for_stream(WriteToStream, &sink, at.width, at.height));
            break;
    }
    if (Cairo().surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return reason(Cairo().surface_status(surface.get()));
    if (format == PictureFormat::PNG) {
        std::string why = DrawImage(frame, at, threads, surface.get());
        if (!why.empty()) return why;
        Cairo().surface_flush(surface.get());
        return WritePng(Cairo().image_surface_get_data(surface.get()), at.width, at.height,
                        Cairo().image_surface_get_stride(surface.get()), threads, out);
    }
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(Cairo().create(surface.get()));
        PutPicture(cr.get(), frame, at, false, 0, at.height);
        if (Cairo().status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return reason(Cairo().status(cr.get()));
    }
    Cairo().surface_finish(surface.get());
    const cairo_status_t status = Cairo().surface_status(surface.get());
    return status == CAIRO_STATUS_SUCCESS ? std::string() : reason(status);
}

// Writes the picture to a pending file at path and puts it in place; 0, or
// 1 with the reason in error.  threads 0 means every usable CPU.
int WritePictureFile(const DisplayFrame &frame, const Placement &at, const char *path,
                     PictureFormat format, int threads, std::string &error) {
    OutputFile file(path);
    std::string why = file.Error();
    if (file.Stream() != nullptr) why = WritePicture(frame, at, format, threads, file.Stream());
    if (why.empty() && !file.Commit()) why = file.Error();
    if (why.empty()) return 0;
    error = std::string("cannot write ") + path + ": " + why;
    return 1;
}

int CoordsOfRotation(int degrees) {
    switch (degrees) {
        case 90:
            return CS_DISPLAY_ROT_90;
        case 180:
            return CS_DISPLAY_ROT_180;
        case 270:
            return CS_DISPLAY_ROT_270;
        default:
            return CS_DISPLAY_STANDARD;
    }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

struct FormatName {
    PictureFormat format;
    const char *name;
    const char *extension;
};
constexpr FormatName FORMATS[] = {
    {PictureFormat::PNG, "png", ".png"},
    {PictureFormat::SVG, "svg", ".svg"},
    {PictureFormat::PDF, "pdf", ".pdf"},
};

}  // namespace

bool PictureFormatFromName(std::string_view name, PictureFormat &format) {
    for (const FormatName &f : FORMATS) {
        if (name == f.name) {
            format = f.format;
            return true;
        }
    }
    return false;
}

bool PictureFormatOfPath(std::string_view path, PictureFormat &format) {
    for (const FormatName &f : FORMATS) {
        const std::size_t n = std::strlen(f.extension);
        if (path.size() > n && EqualNoCase(path.substr(path.size() - n), f.extension)) {
            format = f.format;
            return true;
        }
    }
    return false;
}

const char *PictureExtension(PictureFormat format) {
    for (const FormatName &f : FORMATS) {
        if (f.format == format) return f.extension;
    }
    return "";
}

std::string CheckPictureOptions(const PictureOptions &o) {
    const auto side = [](int n) { return n >= 1 && n <= MAX_PICTURE_SIDE; };
    if (!side(o.width) || !side(o.height)) {
        return "picture size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
               ": each side must be 1 to " + std::to_string(MAX_PICTURE_SIDE) + " pixels";
    }
    if (o.legend && (o.width < LEGEND_MIN_WIDTH || o.height <= LEGEND_HEIGHT)) {
        return "picture size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
               ": too small for the legend (at least " + std::to_string(LEGEND_MIN_WIDTH) + " x " +
               std::to_string(LEGEND_HEIGHT + 1) + " pixels)";
    }
    if (!(o.subsample >= 0) || !std::isfinite(o.subsample) || o.subsample > 1e9) {
        return "subsampling must be a positive number of node spacings";
    }
    if (o.rotation != 0 && o.rotation != 90 && o.rotation != 180 && o.rotation != 270) {
        return "rotation " + std::to_string(o.rotation) + ": must be 0, 90, 180 or 270";
    }
    if (o.layer < -1) return "layer " + std::to_string(o.layer) + ": must be 0 or more";
    if (!(o.arrow_length >= DisplayFrame::MIN_ARROW_FACTOR &&
          o.arrow_length <= DisplayFrame::MAX_ARROW_FACTOR)) {
        char text[120];
        std::snprintf(text, sizeof text, "arrow length factor %g: must be from %g to %g",
                      static_cast<double>(o.arrow_length),
                      static_cast<double>(DisplayFrame::MIN_ARROW_FACTOR),
                      static_cast<double>(DisplayFrame::MAX_ARROW_FACTOR));
        return text;
    }
    return std::string();
}

int RenderFrame(const DisplayFrame &frame, int width, int height, bool legend, const char *path,
                PictureFormat format, std::string &error, int threads) {
    const auto side = [](int n) { return n >= 1 && n <= MAX_PICTURE_SIDE; };
    if (!side(width) || !side(height)) {
        error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                ": each side must be 1 to " + std::to_string(MAX_PICTURE_SIDE) + " pixels";
        return 1;
    }
    if (frame.GetCoords() < CS_DISPLAY_STANDARD || frame.GetCoords() > CS_DISPLAY_ROT_270) {
        error = "the frame is not in a display coordinate system";
        return 1;
    }
    Placement at;
    at.width = width;
    at.height = height;
    at.legend = legend;
    return WritePictureFile(frame, at, path, format, threads, error);
}

namespace {

// Sets the frame up for the mesh with the options, as the viewer opens a
// file and fits it to its window: set up for the picture (less the
// legend's strip), sampled as asked, fitted exactly, and placed in the
// middle as the viewer centres a picture smaller than its window.  false,
// with the reason in error, for options that cannot be drawn or a layer
// the field lacks.
bool SetUpMeshFrame(Mesh &mesh, const PictureOptions &options, DisplayFrame &frame, Placement &at,
                    std::string &error) {
    error = CheckPictureOptions(options);
    if (!error.empty()) return false;
    // A field of several layers is drawn one layer at a time.
    int nx = 0, ny = 0, nz = 0;
    mesh.GetDimensions(nx, ny, nz);
    const int layer = options.layer < 0 ? nz / 2 : options.layer;
    if (nz > 0 && layer >= nz) {
        error = "layer " + std::to_string(layer) + " is outside the field (" + std::to_string(nz) +
                (nz == 1 ? " layer)" : " layers)");
        return false;
    }
    const int field_height = options.height - (options.legend ? LEGEND_HEIGHT : 0);
    const float w = static_cast<float>(options.width), h = static_cast<float>(field_height);
    frame.SetMesh(&mesh);
    frame.SetColouring(options.colouring);
    frame.SetupFrame(w, h, CoordsOfRotation(options.rotation));
    if (layer != frame.GetLayer()) frame.SetLayer(layer);
    if (options.arrow_length != 1.0f) frame.SetArrowFactor(options.arrow_length);
    if (options.subsample > 0) frame.SetSampleStepSize(static_cast<float>(options.subsample));
    BoundingBox box;
    frame.GetDisplayBox(box);
    BoundingBox request(box.min, Vec3f(box.min.x + w, box.min.y + h, box.min.z - 1.0f));
    frame.ResizeFrame(request);

    frame.GetDisplayBox(box);
    const int pw = RoundToInt(box.GetWidth()), ph = RoundToInt(box.GetHeight());
    at.ox = pw >= options.width ? 0 : (options.width - pw) / 2;
    at.oy = ph >= field_height ? 0 : (field_height - ph) / 2;
    at.width = options.width;
    at.height = options.height;
    at.legend = options.legend;
    return true;
}

// The writer of an output format (convert.h): the picture of the grid as
// the conversion's picture options ask, at the conversion's z layer (all
// layers: the middle one), written and flushed.  1 after a failure, with
// the reason in failure: options that cannot be drawn, Cairo that cannot
// be loaded, Cairo's status or the system's reason for a failed write.
template <PictureFormat F>
int WritePictureFormat(FILE *out, const GridVec3f &grid, const ConvertOptions &options,
                       std::string &failure) {
    const auto *given = std::any_cast<PictureOptions>(&options.format_options);
    PictureOptions picture = given != nullptr ? *given : PictureOptions();
    if (options.field.layer != ALL_LAYERS) picture.layer = options.field.layer;
    // The frame only reads the grid (GetDisplayList is not const by its
    // interface alone).
    Mesh &mesh = const_cast<GridVec3f &>(grid);
    DisplayFrame frame;
    Placement at;
    if (!SetUpMeshFrame(mesh, picture, frame, at, failure)) return 1;
    failure = WritePicture(frame, at, F, picture.threads, out);
    // A writer returns after a flush: the last bytes of a small picture
    // may still be in the stream's buffer, and a failed write show only now.
    // errno is cleared first: an error the stream holds from before, with
    // a flush that succeeds, leaves no reason of its own (EIO's text).
    errno = 0;
    if (failure.empty() && !FinishOutput(out, true)) failure = SystemErrorText(errno);
    return failure.empty() ? 0 : 1;
}

}  // namespace

void AddPictureOutputFormats() {
    // Cairo is loaded when the first picture is made; a conversion into a
    // picture fails with the loader's reason when it cannot be.
    AddOutputFormat({"png", ".png", WritePictureFormat<PictureFormat::PNG>});
    AddOutputFormat({"svg", ".svg", WritePictureFormat<PictureFormat::SVG>});
    AddOutputFormat({"pdf", ".pdf", WritePictureFormat<PictureFormat::PDF>});
}

int RenderMesh(Mesh &mesh, const char *path, PictureFormat format, const PictureOptions &options,
               std::string &error) {
    DisplayFrame frame;
    Placement at;
    if (!SetUpMeshFrame(mesh, options, frame, at, error)) return 1;
    return WritePictureFile(frame, at, path, format, options.threads, error);
}

}  // namespace tamrin
