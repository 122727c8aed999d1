// display.h - the display frame: a two-dimensional view of one mesh.
//
// A DisplayFrame samples a mesh into a display list of arrows, fits them
// into a picture of a given pixel size, and keeps its box, arrows and
// outline in one of four screen rotations (or, transiently, in the mesh's
// own coordinates).  Show draws the frame on a Tk canvas; it is the only
// part that needs Tcl, and it is built into the Tcl/Tk library.  The frame
// never owns the mesh or the interpreter it is given.
//
// What one display-list item looks like (arrow or marker, where, how large,
// which colour) is decided in one place, ShapeOfDisplayItem (or the frame's
// GetItemShape), for every back-end: the canvas drawing, the viewer's
// legend and picture files all put down the DisplayItemShape it gives, so a
// change of shape or colouring is made once.

#ifndef TAMRIN_DISPLAY_H
#define TAMRIN_DISPLAY_H

#include <string_view>

#include <tamrin/misc.h>
#include <tamrin/template.h>
#include <tamrin/vector.h>

// The Tcl interpreter a front end may attach to a frame (an opaque pointer
// here: the core does not use Tcl).
struct Tcl_Interp;

namespace tamrin {

// Coordinate-system codes.
enum : int {
    CS_MESH = 0,
    CS_DISPLAY_STANDARD = 1,
    CS_DISPLAY_ROT_90 = 2,
    CS_DISPLAY_ROT_180 = 3,
    CS_DISPLAY_ROT_270 = 4
};

constexpr int TKCOLORLENGTH = 6;
constexpr int COLORMAPSIZE = 256;

// A colour: red, green and blue, 0 to 255 each.
struct DisplayColor {
    unsigned char red = 0, green = 0, blue = 0;
    friend bool operator==(const DisplayColor &, const DisplayColor &) = default;
};

// A colour's text "#RRGGBB" (upper-case hexadecimal), as Tk and SVG read it.
struct DisplayColorText {
    char text[TKCOLORLENGTH + 2];
    const char *c_str() const { return text; }
};
DisplayColorText ColorText(DisplayColor color);

// 256 colours, red through black to blue, as texts "#RRGGBB" (GetColor)
// and as their components (GetRgb); i is 0 to COLORMAPSIZE - 1.
class DisplayColorMapClass {
  public:
    DisplayColorMapClass();
    const char *GetColor(int i) const { return color[i]; }
    DisplayColor GetRgb(int i) const { return rgb[i]; }

    static const ClassDoc class_doc;

