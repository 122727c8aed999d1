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
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <tamrin/convert.h>
#include <tamrin/cpus.h>
#include <tamrin/drawing.h>
#include <tamrin/legend.h>
#include <tamrin/outputfile.h>
#include <tamrin/vtiwrite.h>

#include "cairoload.h"
#include "png_write.h"
#include "support/nametable.h"
#include "support/threadrun.h"

namespace tamrin {

namespace {

// The legend strip's margin about the legend (legend.h), and the size of
// its labels' text.
constexpr int LEGEND_PAD = 2;
constexpr double LEGEND_TEXT_SIZE = 11;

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
//
// Where a run ends depends on the frame's items alone, not on which of
// them a band of rows draws: overlapping arrows filled as one path
// anti-alias their shared edges otherwise than the same arrows filled one
// after the other, so a band that passed over an item of another colour
// between two arrows and gathered them into one run would shade their
// overlap differently from the picture drawn in one piece.
class ArrowRun {
  public:
    explicit ArrowRun(bool gather) : gather_(gather) {}
    // Takes the next arrow of the frame: ends the run first when its
    // colour differs, then adds the arrow to the run when draw is true
    // (an arrow that cannot reach the rows drawn only counts for where
    // runs end), or fills it alone when not gathering.
    void Add(cairo_t *cr, const DrawItem &d, bool draw) {
        if (!(d.color == color_)) Fill(cr);
        color_ = d.color;
        if (!draw) return;
        if (!pending_) SetColour(cr, d.color);
        ArrowPath(cr, d);
        pending_ = true;
        if (!gather_) Fill(cr);
    }
    // Fills the arrows gathered so far: the run ends (an item other than
    // an arrow comes next, drawn or not).
    void Fill(cairo_t *cr) {
        if (pending_) Cairo().fill(cr);
        pending_ = false;
    }

