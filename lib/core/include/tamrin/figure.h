// figure.h - what a picture shows besides the arrows: the colour of every
// cell under them, how the arrows stand for their cells, and the
// annotations around the field.
//
// One FigureStyle describes a picture for every back-end (the renderer's
// PNG, SVG and PDF, a movie's frames, the viewer's canvas).  The colour of
// a cell (CellColour), the colours of the cells of a layer (FillCellImage),
// the limits of the colours (FieldColourRange), the numbers of a colour
// bar (ColourBarTicks), the length of a scale bar (ScaleBarLength) and the
// text of a label (ExpandLabel) are each decided here, once, so that every
// back-end draws the same picture.

#ifndef TAMRIN_FIGURE_H
#define TAMRIN_FIGURE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/display.h>
#include <tamrin/vector.h>

namespace tamrin {

// What colours the cells under the arrows.
//   NONE          nothing: the arrows on the page, as they always were.
//   OUT_OF_PLANE  the out-of-plane share v.z / |v|, from -1 to 1.
//   ANGLE         the in-plane direction as drawn, as the arrows' ANGLE
//                 colouring (AngleColor): hue from the direction, lightness
//                 from the out-of-plane share.
//   X, Y, Z       one component of the vector, in the field's value unit.
//   MAGNITUDE     the vector's length, in the field's value unit.
//   CHARGE        the topological charge density of the layer: each
//                 cell's share of the charge (ChargeOfLayer, analysis.h),
//                 a number of the whole layer rather than of one vector.
// The share, the components and the charge take a diverging map symmetric
// about 0, the magnitude a sequential one.
enum class Background { NONE, OUT_OF_PLANE, ANGLE, X, Y, Z, MAGNITUDE, CHARGE };

// The name options and commands give ("none", "outofplane", "angle", "x",
// "y", "z", "magnitude", "charge"), and back (false, background unchanged, for any
// other text).  BackgroundNames joins them with "|".
const char *BackgroundName(Background background);
bool BackgroundFromName(std::string_view name, Background &background);
std::string BackgroundNames();

// ArrowSampling (display.h) by name: "sample", "average".
const char *ArrowSamplingName(ArrowSampling sampling);
bool ArrowSamplingFromName(std::string_view name, ArrowSampling &sampling);

// The values mapped onto the ends of the colour map.
struct ColourRange {
    double lo = -1.0, hi = 1.0;
};

// Reads "LO:HI" (two finite numbers, LO below HI); false for any other text.
bool ParseColourRange(std::string_view text, ColourRange &range);

// The whole description of a picture beyond the frame's own settings.
struct FigureStyle {
    Background background = Background::NONE;
    // Fixed colour limits in the value unit (the share for OUT_OF_PLANE);
    // without them the limits come from the field (FieldColourRange).
    bool range_fixed = false;
    ColourRange range;
    ArrowSampling arrows = ArrowSampling::SAMPLE;
    // Cells whose vector is exactly (0, 0, 0) are empty (a hole, outside a
    // disc): no colour under them, and no part in an averaged arrow.
    // keep_zero treats them as any other cell.
    bool keep_zero = false;
    // Annotations: a colour bar of the background with tick values and the
    // value unit, a scale bar in the mesh unit, and a label made from the
    // template (empty: no label).
    bool colour_bar = false;
    bool scale_bar = false;
    std::string label;