  private:
    char color[COLORMAPSIZE][TKCOLORLENGTH + 2];
    DisplayColor rgb[COLORMAPSIZE];
};

// How items are coloured.
//   OUT_OF_PLANE  the colour map entry of the out-of-plane share v.z / |v|:
//                 red for -z, black in the plane, blue for +z (the default).
//   ANGLE         the in-plane direction as drawn (after rotation) as a hue:
//                 the hue is the angle counter-clockwise on the screen from
//                 the picture's +x (red 0, yellow 60, green 120, cyan 180
//                 for -x, blue 240, magenta 300; upward is 90), saturation
//                 full, HSL lightness 0.5 + 0.5 * v.z / |v|: towards white
//                 for +z and towards black for -z.
enum class DisplayColouring { OUT_OF_PLANE, ANGLE };

// The colouring's name as commands and options spell it ("outofplane",
// "angle"), and back; ColouringFromName returns false, with colouring
// unchanged, for any other text.
const char *ColouringName(DisplayColouring colouring);
bool ColouringFromName(std::string_view name, DisplayColouring &colouring);

// How an arrow stands for the cells around it.
//   SAMPLE   the value of the node where it stands (every N-th node).
//   AVERAGE  the mean of the block of cells it stands for: the blocks
//            tile the layer, those at the edges take the cells left over;
//            empty cells (all parts exactly 0) take no part unless kept.
enum class ArrowSampling { SAMPLE, AVERAGE };

// Colour-map entry of the markers' cross and dot.
constexpr int DETAIL_COLOR_INDEX = 128;

// Values shorter than this are not drawn at all.
constexpr double MIN_DRAWN_MAGNITUDE = 1.49012e-8;

// The colour-map entry of a value for OUT_OF_PLANE colouring:
// R((v.z / |v| + 1) / 2 * 256) limited to 0 .. 255, given |v| > 0.
int OutOfPlaneColorIndex(const Vec3f &value, double magnitude);

// The ANGLE colour of a value given in a display system (x to the right,
// y down the picture, z out of it).  Any length; (0, 0, 0) gives the
// in-plane colour of +x.
DisplayColor AngleColor(const Vec3f &value);

// The in-plane direction drawn at `radians` counter-clockwise from the
// picture's +x, as a display-system vector (y down the picture): what the
// colour-wheel legends colour.
Vec3f WheelDirection(double radians);

// The colour of a value (in a display system) under a colouring: the one
// colour function behind items, legends and pictures.  A value shorter than
// MIN_DRAWN_MAGNITUDE gets the colour of the plane (entry 128 for
// OUT_OF_PLANE).
DisplayColor ValueColor(const Vec3f &value, DisplayColouring colouring,
                        const DisplayColorMapClass &map);

// How one display-list item is drawn, in whole pixels of the display
// system (x to the right, y down).  Every back-end puts down exactly this:
//
//   NOTHING  the value is shorter than MIN_DRAWN_MAGNITUDE; nothing drawn.
//   ARROW    a line from tail (x0, y0) to head (x1, y1), `width` pixels
//            wide, in `color`, with a head at (x1, y1) shaped as Tk's
//            -arrowshape {head trail breadth}: head = distance along the
//            line from the neck of the head to the tip, trail = from the
//            trailing points to the tip, breadth = from the outside edge
//            of the line to the trailing points.  When `outline_color`
//            is not `color`, over a rim in `outline_color`: the arrow's
//            outline widened all round (drawing.h, RIM).
//   DIAMOND  (mostly +z) the polygon (px - h, py), (px, py + h),
//            (px + h, py), (px, py - h), filled in `color` and outlined in
//            `outline_color` with an outline width / 3 pixels wide
//            (integer division; 0 is the thinnest line); with `detail`, a
//            cross of two lines (px - h, py)-(px + h, py) and
//            (px, py + h)-(px, py - h) in `detail_color`, width / 3 wide.
//   SQUARE   (mostly -z) the rectangle (px - h, py - h)-(px + h, py + h)
//            filled in `color` and outlined (one pixel) in
//            `outline_color`; with `detail`, a filled dot
//            (px - g, py - g)-(px + g, py + g) in `detail_color` without
//            outline.
//
// `outline_color` is `color`, except under ANGLE colouring for a light
// colour (IsLightColor), which would vanish on the white canvas: there it
// is `detail_color`, the dark one.
//
// color_index is the colour-map entry of `color` under OUT_OF_PLANE
// colouring and -1 under any other.  Marker centres come from positions
// rounded with saturation, so corners are best summed in 64 bits.
struct DisplayItemShape {
    enum Kind { NOTHING, ARROW, DIAMOND, SQUARE } kind = NOTHING;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // arrow: tail and head
    int px = 0, py = 0, h = 0, g = 0;    // markers: centre, half size, dot half size
    int head = 0, trail = 0, breadth = 0, width = 0;
    bool detail = false;  // a cross in the diamond, a dot in the square
    int color_index = -1;
    DisplayColor color;
    DisplayColor detail_color;
    DisplayColor outline_color;
};

// True for a colour of HSL lightness 0.75 or more ((max + min) / 2 of its
// components): too pale to be seen on white without an outline.
bool IsLightColor(const DisplayColor &c);

// The shape of an item (position and value in a display system) drawn with
// the given arrow length in pixels, colouring and colour map.
DisplayItemShape ShapeOfDisplayItem(const DisplayListItem &item, float arrow_length,
                                    DisplayColouring colouring, const DisplayColorMapClass &map);

// The shape of a node's cell as every picture of the mesh draws it: its
// height over its width, |ystep / xstep|, when the mesh is a grid whose
// file gave step sizes (finite and not zero; the ratio held within
// MIN_NODE_ASPECT to MAX_NODE_ASPECT), else exactly 1, which draws as a
// frame always drew.  The frame scales the mesh's y direction by it, so
// positions, the outline and the fit follow; the values keep their
// directions.
inline constexpr float MIN_NODE_ASPECT = 1.0f / 1024.0f;
inline constexpr float MAX_NODE_ASPECT = 1024.0f;
float NodeAspect(const Mesh &mesh);

// Sets angle_diff to angle(a) - angle(b) in [0, 360) degrees.  Returns 0,
// 1 when a is not a display system, 2 when b is not.
int GetAngleDiff(int a, int b, double &angle_diff);

// The largest coordinate, in pixels, that the frame composes: the canvas
// items are drawn at whole pixels held in 32-bit integers.
inline constexpr double CANVAS_COORDINATE_LIMIT = 2147483647.0;

class DisplayFrame {
  public:
    DisplayFrame() = default;
    DisplayFrame(const DisplayFrame &) = delete;
    DisplayFrame &operator=(const DisplayFrame &) = delete;