  private:
    bool gather_;
    bool pending_ = false;
    DisplayColor color_;
};

// Draws one drawing item as one path (an arrow through the run); draw
// false passes over an item that cannot reach the rows drawn, keeping the
// runs of arrows as they are when every item is drawn.
void PutItem(cairo_t *cr, const DrawItem &d, ArrowRun &arrows, bool draw) {
    if (d.kind == DrawItem::ARROW) {
        arrows.Add(cr, d, draw);
        return;
    }
    arrows.Fill(cr);
    if (!draw) return;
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

// The legend, its left top corner at (x, y): the items of LegendItems
// (legend.h), the one description the viewer's legend draws too.
void PutLegend(cairo_t *cr, double x, double y, const DisplayFrame &frame) {
    constexpr double PI = 3.14159265358979323846;
    Cairo().save(cr);
    Cairo().translate(cr, x, y);
    SetColour(cr, LEGEND_BACKGROUND);
    Cairo().rectangle(cr, 0, 0, LEGEND_STRIP_WIDTH, LEGEND_STRIP_HEIGHT);
    Cairo().fill(cr);
    Cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    Cairo().set_font_size(cr, LEGEND_TEXT_SIZE);
    for (const LegendItem &item : LegendItems(frame)) {
        SetColour(cr, item.colour);
        switch (item.kind) {
            case LegendItem::BAR:
                Cairo().rectangle(cr, item.x0, item.y0, item.x1 - item.x0, item.y1 - item.y0);
                Cairo().fill(cr);
                break;
            case LegendItem::SLICE: {
                // Counter-clockwise on the picture, whose y runs down.
                const double a0 = item.start * PI / 180, a1 = (item.start + item.extent) * PI / 180;
                Cairo().move_to(cr, item.x0, item.y0);
                Cairo().arc_negative(cr, item.x0, item.y0, item.x1, -a0, -a1);
                Cairo().close_path(cr);
                Cairo().fill(cr);
                break;
            }
            case LegendItem::LABEL: {
                cairo_text_extents_t ext;
                Cairo().text_extents(cr, item.text.c_str(), &ext);
                Cairo().move_to(cr, item.x0 - item.anchor * ext.x_advance,
                                item.y0 - (ext.y_bearing + ext.height / 2));
                Cairo().show_text(cr, item.text.c_str());
                break;
            }
        }
    }
    Cairo().restore(cr);
}

// Where the frame's picture goes in a picture file: its left top corner at
// (ox, oy) of a width x height drawing, with the legend in the strip at the
// bottom right when asked.
struct Placement {
    int ox = 0, oy = 0, width = 0, height = 0;
    bool legend = false;
    // The figure beyond the arrows (none unless set up for a mesh): its
    // style, the colours of the layer's cells (nx x ny, FillCellImage),
    // the colour limits, the annotations, the label's baseline and the top
    // of the bars' strip.
    const FigureStyle *style = nullptr;
    std::vector<uint32_t> cells;
    int cells_nx = 0, cells_ny = 0;
    ColourRange range;
    std::vector<AnnotationItem> notes;
    int label_baseline = 16;
    int annotation_top = 0;
    // True when the page is left transparent (a background is drawn).
    bool Transparent() const { return style != nullptr && style->background != Background::NONE; }
};

// A text of an SVG's annotations, kept as a text element (the glyphs Cairo
// draws cannot be read back or edited).
struct SvgText {
    double x, y, size;
    double anchor;  // 0 start, 0.5 middle, 1 end
    std::string text;
};

// Puts a text with its baseline at y and its anchor at x: drawn with
// Cairo, or kept for an SVG when texts is given.
void PutText(cairo_t *cr, std::vector<SvgText> *texts, double x, double y, double anchor,
             double size, const std::string &text) {
    if (texts != nullptr) {
        texts->push_back(SvgText{x, y, size, anchor, text});
        return;
    }
    Cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    Cairo().set_font_size(cr, size);
    cairo_text_extents_t ext;
    // Cairo draws UTF-8 only (any other byte puts it in an error state).
    const std::string utf8 = ValidUtf8(text);
    Cairo().text_extents(cr, utf8.c_str(), &ext);
    Cairo().move_to(cr, x - anchor * ext.x_advance, y);
    Cairo().set_source_rgb(cr, 0, 0, 0);
    Cairo().show_text(cr, utf8.c_str());
}

// The text elements of an SVG, as they go before its closing tag.
std::string SvgTextElements(const std::vector<SvgText> &texts) {
    std::string out;
    for (const SvgText &t : texts) {
        char head[200];
        std::snprintf(head, sizeof head,
                      "<text x=\"%.2f\" y=\"%.2f\" font-family=\"sans-serif\" "
                      "font-size=\"%g\" text-anchor=\"%s\" fill=\"#000000\">",
                      t.x, t.y, t.size,
                      t.anchor == 0 ? "start" : (t.anchor == 1 ? "end" : "middle"));
        out += head;
        // The one escaping of texts into XML, as the VTI writer's: valid UTF-8,
        // no character that XML forbids.
        out += XmlAttributeText(t.text);
        out += "</text>\n";
    }
    return out;
}

// An image surface over the 32-bit pixels, nx x ny (not owned).
cairo_surface_t *PixelSurface(const std::vector<uint32_t> &pixels, int nx, int ny) {
    auto *data = reinterpret_cast<unsigned char *>(const_cast<uint32_t *>(pixels.data()));
    return Cairo().image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, nx, ny, nx * 4);
}

// Paints the nx x ny pixels over the rectangle (0, 0)-(nx, ny) of the
// current user space, each pixel a crisp square (nearest neighbour).
void PaintPixels(cairo_t *cr, const std::vector<uint32_t> &pixels, int nx, int ny) {
    cairo_surface_t *image = PixelSurface(pixels, nx, ny);
    Cairo().set_source_surface(cr, image, 0, 0);
    Cairo().pattern_set_filter(Cairo().get_source(cr), CAIRO_FILTER_NEAREST);
    Cairo().rectangle(cr, 0, 0, nx, ny);
    Cairo().fill(cr);
    Cairo().set_source_rgb(cr, 0, 0, 0);
    Cairo().surface_destroy(image);
}

// The colours of the cells under the arrows, each cell the square of mesh
// coordinates around its node, through the frame's map into pixels.
void PutBackground(cairo_t *cr, const DisplayFrame &frame, const Placement &at) {
    double m[6];
    if (at.cells.empty() || !frame.GetMeshToDisplay(m)) return;
    Cairo().save(cr);
    const cairo_matrix_t to_display = {m[0], m[3], m[1], m[4], m[2], m[5]};
    Cairo().transform(cr, &to_display);
    // Pixel (i, j) of the image is the cell of node (i, j).
    Cairo().translate(cr, -0.5, -0.5);
    PaintPixels(cr, at.cells, at.cells_nx, at.cells_ny);
    Cairo().restore(cr);
}

// The annotations (figure.h's AnnotationItems), each as one path or text.
void PutAnnotations(cairo_t *cr, const Placement &at, std::vector<SvgText> *texts) {
    if (at.style == nullptr) return;
    for (const AnnotationItem &item : at.notes) {
        switch (item.kind) {
            case AnnotationItem::RAMP: {
                const int width = RoundToInt(item.x1 - item.x0);
                if (width < 1) break;
                Cairo().save(cr);
                Cairo().translate(cr, item.x0, item.y0);
                Cairo().scale(cr, (item.x1 - item.x0) / width, item.y1 - item.y0);
                PaintPixels(cr, RampColours(*at.style, at.range, width), width, 1);
                Cairo().restore(cr);
                break;
            }
            case AnnotationItem::LINE:
                Cairo().set_source_rgb(cr, 0, 0, 0);
                Cairo().set_line_width(cr, 1.0);
                Cairo().move_to(cr, item.x0, item.y0);
                Cairo().line_to(cr, item.x1, item.y1);
                Cairo().stroke(cr);
                break;
            case AnnotationItem::BAR:
                Cairo().set_source_rgb(cr, 0, 0, 0);
                Cairo().rectangle(cr, item.x0, item.y0, item.x1 - item.x0, item.y1 - item.y0);
                Cairo().fill(cr);
                break;
            case AnnotationItem::TEXT:
                PutText(cr, texts, item.x0, item.y0, item.anchor, item.size, item.text);
                break;
        }
    }
}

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

// One band of rows of a picture: a context that draws on the rows from top
// to bottom of the drawing (all of them for SVG and PDF).
struct PictureBand {
    cairo_t *cr;
    double top, bottom;
};

// Draws the frame as placed on each of count bands: items that cannot
// reach a band's rows are passed over there.  The frame's items are made
// once for all the bands, and each band gets the same cairo calls as when
// it is drawn alone.  White behind everything for a PNG (background); SVG
// and PDF draw only the items, so that every element is one canvas item.
void PutPicture(const PictureBand *bands, int count, const DisplayFrame &frame, const Placement &at,
                bool background, std::vector<SvgText> *texts = nullptr) {
    std::vector<ArrowRun> runs(static_cast<std::size_t>(count), ArrowRun(background));
    for (int k = 0; k < count; ++k) {
        cairo_t *cr = bands[k].cr;
        if (background && !at.Transparent()) {
            Cairo().set_source_rgb(cr, 1, 1, 1);
            Cairo().paint(cr);
        }
        // The canvas puts canvas coordinate (x, y) at the middle of pixel
        // (x, y), so a one-pixel line on whole coordinates covers one row.
        Cairo().save(cr);
        Cairo().translate(cr, at.ox + 0.5, at.oy + 0.5);
        PutBackground(cr, frame, at);
    }
    DrawFrameItems(frame, [&](const DrawItem &d) {
        for (int k = 0; k < count; ++k) {
            const double top = bands[k].top - at.oy - 0.5, bottom = bands[k].bottom - at.oy - 0.5;
            PutItem(bands[k].cr, d, runs[k], ItemMeetsRows(d, top, bottom));
        }
        return 0;
    });
    for (int k = 0; k < count; ++k) {
        cairo_t *cr = bands[k].cr;
        runs[k].Fill(cr);
        Cairo().restore(cr);
        PutAnnotations(cr, at, texts);
        if (at.legend) {
            PutLegend(cr, at.width - LEGEND_STRIP_WIDTH - LEGEND_PAD,
                      at.height - LEGEND_HEIGHT + LEGEND_PAD, frame);
        }
    }
}

// The picture on one context, on the rows from top to bottom.
void PutPicture(cairo_t *cr, const DisplayFrame &frame, const Placement &at, bool background,
                double top, double bottom, std::vector<SvgText> *texts = nullptr) {
    const PictureBand band{cr, top, bottom};
    PutPicture(&band, 1, frame, at, background, texts);
}

// The SVG text with the numbers of Cairo's surfaces and images in it
// ("surface7", "image11", given out from one count for the whole process,
// so that they depend on what was drawn before and on other threads)
// replaced by 1, 2, ... in the order they first appear, each id and every
// reference to it alike.
std::string OwnSurfaceNumbers(const std::string &svg) {
    std::map<std::string, int> numbers;
    std::string out;
    out.reserve(svg.size());
    std::size_t at = 0;
    while (at < svg.size()) {
        // The next id="NAME or #NAME (a reference).
        const std::size_t id = svg.find("id=\"", at), ref = svg.find('#', at);
        const std::size_t mark = std::min(id == std::string::npos ? id : id + 4,
                                          ref == std::string::npos ? ref : ref + 1);
        if (mark == std::string::npos) break;
        std::size_t name_end = mark;
        while (name_end < svg.size() && svg[name_end] >= 'a' && svg[name_end] <= 'z') ++name_end;
        std::size_t digits_end = name_end;
        while (digits_end < svg.size() && svg[digits_end] >= '0' && svg[digits_end] <= '9')
            ++digits_end;
        const std::string_view name(svg.data() + mark, name_end - mark);
        out.append(svg, at, name_end - at);
        at = name_end;
        if ((name == "surface" || name == "image") && digits_end > name_end &&
            (digits_end == svg.size() || svg[digits_end] == '"' || svg[digits_end] == ')')) {
            const std::string key = svg.substr(mark, digits_end - mark);
            const auto found = numbers.emplace(key, static_cast<int>(numbers.size()) + 1).first;
            out += std::to_string(found->second);
            at = digits_end;
        }
    }
    out.append(svg, at, std::string::npos);
    return out;
}

// Where a vector surface writes: the stream, and the system's error number
// of the first write that failed, which Cairo's status only calls a write
// error.
struct StreamSink {
    FILE *out;
    int error = 0;
    // An SVG with text elements to add is kept here until it is complete.
    std::string *held = nullptr;
};

cairo_status_t WriteToStream(void *closure, const unsigned char *data, unsigned int length) {
    auto *sink = static_cast<StreamSink *>(closure);
    if (sink->held != nullptr) {
        sink->held->append(reinterpret_cast<const char *>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }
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

// Draws the placed picture into a PNG image in bands of rows
// (PictureBands), each a surface on the image's own rows.  The empty
// text, or what went wrong.
std::string DrawImage(const DisplayFrame &frame, const Placement &at, int threads,
                      cairo_surface_t *image) {
    unsigned char *data = Cairo().image_surface_get_data(image);
    const int stride = Cairo().image_surface_get_stride(image);
    const int bands = PictureBands(at.height);
    const int workers = std::max(1, std::min(threads, bands));
    std::vector<std::string> why(static_cast<std::size_t>(bands));
    // Each thread draws a run of neighbouring bands at once, making the
    // frame's items once for them.
    RunOnThreads(workers, [=, &frame, &at, &why](int t) {
        const int from = bands * t / workers, to = bands * (t + 1) / workers;
        std::vector<std::unique_ptr<cairo_surface_t, SurfaceDeleter>> rows;
        std::vector<std::unique_ptr<cairo_t, ContextDeleter>> contexts;
        std::vector<PictureBand> own;
        for (int b = from; b < to; ++b) {
            int first, last;
            BandRows(at.height, bands, b, first, last);
            rows.emplace_back(Cairo().image_surface_create_for_data(
                data + static_cast<std::size_t>(first) * stride,
                at.Transparent() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, at.width, last - first,
                stride));
            contexts.emplace_back(Cairo().create(rows.back().get()));
            Cairo().translate(contexts.back().get(), 0, -first);
            own.push_back(
                {contexts.back().get(), static_cast<double>(first), static_cast<double>(last)});
        }
        PutPicture(own.data(), static_cast<int>(own.size()), frame, at, true);
        for (int b = from; b < to; ++b) {
            cairo_t *cr = contexts[static_cast<std::size_t>(b - from)].get();
            if (Cairo().status(cr) != CAIRO_STATUS_SUCCESS)
                why[b] = Cairo().status_to_string(Cairo().status(cr));
        }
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
    // An SVG is held until it is complete: its surface numbers are made
    // its own and its text elements (of annotations) added.
    std::string held;
    const bool hold = format == PictureFormat::SVG;
    const bool annotated = hold && at.style != nullptr && at.style->HasAnnotations();
    if (hold) sink.held = &held;
    switch (format) {
        case PictureFormat::PNG:
            surface.reset(Cairo().image_surface_create(
                at.Transparent() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, at.width, at.height));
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
    // No creation date (an empty one leaves the entry out): the same field
    // and options give the same bytes whenever they are drawn.
    if (format == PictureFormat::PDF)
        Cairo().pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
    if (format == PictureFormat::PNG) {
        std::string why = DrawImage(frame, at, threads, surface.get());
        if (!why.empty()) return why;
        Cairo().surface_flush(surface.get());
        return WritePng(Cairo().image_surface_get_data(surface.get()), at.width, at.height,
                        Cairo().image_surface_get_stride(surface.get()), threads, out,
                        at.Transparent());
    }
    std::vector<SvgText> texts;
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(Cairo().create(surface.get()));
        PutPicture(cr.get(), frame, at, false, 0, at.height, annotated ? &texts : nullptr);
        if (Cairo().status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return reason(Cairo().status(cr.get()));
    }
    Cairo().surface_finish(surface.get());
    const cairo_status_t status = Cairo().surface_status(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) return reason(status);
    if (hold) {
        const std::size_t end = held.rfind("</svg>");
        if (end == std::string::npos) return "the SVG surface wrote no closing tag";
        held.insert(end, SvgTextElements(texts));
        held = OwnSurfaceNumbers(held);
        if (std::fwrite(held.data(), 1, held.size(), out) != held.size())
            return SystemErrorText(errno);
    }
    return std::string();
}

// Writes the picture to a pending file at path and puts it in place.
// threads 0 means every usable CPU.
Outcome WritePictureFile(const DisplayFrame &frame, const Placement &at, const char *path,
                         PictureFormat format, int threads) {
    OutputFile file(path);
    std::string why = file.Error();
    if (file.Stream() != nullptr) why = WritePicture(frame, at, format, threads, file.Stream());
    if (why.empty() && !file.Commit()) why = file.Error();
    if (why.empty()) return {};
    return Outcome::Failure(std::string("cannot write ") + path + ": " + why);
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
    return ValueOfName(FORMATS, &FormatName::format, name, format);
}

bool PictureFormatOfPath(std::string_view path, PictureFormat &format) {
    for (const FormatName &f : FORMATS) {
        if (HasExtension(path, f.extension)) {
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

Outcome CheckPictureOptions(const PictureOptions &o) {
    const auto side = [](int n) { return n >= 1 && n <= MAX_PICTURE_SIDE; };
    if (!side(o.width) || !side(o.height)) {
        return Outcome::Failure("picture size " + std::to_string(o.width) + "x" +
                                std::to_string(o.height) + ": each side must be 1 to " +
                                std::to_string(MAX_PICTURE_SIDE) + " pixels");
    }
    if (o.legend && (o.width < LEGEND_MIN_WIDTH || o.height <= LEGEND_HEIGHT)) {
        return Outcome::Failure("picture size " + std::to_string(o.width) + "x" +
                                std::to_string(o.height) + ": too small for the legend (at least " +
                                std::to_string(LEGEND_MIN_WIDTH) + " x " +
                                std::to_string(LEGEND_HEIGHT + 1) + " pixels)");
    }
    if (!(o.subsample >= 0) || !std::isfinite(o.subsample) || o.subsample > 1e9) {
        return Outcome::Failure("subsampling must be a positive number of node spacings");
    }
    if (o.rotation != 0 && o.rotation != 90 && o.rotation != 180 && o.rotation != 270) {
        return Outcome::Failure("rotation " + std::to_string(o.rotation) +
                                ": must be 0, 90, 180 or 270");
    }
    if (o.layer < -1)
        return Outcome::Failure("layer " + std::to_string(o.layer) + ": must be 0 or more");
    const FigureStyle &style = o.style;
    if (style.colour_bar && style.background == Background::NONE)
        return Outcome::Failure(
            "the colour bar shows the background's colours: choose a background too");
    const int strips = (o.legend ? LEGEND_HEIGHT : 0) + (style.label.empty() ? 0 : LABEL_HEIGHT) +
                       (style.colour_bar || style.scale_bar ? ANNOTATION_HEIGHT : 0);
    if ((style.HasAnnotations() && o.width < ANNOTATION_MIN_WIDTH) || o.height <= strips) {
        return Outcome::Failure(
            "picture size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
            ": too small for the annotations (at least " + std::to_string(ANNOTATION_MIN_WIDTH) +
            " x " + std::to_string(strips + 1) + " pixels)");
    }
    if (!(o.arrow_length >= DisplayFrame::MIN_ARROW_FACTOR &&
          o.arrow_length <= DisplayFrame::MAX_ARROW_FACTOR)) {
        char text[120];
        std::snprintf(text, sizeof text, "arrow length factor %g: must be from %g to %g",
                      static_cast<double>(o.arrow_length),
                      static_cast<double>(DisplayFrame::MIN_ARROW_FACTOR),
                      static_cast<double>(DisplayFrame::MAX_ARROW_FACTOR));
        return Outcome::Failure(text);
    }
    return {};
}

namespace {

// What the figure needs beyond the frame: the file's units, cell size and
// value factor, the colour limits, the colours of the cells and the label.
void PrepareFigure(const Mesh &mesh, const DisplayFrame &frame, const PictureOptions &options,
                   Placement &at) {
    const FigureStyle &style = options.style;
    at.style = &style;
    const FieldNotes notes = NotesOf(mesh, frame, options.index);
    const double value_factor = notes.value_factor;
    at.range = FrameColourRange(frame, style, value_factor);
    at.notes = AnnotationItems(frame, style, at.range, notes, at.width, at.label_baseline,
                               at.annotation_top);
    if (style.background == Background::NONE) return;
    int nx = 0, ny = 0, nz = 0;
    mesh.GetDimensions(nx, ny, nz);
    if (nx < 1 || ny < 1) return;
    at.cells.assign(static_cast<std::size_t>(nx) * ny, 0);
    at.cells_nx = nx;
    at.cells_ny = ny;
    if (!FillCellImage(frame, style, at.range, value_factor, at.cells.data(),
                       static_cast<std::size_t>(nx)))
        at.cells.clear();
}

// Sets the frame up for the mesh with the options, as the viewer opens a
// file and fits it to its window: set up for the picture (less the
// legend's strip), sampled as asked, fitted exactly, and placed in the
// middle as the viewer centres a picture smaller than its window.  A
// failure for options that cannot be drawn or a layer the field lacks.
Outcome SetUpMeshFrame(Mesh &mesh, const PictureOptions &options, DisplayFrame &frame,
                       Placement &at) {
    if (Outcome checked = CheckPictureOptions(options); !checked) return checked;
    // A field of several layers is drawn one layer at a time.
    int nx = 0, ny = 0, nz = 0;
    mesh.GetDimensions(nx, ny, nz);
    const int layer = options.layer < 0 ? nz / 2 : options.layer;
    if (nz > 0 && layer >= nz) {
        return Outcome::Failure("layer " + std::to_string(layer) + " is outside the field (" +
                                std::to_string(nz) + (nz == 1 ? " layer)" : " layers)"));
    }
    const FigureStyle &style = options.style;
    const int label_height = style.label.empty() ? 0 : LABEL_HEIGHT;
    const int strip_height = style.colour_bar || style.scale_bar ? ANNOTATION_HEIGHT : 0;
    const int field_height =
        options.height - (options.legend ? LEGEND_HEIGHT : 0) - label_height - strip_height;
    const float w = static_cast<float>(options.width), h = static_cast<float>(field_height);
    frame.SetMesh(&mesh);
    frame.SetColouring(options.colouring);
    if (style.arrows != ArrowSampling::SAMPLE)
        frame.SetArrowSampling(style.arrows, style.keep_zero);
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
    at.oy = label_height + (ph >= field_height ? 0 : (field_height - ph) / 2);
    at.width = options.width;
    at.height = options.height;
    at.legend = options.legend;
    at.annotation_top = label_height + field_height;
    if (style.background != Background::NONE || style.HasAnnotations())
        PrepareFigure(mesh, frame, options, at);
    return {};
}

// The writer of an output format (convert.h): the picture of the grid as
// the conversion's picture options ask, at the conversion's z layer (all
// layers: the middle one), written and flushed.  A failure says why:
// options that cannot be drawn, Cairo that cannot be loaded, Cairo's status
// or the system's reason for a failed write.
template <PictureFormat F>
Outcome WritePictureFormat(FILE *out, const GridVec3f &grid, const ConvertOptions &options) {
    const auto *given = std::any_cast<PictureOptions>(&options.format_options);
    PictureOptions picture = given != nullptr ? *given : PictureOptions();
    if (options.field.layer != ALL_LAYERS) picture.layer = options.field.layer;
    picture.index = options.run_index;
    // The frame only reads the grid (GetDisplayList is not const by its
    // interface alone).
    Mesh &mesh = const_cast<GridVec3f &>(grid);
    DisplayFrame frame;
    Placement at;
    if (Outcome set = SetUpMeshFrame(mesh, picture, frame, at); !set) return set;
    std::string failure = WritePicture(frame, at, F, picture.threads, out);
    // A writer returns after a flush: the last bytes of a small picture
    // may still be in the stream's buffer, and a failed write show only now.
    // errno is cleared first: an error the stream holds from before, with
    // a flush that succeeds, leaves no reason of its own (EIO's text).
    errno = 0;
    if (failure.empty() && !FinishOutput(out, true)) failure = SystemErrorText(errno);
    return failure.empty() ? Outcome() : Outcome::Failure(failure);
}

}  // namespace

Outcome RenderMeshToMemory(Mesh &mesh, PictureFormat format, const PictureOptions &options,
                           std::string &picture, PictureFieldBox &box) {
    DisplayFrame frame;
    Placement at;
    if (Outcome set = SetUpMeshFrame(mesh, options, frame, at); !set) return set;
    const List<Vec3f> &outline = frame.GetBoundaryList();
    for (int n = 0; n < outline.GetSize(); ++n) {
        const double x = outline[n].x + at.ox, y = outline[n].y + at.oy;
        if (n == 0 || x < box.left) box.left = x;
        if (n == 0 || x > box.right) box.right = x;
        if (n == 0 || y < box.top) box.top = y;
        if (n == 0 || y > box.bottom) box.bottom = y;
    }
    char *data = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    if (out == nullptr) return Outcome::Failure(SystemErrorText(errno));
    std::string error = WritePicture(frame, at, format, options.threads, out);
    errno = 0;
    if (error.empty() && !FinishOutput(out, true)) error = SystemErrorText(errno);
    std::fclose(out);
    if (error.empty()) picture.assign(data, size);
    std::free(data);
    return error.empty() ? Outcome() : Outcome::Failure(error);
}

void AddPictureOutputFormats(OutputFormatTable &formats) {
    // Cairo is loaded when the first picture is made; a conversion into a
    // picture fails with the loader's reason when it cannot be.
    formats.Add({"png", ".png", WritePictureFormat<PictureFormat::PNG>});
    formats.Add({"svg", ".svg", WritePictureFormat<PictureFormat::SVG>});
    formats.Add({"pdf", ".pdf", WritePictureFormat<PictureFormat::PDF>});
}

Outcome SetUpPictureFrame(Mesh &mesh, const PictureOptions &options, DisplayFrame &frame, int &ox,
                          int &oy) {
    Placement at;
    if (Outcome set = SetUpMeshFrame(mesh, options, frame, at); !set) return set;
    ox = at.ox;
    oy = at.oy;
    return {};
}

Outcome DrawMeshImage(Mesh &mesh, const PictureOptions &options, std::vector<uint32_t> &pixels) {
    const CairoLibrary &cairo = CairoApi();
    if (!cairo.error.empty()) return Outcome::Failure(cairo.error);
    DisplayFrame frame;
    Placement at;
    if (Outcome set = SetUpMeshFrame(mesh, options, frame, at); !set) return set;
    pixels.assign(static_cast<std::size_t>(at.width) * at.height, 0xFFFFFFFFu);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(Cairo().image_surface_create_for_data(
        reinterpret_cast<unsigned char *>(pixels.data()), CAIRO_FORMAT_RGB24, at.width, at.height,
        at.width * 4));
    std::unique_ptr<cairo_t, ContextDeleter> cr(Cairo().create(surface.get()));
    // A movie has no transparency: the page stays white.
    PutPicture(cr.get(), frame, at, false, 0, at.height);
    if (Cairo().status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return Outcome::Failure(Cairo().status_to_string(Cairo().status(cr.get())));
    Cairo().surface_flush(surface.get());
    return {};
}

Outcome RenderMesh(Mesh &mesh, const char *path, PictureFormat format,
                   const PictureOptions &options) {
    DisplayFrame frame;
    Placement at;
    if (Outcome set = SetUpMeshFrame(mesh, options, frame, at); !set) return set;
    return WritePictureFile(frame, at, path, format, options.threads);
}

Outcome RenderFrame(const DisplayFrame &frame, int width, int height, bool legend, const char *path,
                    PictureFormat format, int threads, const FigureStyle *style) {
    const auto side = [](int n) { return n >= 1 && n <= MAX_PICTURE_SIDE; };
    if (!side(width) || !side(height)) {
        return Outcome::Failure("picture size " + std::to_string(width) + "x" +
                                std::to_string(height) + ": each side must be 1 to " +
                                std::to_string(MAX_PICTURE_SIDE) + " pixels");
    }
    if (frame.GetCoords() < CS_DISPLAY_STANDARD || frame.GetCoords() > CS_DISPLAY_ROT_270)
        return Outcome::Failure("the frame is not in a display coordinate system");
    Placement at;
    at.width = width;
    at.height = height;
    at.legend = legend;
    PictureOptions options;
    if (style != nullptr && frame.GetMesh() != nullptr &&
        (style->background != Background::NONE || style->HasAnnotations())) {
        // The frame at the top, the label and the bars in strips below it,
        // as the viewer shows them.
        const int frame_height = height - StripHeight(*style);
        at.label_baseline = frame_height + 16;
        at.annotation_top = frame_height + (style->label.empty() ? 0 : LABEL_STRIP_HEIGHT);
        options.style = *style;
        PrepareFigure(*frame.GetMesh(), frame, options, at);
    }
    return WritePictureFile(frame, at, path, format, threads);
}

}  // namespace tamrin