    bool HasAnnotations() const { return colour_bar || scale_bar || !label.empty(); }
};

// True for a vector that marks an empty cell: all three parts exactly 0.
inline bool IsEmptyCell(const Vec3f &v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The number a background shows for a stored vector (not for ANGLE,
// CHARGE or NONE, which give 0): the share, a component or the length, the last two
// times value_factor (the vector in the field's value unit).
double BackgroundValue(const Vec3f &v, Background background, double value_factor);

// The colour limits that a field's own values give a background in layer
// k: -1 to 1 for the share; symmetric about 0 from the largest |component|
// for X, Y and Z and from the largest |density| for CHARGE; 0 to the
// largest length for MAGNITUDE.  Empty cells are
// left out unless keep_zero.  A field whose values are all 0 gives -1 to 1
// (0 to 1 for MAGNITUDE), so that the limits are never equal.
ColourRange FieldColourRange(const Mesh &mesh, int k, Background background, double value_factor,
                             bool keep_zero);

// Widens a to take in b as well (the limits over the frames of a movie).
ColourRange JoinColourRanges(const ColourRange &a, const ColourRange &b);

// The colour of a number t on a map from range.lo to range.hi: the
// diverging map (blue through light grey to red) or the sequential one
// (dark blue through green to yellow), limited to the ends.
DisplayColor DivergingColour(double t, const ColourRange &range);
DisplayColor SequentialColour(double t, const ColourRange &range);

// The colour of the number t (BackgroundValue, or a cell's charge density
// for CHARGE) on the map of background, from range; not for ANGLE or NONE.
DisplayColor ValueColour(double t, Background background, const ColourRange &range);

// The colour of a cell: the one colour function behind the backgrounds of
// pictures, movies and the viewer.  value is the stored vector; shown is
// the same vector turned into the display system (for ANGLE, which
// colours the direction as drawn).  Not for NONE, nor for CHARGE, whose
// number is the layer's (FillCellImage colours it by ValueColour).
DisplayColor CellColour(const Vec3f &value, const Vec3f &shown, Background background,
                        const ColourRange &range, double value_factor);

// The colours of the cells of the frame's layer, one 32-bit pixel each in
// Cairo's ARGB32 order (0xAARRGGBB in native order, premultiplied; an
// empty cell 0, transparent), row j of the mesh at pixels + j * stride
// words, x fastest: nx x ny pixels.  The frame gives the turn of the
// values into its display system.  False for a style without background
// or a frame without a grid.
bool FillCellImage(const DisplayFrame &frame, const FigureStyle &style, const ColourRange &range,
                   double value_factor, uint32_t *pixels, std::size_t stride);

// The cells drawn into a picture of the frame: pixel (x, y) of a width x
// height picture (the canvas point (x, y), as the canvas and the picture
// files place it) takes the colour of the cell whose square holds that
// point, as a picture file's background is scaled (nearest neighbour):
// cells is FillCellImage's nx x ny image, pixels width x height words in
// the same order, 0 (transparent) beyond the cells.  False when the frame
// is not in a display system.
bool FillPixelImage(const DisplayFrame &frame, const uint32_t *cells, int nx, int ny, int width,
                    int height, uint32_t *pixels);

// The limits of a frame's background: the style's fixed range, or the
// field's own (FieldColourRange of the frame's layer).
ColourRange FrameColourRange(const DisplayFrame &frame, const FigureStyle &style,
                             double value_factor);

// A number with an SI prefix on its unit, as a colour bar and a scale bar
// print it: 800000 "A/m" gives "800 kA/m", 1e-7 "m" gives "100 nm".  Units
// that take no prefix (empty, or one that starts with a prefix of its own
// such as "nm" or "mT") keep the number as it is ("0.5 mT").
std::string FormatWithUnit(double value, const std::string &unit);

// The prefix exponent (a multiple of 3 from -18 to 18) that FormatWithUnit
// gives a number of this size in this unit: 0 for a unit without prefixes.
int PrefixExponent(double magnitude, const std::string &unit);

// The tick values of a colour bar over range: round numbers (1, 2 or 5
// times a power of ten apart), about five of them, all inside the range,
// ends included when they are round.
std::vector<double> ColourBarTicks(const ColourRange &range);

// The text of a tick value in the unit, all ticks of one bar sharing the
// prefix chosen for the largest |end| of the range: "-800", "0", "400".
std::string TickText(double value, int exponent);

// The prefixed unit of a bar ("kA/m"), for the exponent of TickText.
std::string PrefixedUnit(const std::string &unit, int exponent);

// The length of a scale bar: the largest 1, 2 or 5 times a power of ten
// that is at most most (a length in the mesh unit); 0 for a most that is
// not positive and finite.
double ScaleBarLength(double most);

// What a label template can name.
struct LabelFields {
    std::string name;   // the file's name, folders left out
    int index = 0;      // the file's place in the run, from 0
    int layer = 0;      // the z layer drawn
    std::string title;  // the file's title and description (KVX)
    std::string desc;
};

// The template with {name}, {index}, {layer}, {title} and {desc} replaced
// by the fields; any other text, other braces included, as it is.  Line
// ends in the fields become blanks.
std::string ExpandLabel(std::string_view label_template, const LabelFields &fields);

// What the annotations print about a field: its units, its cell size in
// the mesh unit, its value factor and what a label names.
struct FieldNotes {
    std::string value_unit, mesh_unit;  // empty when the file gives none
    double step[2] = {1.0, 1.0};        // cell size along x and y
    double value_factor = 1.0;
    LabelFields label;
};

// What the file of the mesh says (GridVec3f's FieldInfo; nothing for
// another mesh), its name without folders, the frame's layer and index.
FieldNotes NotesOf(const Mesh &mesh, const DisplayFrame &frame, int index);

// Heights of the annotation strips: the label's, above the field in a
// picture of a mesh (below it in a picture of the viewer's frame), and the
// colour and scale bars', below the field.
inline constexpr int LABEL_STRIP_HEIGHT = 22;
inline constexpr int BAR_STRIP_HEIGHT = 42;

// The height of the strips the style's annotations take.
inline int StripHeight(const FigureStyle &style) {
    return (style.label.empty() ? 0 : LABEL_STRIP_HEIGHT) +
           (style.colour_bar || style.scale_bar ? BAR_STRIP_HEIGHT : 0);
}

// One part of the annotations, in pixels of the picture, every back-end
// drawing it as it is (black unless it is the ramp).
struct AnnotationItem {
    enum Kind {
        RAMP,  // the colour bar's colours (RampColours) filling (x0, y0)-(x1, y1)
        LINE,  // a tick: a line one pixel wide from (x0, y0) to (x1, y1)
        BAR,   // the scale bar: a filled rectangle (x0, y0)-(x1, y1)
        TEXT   // text, its baseline at y0, placed at x0 by anchor
    } kind = TEXT;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double anchor = 0;  // TEXT: 0 starts at x0, 0.5 is centred on it, 1 ends there
    double size = 10;   // TEXT: font size in pixels
    std::string text;
};

// The annotations the style asks for, in a picture width pixels wide: the
// label with its baseline at label_baseline; the colour bar (right) and
// the scale bar (left) in the strip whose top is bar_top.
std::vector<AnnotationItem> AnnotationItems(const DisplayFrame &frame, const FigureStyle &style,
                                            const ColourRange &range, const FieldNotes &notes,
                                            int width, double label_baseline, double bar_top);

// The colour bar's colours from its low end to its high one, width pixels,
// as FillCellImage's pixels.
std::vector<uint32_t> RampColours(const FigureStyle &style, const ColourRange &range, int width);

}  // namespace tamrin

#endif  // TAMRIN_FIGURE_H