    // Sets the mesh (not owned) and starts at its middle layer, nz / 2; the
    // cells are drawn at the mesh's NodeAspect.
    void SetMesh(Mesh *newmesh);
    float GetNodeAspect() const { return node_aspect; }
    void SetTclInterp(Tcl_Interp *interp) { tcl_interp = interp; }

    int SetupFrame(float width, float height, int new_coords);
    int SetMeshSampleSize(float step_request);
    int SetSampleStepSize(float step_request);
    float GetSampleStepSize();
    // Sets the scale in pixels per mesh unit.  0; 1 for a scale outside
    // [2.22045e-16, 1 / 2.22045e-16]; 2, the frame unchanged, for a scale
    // that would put a coordinate beyond the canvas's range
    // (CoordinatesFit).
    int SetScale(float scale);
    double GetScale() const;
    // Zooms the picture to fit request, keeping its proportions; request
    // gets the display box.  0; 1 for a size that gives no usable zoom; 2,
    // the frame unchanged, for a zoom that would put a coordinate beyond
    // the canvas's range.
    int ResizeFrame(BoundingBox &request);
    // True when mesh units per pixel m keeps every coordinate the frame
    // composes finite and within CANVAS_COORDINATE_LIMIT pixels: the
    // display box, the margin and the arrow spacing, at the present
    // sampling.
    bool CoordinatesFit(float m) const;
    BoundingBox &GetDisplayBox(BoundingBox &box) const;
    int ChangeCoords(int new_coords);
    int GetCoords() const { return coords; }

    // Arrow lengths.  The frame draws a vector of length 1 as an arrow of
    // arrow_length pixels, 0.75 of the arrow spacing, times the arrow
    // factor (1 unless set) and, for a mesh whose longest vector is longer
    // than 1 (by more than the rounding of unit vectors in single
    // precision, 1e-6), divided by that length, so that the longest arrow has the
    // full length however large the values are.  The longest vector is
    // measured when the frame is set up for its mesh.  SetArrowFactor
    // takes factors from MIN_ARROW_FACTOR to MAX_ARROW_FACTOR and returns
    // 0, or 1 (nothing changed) for any other value.
    static constexpr float MIN_ARROW_FACTOR = 0.25f;
    static constexpr float MAX_ARROW_FACTOR = 4.0f;
    int SetArrowFactor(float factor);
    float GetArrowFactor() const { return arrow_factor; }
    double GetMaxMagnitude() const { return max_magnitude; }

    // Draws the frame on the canvas; 0, or 1 when a canvas command failed.
    int Show(const char *canvas_name);

    // The z layer sampled for a mesh of more than one layer (0 to nz - 1);
    // a mesh of one layer is sampled whole, as it always was.  SetLayer
    // samples the frame again and returns 0, or returns 1 and changes
    // nothing when there is no mesh or k is outside 0 to nz - 1.
    int SetLayer(int k);
    int GetLayer() const { return layer; }

    // The node nearest to the point (x, y) of the picture, in the layer
    // drawn: true with its indices, false (indices untouched) when the
    // point lies outside the mesh's range box or the nearest node is not
    // in the grid, or the frame is not in a display system.
    bool GetNodeAt(double x, double y, int &i, int &j, int &k) const;

    // The colouring of the items (OUT_OF_PLANE for a new frame).  Setting
    // it changes only how items are coloured; nothing is sampled again.
    void SetColouring(DisplayColouring new_colouring) { colouring = new_colouring; }
    DisplayColouring GetColouring() const { return colouring; }

    // How the arrows stand for their cells (SAMPLE for a new frame), and
    // whether empty cells count in an average.  Samples the frame again
    // when it is set up for a mesh.
    void SetArrowSampling(ArrowSampling sampling, bool keep_zero_cells);
    ArrowSampling GetArrowSampling() const { return arrow_sampling; }

    // The affine map from mesh coordinates (node (i, j) at (i, j)) to
    // pixels of the current display system: x' = m[0] x + m[1] y + m[2],
    // y' = m[3] x + m[4] y + m[5]; the one the display list's positions
    // are placed by.  False when the frame is not in a display system.
    bool GetMeshToDisplay(double m[6]) const;
    // A vector value of the mesh as the current display system shows it
    // (y down the picture, turned with the picture).
    Vec3f DisplayValue(const Vec3f &mesh_value) const;
    // The mesh drawn (not owned), or nullptr.
    const Mesh *GetMesh() const { return mesh; }

    // The shape of an item of the display list with the frame's arrow
    // length, colouring and colour map (ShapeOfDisplayItem).
    DisplayItemShape GetItemShape(const DisplayListItem &item) const;

    // What a drawing back-end reads: the items and the outline in the
    // current system, the pixel length of an arrow of length 1 and the
    // colour map.
    float GetArrowLength() const { return arrow_length; }
    const List<Vec3f> &GetBoundaryList() const { return boundary_list; }
    const List<DisplayListItem> &GetDisplayList() const { return display_list; }
    const DisplayColorMapClass &GetColorMap() const { return color_map; }

    static const ClassDoc class_doc;

  private:
    // Direct access to the fields inside the library (display_access.h,
    // not installed).
    friend struct DisplayFrameAccess;

    // arrow_length from arrow_spacing, the arrow factor and the longest
    // vector.
    void SetArrowLength();
    // Each item's value made the mean of its block of xstep x ystep cells.
    void AverageDisplayList(int xstep, int ystep);
    void ChangeDisplayBoxCoords(int from, int to);
    void ChangeDisplayListCoords(int from, int to);
    void ChangeBoundaryListCoords(int from, int to);
    void ConvertMeshPtToDisplayPt(Vec3f &pt, int new_coords);
    int DrawDisplayItem(const char *canvas_name, const DisplayListItem &item);
    int DrawBoundarySegment(const char *canvas_name, const Vec3f &p, const Vec3f &q);

    float arrow_spacing = 0;
    float frame_margin = 0;
    float arrow_length = 0;
    float mesh_per_pixel = 0;
    float sample_step = 0;
    float arrow_factor = 1;
    double max_magnitude = 0;
    BoundingBox display_box;
    BoundingBox mesh_box;
    List<Vec3f> boundary_list;
    Mesh *mesh = nullptr;
    List<DisplayListItem> display_list;
    int coords = CS_DISPLAY_STANDARD;
    Tcl_Interp *tcl_interp = nullptr;
    DisplayColorMapClass color_map;
    DisplayColouring colouring = DisplayColouring::OUT_OF_PLANE;
    int layer = 0;
    ArrowSampling arrow_sampling = ArrowSampling::SAMPLE;
    bool keep_zero = false;
    // NodeAspect of the mesh: pixels along the picture's mesh y for one
    // pixel along its mesh x.
    float node_aspect = 1;
};

}  // namespace tamrin

#endif  // TAMRIN_DISPLAY_H
