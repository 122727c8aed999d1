// display.cpp - frame geometry, coordinate systems, the colour map and
// the shape and colour of each item.
//
// The frame samples its mesh in mesh coordinates (CS_MESH), then converts
// the display box, the display list and the boundary list into one of the
// four display systems.  Between display systems the lists are turned in
// place by quarter turns; a mesh-to-display conversion other than the
// standard one goes through CS_DISPLAY_STANDARD.  The mesh's y direction
// is drawn node_aspect times as long as its x direction (NodeAspect: cells
// at their physical shape); for a mesh without step sizes or with equal
// ones that factor is exactly 1, and multiplying by it changes nothing.
// Drawing (Show) is in
// display_show.cpp, so nothing here needs Tcl.

#include <tamrin/display.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include <tamrin/figure.h>

namespace tamrin {

const ClassDoc DisplayColorMapClass::class_doc("DisplayColorMapClass", TAMRIN_MAINTAINER, "1.0.0",
                                               "15-Dec-1996");
const ClassDoc DisplayFrame::class_doc("DisplayFrame", TAMRIN_MAINTAINER, "1.0.0", "14-Dec-1996");

namespace {

// The smallest factor or extent the frame works with.
constexpr double FRAME_EPSILON = 2.22045e-16;
// An axis that gives ResizeFrame no ratio takes this one: half the largest
// double, so it never decides.
constexpr double NO_RATIO = 8.988465674311579e307;

constexpr const char *MODULE = "display";

// Reports of this module whose line the frame fixes itself.
constexpr int LINE_GET_SAMPLE_STEP_NO_MESH = 168;
constexpr int LINE_CHANGE_COORDS_TO_MESH = 254;

// The screen angle of a display system in degrees; false for any other code.
bool DisplayAngle(int code, double &angle) {
    switch (code) {
        case CS_DISPLAY_STANDARD:
            angle = 0.0;
            return true;
        case CS_DISPLAY_ROT_90:
            angle = 90.0;
            return true;
        case CS_DISPLAY_ROT_180:
            angle = 180.0;
            return true;
        case CS_DISPLAY_ROT_270:
            angle = 270.0;
            return true;
        default:
            return false;
    }
}

// How one step of a conversion is done.
enum class Conversion { NONE, DIRECT, ROTATION, TWO_STEP };

Conversion ClassifyConversion(int from, int to) {
    if (from == to) return Conversion::NONE;
    if (from == CS_MESH && to == CS_DISPLAY_STANDARD) return Conversion::DIRECT;
    if (from != CS_MESH && to != CS_MESH) return Conversion::ROTATION;
    return Conversion::TWO_STEP;
}

// Point (x, y) of a picture turned by the quarter turn e (90, 180 or 270);
// dmax is the maximum corner of the box, already turned.
void RotatePoint(int e, const Vec3f &dmax, float &x, float &y) {
    const float ox = x, oy = y;
    switch (e) {
        case 90:
            x = oy;
            y = dmax.y - ox;
            return;
        case 180:
            x = dmax.x - ox;
            y = dmax.y - oy;
            return;
        default:  // 270
            x = dmax.x - oy;
            y = ox;
            return;
    }
}

// A vector value (x, y) turned by the quarter turn e (90, 180 or 270); it
// turns about its own origin, so it does not depend on the box.
void RotateValue(int e, float &x, float &y) {
    const float ox = x, oy = y;
    switch (e) {
        case 90:
            x = oy;
            y = -ox;
            return;
        case 180:
            x = -ox;
            y = -oy;
            return;
        default:  // 270
            x = -oy;
            y = ox;
            return;
    }
}

}  // namespace

int GetAngleDiff(int a, int b, double &angle_diff) {
    angle_diff = 0.0;
    double angle_a, angle_b;
    if (!DisplayAngle(a, angle_a)) return 1;
    if (!DisplayAngle(b, angle_b)) return 2;
    angle_diff = angle_a - angle_b;
    if (angle_diff < 0.0) angle_diff += 360.0;
    return 0;
}

// ---------------------------------------------------------------------------
// Colours and the colour map

// The colour texts are "#RRGGBB" and the ramp below spans 256 entries.
static_assert(TKCOLORLENGTH == 6, "Current code only supports TKCOLORLENGTH==6");
static_assert(COLORMAPSIZE == 256, "Current code only supports COLORMAPSIZE==256");

DisplayColorText ColorText(DisplayColor color) {
    constexpr char HEX[] = "0123456789ABCDEF";
    DisplayColorText t;
    const unsigned char parts[3] = {color.red, color.green, color.blue};
    t.text[0] = '#';
    for (int i = 0; i < 3; ++i) {
        t.text[1 + 2 * i] = HEX[parts[i] >> 4];
        t.text[2 + 2 * i] = HEX[parts[i] & 0xFu];
    }
    t.text[7] = '\0';
    return t;
}

DisplayColorMapClass::DisplayColorMapClass() {
    // Red fading to black over the first half, black rising to blue over
    // the second; neither end reaches full intensity.
    for (int i = 0; i < COLORMAPSIZE; ++i) {
        const int red = i < 128 ? 254 - 2 * i : 0;
        const int blue = i < 128 ? 0 : 2 * i - 256;
        rgb[i] = DisplayColor{static_cast<unsigned char>(red), 0, static_cast<unsigned char>(blue)};
        const DisplayColorText text = ColorText(rgb[i]);
        std::memcpy(color[i], text.text, sizeof color[i]);
    }
}

const char *ColouringName(DisplayColouring colouring) {
    return colouring == DisplayColouring::ANGLE ? "angle" : "outofplane";
}

bool ColouringFromName(std::string_view name, DisplayColouring &colouring) {
    for (DisplayColouring c : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        if (name == ColouringName(c)) {
            colouring = c;
            return true;
        }
    }
    return false;
}

int OutOfPlaneColorIndex(const Vec3f &value, double magnitude) {
    int index = RoundToInt((static_cast<double>(value.z) / magnitude + 1.0) / 2.0 * COLORMAPSIZE);
    if (index < 0) index = 0;
    if (index >= COLORMAPSIZE) index = COLORMAPSIZE - 1;
    return index;
}

Vec3f WheelDirection(double radians) {
    // Screen y grows downward: counter-clockwise is -y.
    return Vec3f(static_cast<float>(std::cos(radians)), static_cast<float>(-std::sin(radians)),
                 0.0f);
}

DisplayColor AngleColor(const Vec3f &value) {
    const double x = value.x, y = value.y, z = value.z;
    const double mag = std::sqrt(x * x + y * y + z * z);
    // Screen y grows downward: counter-clockwise on the screen is -y.
    double hue = std::atan2(-y, x) * (180.0 / 3.14159265358979323846);
    if (hue < 0.0) hue += 360.0;
    if (!(hue < 360.0)) hue = 0.0;
    double share = mag > 0.0 ? z / mag : 0.0;
    if (share > 1.0) share = 1.0;
    if (share < -1.0) share = -1.0;
    const double lightness = 0.5 + 0.5 * share;

    // HSL with full saturation: chroma c, the second component m of the
    // sector, and the offset that brings the three to the lightness.
    const double c = 1.0 - std::fabs(2.0 * lightness - 1.0);
    const double sector = hue / 60.0;
    const double m = c * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(sector)) {
        case 0:
            r = c, g = m;
            break;
        case 1:
            r = m, g = c;
            break;
        case 2:
            g = c, b = m;
            break;
        case 3:
            g = m, b = c;
            break;
        case 4:
            r = m, b = c;
            break;
        default:
            r = c, b = m;
            break;
    }
    const double offset = lightness - c / 2.0;
    auto channel = [offset](double part) {
        const int v = RoundToInt(255.0 * (part + offset));
        return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    return DisplayColor{channel(r), channel(g), channel(b)};
}

DisplayColor ValueColor(const Vec3f &value, DisplayColouring colouring,
                        const DisplayColorMapClass &map) {
    if (colouring == DisplayColouring::ANGLE) return AngleColor(value);
    // In single precision, as the items take it.
    const float mag = static_cast<float>(value.Mag());
    if (!(mag >= MIN_DRAWN_MAGNITUDE)) return map.GetRgb(DETAIL_COLOR_INDEX);
    return map.GetRgb(OutOfPlaneColorIndex(value, mag));
}

bool IsLightColor(const DisplayColor &c) {
    const int most = std::max({c.red, c.green, c.blue});
    const int least = std::min({c.red, c.green, c.blue});
    // (most + least) / 2 >= 0.75 * 255, in whole numbers.
    return 2 * (most + least) >= 3 * 255;
}

// ---------------------------------------------------------------------------
// The shape of one item

DisplayItemShape ShapeOfDisplayItem(const DisplayListItem &item, float arrow_length,
                                    DisplayColouring colouring, const DisplayColorMapClass &map) {
    const Vec3f &p = item.position;
    const Vec3f &v = item.value;
    const float a = arrow_length;
    DisplayItemShape s;

    // In-plane extent of the arrow, in pixels.
    const float dx = a * v.x;
    const float dy = v.y * a;
    const double mag = v.Mag();
    if (!(static_cast<float>(mag) >= MIN_DRAWN_MAGNITUDE)) return s;
    const float fmag = static_cast<float>(mag);
    // Full length (out-of-plane part included) and in-plane length.
    const float full = a * fmag;
    const float in_plane =
        static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));

    const int neck = RoundToInt(0.3 * in_plane);
    s.trail = RoundToInt(0.4 * in_plane);
    s.breadth = RoundToInt(0.15 * full);
    s.head = s.breadth >= 5 ? neck : s.trail;
    s.width = RoundToInt(0.6 * s.breadth);
    if (s.width < 1) s.width = 1;

    if (colouring == DisplayColouring::ANGLE) {
        s.color = AngleColor(v);
        // The cross and dot stand out from light and from dark markers.
        const int sum = s.color.red + s.color.green + s.color.blue;
        s.detail_color =
            sum >= 3 * 128 ? map.GetRgb(DETAIL_COLOR_INDEX) : DisplayColor{255, 255, 255};
    } else {
        s.color_index = OutOfPlaneColorIndex(v, fmag);
        s.color = map.GetRgb(s.color_index);
        s.detail_color = map.GetRgb(DETAIL_COLOR_INDEX);
    }
    // A light item (by angle, towards +z is nearly white) is outlined in
    // the dark detail colour, so that it stands out on white.
    s.outline_color =
        colouring == DisplayColouring::ANGLE && IsLightColor(s.color) ? s.detail_color : s.color;

    if (0.15 * full > in_plane) {
        // Mostly out of the plane: a marker centred on the position.
        s.px = RoundToInt(p.x);
        s.py = RoundToInt(p.y);
        s.detail = s.breadth > 6;
        if (v.z >= 0) {
            s.kind = DisplayItemShape::DIAMOND;
            s.h = RoundToInt(s.breadth * 0.7071067811865476);
        } else {
            s.kind = DisplayItemShape::SQUARE;
            s.h = RoundToInt(s.breadth / 2.0);
            s.g = RoundToInt(s.breadth / 6.0);
        }
    } else {
        // An arrow centred on the position, head at (x1, y1).
        s.kind = DisplayItemShape::ARROW;
        const float x0 = p.x - dx / 2;
        const float x1 = x0 + dx;
        const float y0 = p.y - dy / 2;
        const float y1 = y0 + dy;
        s.x0 = RoundToInt(x0);
        s.y0 = RoundToInt(y0);
        s.x1 = RoundToInt(x1);
        s.y1 = RoundToInt(y1);
    }
    return s;
}

DisplayItemShape DisplayFrame::GetItemShape(const DisplayListItem &item) const {
    return ShapeOfDisplayItem(item, arrow_length, colouring, color_map);
}

// ---------------------------------------------------------------------------
// DisplayFrame: set-up and sampling

float NodeAspect(const Mesh &mesh) {
    const auto *grid = dynamic_cast<const GridVec3f *>(&mesh);
    if (grid == nullptr || !grid->GetInfo().has_step) return 1.0f;
    const double dx = std::fabs(grid->GetInfo().step[0]), dy = std::fabs(grid->GetInfo().step[1]);
    if (!(dx > 0.0 && dy > 0.0 && std::isfinite(dx) && std::isfinite(dy)) || dx == dy) return 1.0f;
    const double ratio = dy / dx;
    return static_cast<float>(std::clamp(ratio, static_cast<double>(MIN_NODE_ASPECT),
                                         static_cast<double>(MAX_NODE_ASPECT)));
}

void DisplayFrame::SetMesh(Mesh *newmesh) {
    mesh = newmesh;
    int nx = 0, ny = 0, nz = 0;
    if (mesh != nullptr) mesh->GetDimensions(nx, ny, nz);
    layer = nz / 2;
    node_aspect = mesh != nullptr ? NodeAspect(*mesh) : 1.0f;
}

int DisplayFrame::SetLayer(int k) {
    int nx = 0, ny = 0, nz = 0;
    if (mesh != nullptr) mesh->GetDimensions(nx, ny, nz);
    if (k < 0 || k >= nz) return 1;
    layer = k;
    SetMeshSampleSize(sample_step);
    return 0;
}

int DisplayFrame::SetupFrame(float width, float height, int new_coords) {
    if (mesh == nullptr)
        FatalError(-1, "SetupFrame", class_doc, MODULE, 178, "Mesh pointer not set.");

    // Turned a quarter, the frame's width measures the mesh's y direction.
    if (new_coords == CS_DISPLAY_ROT_90 || new_coords == CS_DISPLAY_ROT_270) {
        float swap = width;
        width = height;
        height = swap;
    }

    mesh->GetRange(mesh_box);
    // The mesh's y extent as drawn, in units of its x direction.
    Vec3f size = mesh_box.GetDiagonal();
    size.y *= node_aspect;
    max_magnitude = mesh->GetMaxMagnitude();

    // The direction that limits the fit: P pixels for the mesh extent E.
    // The products of two floats are exact in double precision.
    float pixels, extent;
    if (static_cast<double>(size.y) * width > static_cast<double>(size.x) * height) {
        pixels = height;
        extent = size.y;
    } else {
        pixels = width;
        extent = size.x;
    }
    if (pixels < 1.0f || extent < FRAME_EPSILON) pixels = 1.0f;

    // An arrow about every 20 pixels, with half a spacing of margin on
    // each side.
    float step;
    if (pixels > 21.0f)
        step = static_cast<float>(20.0 * extent / (static_cast<double>(pixels) - 20.0));
    else
        step = extent;
    const double spacing = mesh->GetNodeSpacing();
    if (spacing > step) step = static_cast<float>(spacing);

    const float rounded = static_cast<float>(mesh->RoundSampleStep(step));
    mesh_per_pixel =
        static_cast<float>((static_cast<double>(rounded) + extent) / static_cast<double>(pixels));
    if (!(mesh_per_pixel >= FRAME_EPSILON)) mesh_per_pixel = static_cast<float>(FRAME_EPSILON);

    coords = CS_MESH;
    SetMeshSampleSize(rounded);
    ChangeCoords(new_coords);
    return 0;
}

int DisplayFrame::SetMeshSampleSize(float step_request) {
    if (!(step_request >= 0.0f))
        FatalError(-1, "SetMeshSampleSize", class_doc, MODULE, 113, "%s: step_request=%f",
                   ErrMessage[ERR_BAD_PARAMETER], static_cast<double>(step_request));
    if (mesh == nullptr)
        FatalError(-1, "SetMeshSampleSize", class_doc, MODULE, 114, "Mesh pointer not set.");

    const int old_coords = coords;
    mesh->GetRange(mesh_box);

    // A mesh of several layers is sampled in the layer shown only: drawn
    // together, the layers would cover one another.
    BoundingBox sampled = mesh_box;
    int nx, ny, nz;
    mesh->GetDimensions(nx, ny, nz);
    if (nz > 1) sampled.min.z = sampled.max.z = static_cast<float>(layer);
    float xstep = step_request, ystep = step_request, zstep = 0.0f;
    mesh->GetDisplayList(xstep, ystep, zstep, sampled, display_list);
    sample_step = xstep > ystep ? xstep : ystep;
    if (arrow_sampling == ArrowSampling::AVERAGE) {
        // The steps walked: the whole steps given back, at least 1.
        AverageDisplayList(std::max(1, RoundToInt(xstep)), std::max(1, RoundToInt(ystep)));
    }

    // A step below half a node spacing samples every node.
    const double spacing = mesh->GetNodeSpacing();
    float effective = sample_step;
    if (spacing / 2.0 > effective) effective = static_cast<float>(spacing);

    arrow_spacing = effective / mesh_per_pixel;
    frame_margin = display_list.GetSize() > 0 ? arrow_spacing / 2.0f : 0.0f;
    SetArrowLength();
    display_box = mesh_box;
    mesh->GetBoundaryList(boundary_list);

    coords = CS_MESH;
    ChangeCoords(old_coords);
    return 0;
}

void DisplayFrame::SetArrowSampling(ArrowSampling sampling, bool keep_zero_cells) {
    arrow_sampling = sampling;
    keep_zero = keep_zero_cells;
    // A frame not yet set up for its mesh samples it when it is.
    if (mesh != nullptr && mesh_per_pixel >= FRAME_EPSILON) SetMeshSampleSize(sample_step);
}

namespace {

// The cells [lo, hi) along one axis of n cells that the sample at index i
// of a walk with step s stands for: from half a step before it to half a
// step after, the first block reaching back to 0 and the last to n.
void BlockOf(int i, int s, int n, int &lo, int &hi) {
    lo = i - s < 0 ? 0 : i - s / 2;
    hi = static_cast<int64_t>(i) + s >= n ? n : i - s / 2 + s;
    if (lo < 0) lo = 0;
    if (hi > n) hi = n;
}

}  // namespace

void DisplayFrame::AverageDisplayList(int xstep, int ystep) {
    int nx = 0, ny = 0, nz = 0;
    mesh->GetDimensions(nx, ny, nz);
    const auto *grid = dynamic_cast<const GridVec3f *>(mesh);
    for (int n = 0; n < display_list.GetSize(); ++n) {
        DisplayListItem &item = display_list[n];
        const int i = RoundToInt(item.position.x), j = RoundToInt(item.position.y);
        const int k = RoundToInt(item.position.z);
        int ilo, ihi, jlo, jhi;
        BlockOf(i, xstep, nx, ilo, ihi);
        BlockOf(j, ystep, ny, jlo, jhi);
        double sx = 0, sy = 0, sz = 0;
        int64_t count = 0;
        for (int jj = jlo; jj < jhi; ++jj) {
            for (int ii = ilo; ii < ihi; ++ii) {
                Vec3f v;
                if (grid != nullptr)
                    v = (*grid)(ii, jj, k);
                else if (!mesh->GetNodeValue(ii, jj, k, v))
                    continue;
                if (!keep_zero && IsEmptyCell(v)) continue;
                sx += v.x, sy += v.y, sz += v.z;
                ++count;
            }
        }
        if (count == 0) {
            item.value = Vec3f();
        } else {
            const double c = static_cast<double>(count);
            item.value = Vec3f(static_cast<float>(sx / c), static_cast<float>(sy / c),
                               static_cast<float>(sz / c));
        }
    }
}

bool DisplayFrame::GetMeshToDisplay(double m[6]) const {
    double angle;
    if (GetAngleDiff(coords, CS_DISPLAY_STANDARD, angle) != 0) return false;
    const int e = RoundToInt(angle);
    // The display box of the standard system: the current one, turned
    // back a quarter when the picture is turned a quarter.
    const bool quarter = e == 90 || e == 270;
    const double wx = display_box.max.x, wy = display_box.max.y;
    const double std_height = quarter ? wx : wy;
    // Standard system, as ChangeDisplayListCoords places an item: the scale
    // (y's by the cells' aspect too), the margin and the flip of y.
    const double k = static_cast<double>(1.0f / mesh_per_pixel);
    const double ky = k * static_cast<double>(node_aspect);
    const double margin = frame_margin;
    const double sx[3] = {k, 0.0, margin - k * mesh_box.min.x};
    const double sy[3] = {0.0, -ky, std_height - margin + ky * mesh_box.min.y};
    // Then the quarter turn of RotatePoint, with the current box's corner.
    const double *rx = sx, *ry = sy;
    double tx[3], ty[3];
    switch (e) {
        case 90:  // x = y, y = wy - x
            for (int n = 0; n < 3; ++n) tx[n] = sy[n], ty[n] = -sx[n];
            ty[2] += wy;
            rx = tx, ry = ty;
            break;
        case 180:  // x = wx - x, y = wy - y
            for (int n = 0; n < 3; ++n) tx[n] = -sx[n], ty[n] = -sy[n];
            tx[2] += wx;
            ty[2] += wy;
            rx = tx, ry = ty;
            break;
        case 270:  // x = wx - y, y = x
            for (int n = 0; n < 3; ++n) tx[n] = -sy[n], ty[n] = sx[n];
            tx[2] += wx;
            rx = tx, ry = ty;
            break;
        default:
            break;
    }
    for (int n = 0; n < 3; ++n) m[n] = rx[n], m[3 + n] = ry[n];
    return true;
}

Vec3f DisplayFrame::DisplayValue(const Vec3f &mesh_value) const {
    Vec3f v(mesh_value.x, -mesh_value.y, mesh_value.z);
    double angle;
    if (GetAngleDiff(coords, CS_DISPLAY_STANDARD, angle) == 0 && RoundToInt(angle) != 0)
        RotateValue(RoundToInt(angle), v.x, v.y);
    return v;
}

void DisplayFrame::SetArrowLength() {
    arrow_length = arrow_spacing * 0.75f;
    // Cells lower than wide bring the arrows closer along y than along x:
    // the arrows are shortened to the closer spacing.
    if (node_aspect < 1.0f) arrow_length *= node_aspect;
    // Fields of vectors up to length 1 at the factor 1 keep exactly this
    // length; so do fields of unit vectors stored in single precision,
    // whose lengths come out a few units in the last place above 1.
    constexpr double UNIT_ROUNDING = 1e-6;
    double scale = arrow_factor;
    if (max_magnitude > 1.0 + UNIT_ROUNDING) scale /= max_magnitude;
    if (scale != 1.0) arrow_length = static_cast<float>(arrow_length * scale);
}

int DisplayFrame::SetArrowFactor(float factor) {
    if (!(factor >= MIN_ARROW_FACTOR && factor <= MAX_ARROW_FACTOR)) return 1;
    arrow_factor = factor;
    SetArrowLength();
    return 0;
}

int DisplayFrame::SetSampleStepSize(float step_request) {
    if (!(step_request >= 0.0f))
        FatalError(-1, "SetSampleStepSize", class_doc, MODULE, 159, "%s: step_request=%f",
                   ErrMessage[ERR_BAD_PARAMETER], static_cast<double>(step_request));
    if (mesh == nullptr)
        FatalError(-1, "SetSampleStepSize", class_doc, MODULE, 160, "Mesh pointer not set.");
    const double spacing = mesh->GetNodeSpacing();
    if (spacing > FRAME_EPSILON) step_request = static_cast<float>(step_request * spacing);
    return SetMeshSampleSize(step_request);
}

float DisplayFrame::GetSampleStepSize() {
    // Nothing to measure the step in: a caller that asks before a mesh is
    // set has skipped the set-up.
    if (mesh == nullptr)
        FatalError(-1, "GetSampleStepSize", class_doc, MODULE, LINE_GET_SAMPLE_STEP_NO_MESH,
                   "%s: Mesh pointer not set.", ErrMessage[ERR_PROGRAMMING]);
    float step = mesh_per_pixel * arrow_spacing;
    const double spacing = mesh->GetNodeSpacing();
    if (spacing > FRAME_EPSILON) step = static_cast<float>(step / spacing);
    return step;
}

bool DisplayFrame::CoordinatesFit(float new_mesh_per_pixel) const {
    if (mesh == nullptr || !(new_mesh_per_pixel >= FRAME_EPSILON)) return false;
    // Every item and outline point lies in the display box, whose extent
    // is the mesh box's in pixels plus twice the margin of half an arrow
    // spacing; sampling keeps the step, so the spacing follows from it.
    const double m = new_mesh_per_pixel;
    const double spacing = mesh->GetNodeSpacing();
    const double effective = spacing / 2.0 > sample_step ? spacing : sample_step;
    const Vec3f diagonal = mesh_box.GetDiagonal();
    const double extents[3] = {
        std::fabs(static_cast<double>(diagonal.x)) / m + effective / m,
        std::fabs(static_cast<double>(diagonal.y)) * node_aspect / m + effective / m,
        effective / m};
    for (double e : extents)
        if (!(e <= CANVAS_COORDINATE_LIMIT)) return false;  // NaN and infinity too
    return true;
}

int DisplayFrame::SetScale(float scale) {
    if (!(scale >= FRAME_EPSILON && scale <= 1.0 / FRAME_EPSILON)) return 1;
    if (!CoordinatesFit(1.0f / scale)) return 2;
    mesh_per_pixel = 1.0f / scale;
    SetMeshSampleSize(sample_step);
    return 0;
}

double DisplayFrame::GetScale() const {
    return 1.0 / static_cast<double>(mesh_per_pixel);
}

int DisplayFrame::ResizeFrame(BoundingBox &request) {
    const Vec3f current = display_box.GetDiagonal();
    const Vec3f wanted = request.GetDiagonal();
    const float have[3] = {current.x, current.y, current.z};
    const float want[3] = {wanted.x, wanted.y, wanted.z};

    // The axis that needs the smallest zoom decides, so the picture keeps
    // its proportions.
    double ratio = NO_RATIO;
    for (int axis = 0; axis < 3; ++axis) {
        const double d = have[axis];
        const double n = RoundToInt(want[axis]);  // whole pixels
        if (d > FRAME_EPSILON && n > FRAME_EPSILON) {
            const float r = static_cast<float>(n / d);
            if (r < ratio) ratio = r;
        }
    }
    // A zoom that would take mesh_per_pixel below the smallest factor (the
    // conversions would then stop the process) or past the float range is
    // refused like one without a ratio.
    const bool usable = ratio >= FRAME_EPSILON && ratio < NO_RATIO;
    const float zoomed = usable ? static_cast<float>(mesh_per_pixel / ratio) : 0.0f;
    if (!usable || !(zoomed >= FRAME_EPSILON) || std::isinf(zoomed)) {
        GetDisplayBox(request);
        return 1;
    }
    if (!CoordinatesFit(zoomed)) {
        GetDisplayBox(request);
        return 2;
    }
    mesh_per_pixel = zoomed;
    SetMeshSampleSize(sample_step);
    GetDisplayBox(request);
    return 0;
}

BoundingBox &DisplayFrame::GetDisplayBox(BoundingBox &box) const {
    box = display_box;
    return box;
}

// ---------------------------------------------------------------------------
// DisplayFrame: coordinate systems

int DisplayFrame::ChangeCoords(int new_coords) {
    if (new_coords == coords) return 0;
    // The two-step route cannot lead back into mesh coordinates, and no
    // caller asks for it: refuse before anything is converted.
    if (new_coords == CS_MESH)
        FatalError(-1, "ChangeCoords", class_doc, MODULE, LINE_CHANGE_COORDS_TO_MESH,
                   "%s: Can't convert from coordinate system %d back to CS_MESH",
                   ErrMessage[ERR_PROGRAMMING], coords);
    // Both list conversions read the display box in their target system,
    // so the box goes first.
    ChangeDisplayBoxCoords(coords, new_coords);
    ChangeDisplayListCoords(coords, new_coords);
    ChangeBoundaryListCoords(coords, new_coords);
    coords = new_coords;
    return 0;
}

// The reports of the box step carry the method name of the list step.
void DisplayFrame::ChangeDisplayBoxCoords(int from, int to) {
    switch (ClassifyConversion(from, to)) {
        case Conversion::NONE:
            return;
        case Conversion::DIRECT: {
            if (!(mesh_per_pixel >= FRAME_EPSILON))
                FatalError(-1, "ChangeDisplayListCoords", class_doc, MODULE, 291,
                           "mesh_per_pixel (=%g) not initialized.",
                           static_cast<double>(mesh_per_pixel));
            Vec3f size = (1.0f / mesh_per_pixel) * display_box.GetDiagonal();
            size.y *= node_aspect;
            size.x += 2.0f * frame_margin;
            size.y += 2.0f * frame_margin;
            display_box.Set(Vec3f(0.0f, 0.0f, 0.0f), size);
            return;
        }
        case Conversion::ROTATION: {
            double angle;
            if (GetAngleDiff(to, from, angle) != 0)
                FatalError(-1, "ChangeDisplayListCoords", class_doc, MODULE, 307,
                           "Non-comparable coordinate systems (%d & %d)", from, to);
            if (angle == 90.0 || angle == 270.0) {
                Vec3f lo, hi;
                display_box.GetExtremes(lo, hi);
                display_box.Set(Vec3f(lo.y, lo.x, lo.z), Vec3f(hi.y, hi.x, hi.z));
            }
            return;
        }
        case Conversion::TWO_STEP:
            ChangeDisplayBoxCoords(from, CS_DISPLAY_STANDARD);
            ChangeDisplayBoxCoords(CS_DISPLAY_STANDARD, to);
            return;
    }
}

void DisplayFrame::ChangeDisplayListCoords(int from, int to) {
    Vec3f dmin, dmax;
    display_box.GetExtremes(dmin, dmax);
    const float margin = frame_margin;
    const int count = display_list.GetSize();

    switch (ClassifyConversion(from, to)) {
        case Conversion::NONE:
            return;
        case Conversion::DIRECT: {
            if (!(mesh_per_pixel >= FRAME_EPSILON))
                FatalError(-1, "ChangeDisplayListCoords", class_doc, MODULE, 343,
                           "mesh_per_pixel = %g < %g", static_cast<double>(mesh_per_pixel),
                           FRAME_EPSILON);
            const float k = 1.0f / mesh_per_pixel;
            Vec3f base;
            mesh_box.GetMinPt(base);
            // Mesh y grows upward, canvas y downward.
            for (int n = 0; n < count; ++n) {
                DisplayListItem &item = display_list[n];
                Vec3f q = k * (item.position - base);
                q.y *= node_aspect;
                item.position.Set(q.x - dmin.x + margin, dmax.y - margin - q.y, dmax.z - q.z);
                item.value.y = -item.value.y;
            }
            return;
        }
        case Conversion::ROTATION: {
            double angle;
            if (GetAngleDiff(to, from, angle) != 0)
                FatalError(-1, "ChangeDisplayListCoords", class_doc, MODULE, 383,
                           "Non-comparable coordinate systems (%d & %d)", from, to);
            const int e = RoundToInt(angle);
            if (e != 90 && e != 180 && e != 270)
                FatalError(-1, "ChangeDisplayListCoords", class_doc, MODULE, 415,
                           "%s: Illegal angle_diff (%d)", ErrMessage[ERR_PROGRAMMING], e);
            for (int n = 0; n < count; ++n) {
                DisplayListItem &item = display_list[n];
                RotatePoint(e, dmax, item.position.x, item.position.y);
                RotateValue(e, item.value.x, item.value.y);
            }
            return;
        }
        case Conversion::TWO_STEP:
            if (VerbosityLevel >= 100)
                NonFatalError("ChangeDisplayListCoords", class_doc, MODULE, 370,
                              "Requested coordinate transformation (%d->%d) not yet coded.\n"
                              "  Using 2-step transform (through CS_DISPLAY_STANDARD) instead.",
                              from, to);
            // Each list step reads the box in its own target system.
            ChangeDisplayBoxCoords(to, CS_DISPLAY_STANDARD);
            ChangeDisplayListCoords(from, CS_DISPLAY_STANDARD);
            ChangeDisplayBoxCoords(CS_DISPLAY_STANDARD, to);
            ChangeDisplayListCoords(CS_DISPLAY_STANDARD, to);
            return;
    }
}

void DisplayFrame::ChangeBoundaryListCoords(int from, int to) {
    const int count = boundary_list.GetSize();

    switch (ClassifyConversion(from, to)) {
        case Conversion::NONE:
            return;
        case Conversion::DIRECT:
            for (int n = 0; n < count; ++n)
                ConvertMeshPtToDisplayPt(boundary_list[n], CS_DISPLAY_STANDARD);
            return;
        case Conversion::ROTATION: {
            double angle;
            if (GetAngleDiff(to, from, angle) != 0)
                FatalError(-1, "ChangeBoundaryListCoords", class_doc, MODULE, 453,
                           "Non-comparable coordinate systems (%d & %d)", from, to);
            const int e = RoundToInt(angle);
            if (e != 90 && e != 180 && e != 270)
                FatalError(-1, "ChangeBoundaryListCoords", class_doc, MODULE, 476,
                           "%s: Illegal angle_diff (%d) (2nd switch())",
                           ErrMessage[ERR_PROGRAMMING], e);
            const Vec3f dmax = display_box.max;
            for (int n = 0; n < count; ++n)
                RotatePoint(e, dmax, boundary_list[n].x, boundary_list[n].y);
            return;
        }
        case Conversion::TWO_STEP:
            ChangeDisplayBoxCoords(to, CS_DISPLAY_STANDARD);
            ChangeBoundaryListCoords(from, CS_DISPLAY_STANDARD);
            ChangeDisplayBoxCoords(CS_DISPLAY_STANDARD, to);
            ChangeBoundaryListCoords(CS_DISPLAY_STANDARD, to);
            return;
    }
}

void DisplayFrame::ConvertMeshPtToDisplayPt(Vec3f &pt, int new_coords) {
    Vec3f dmin, dmax;
    display_box.GetExtremes(dmin, dmax);
    const float margin = frame_margin;

    // Boundary points land on whole pixels before the margin is added.
    Vec3f base;
    mesh_box.GetMinPt(base);
    Vec3f scaled = (1.0f / mesh_per_pixel) * (pt - base);
    scaled.y *= node_aspect;
    const float qx = static_cast<float>(RoundToInt(scaled.x));
    const float qy = static_cast<float>(RoundToInt(scaled.y));
    const float qz = static_cast<float>(RoundToInt(scaled.z));

    double angle;
    if (GetAngleDiff(new_coords, CS_DISPLAY_STANDARD, angle) != 0)
        FatalError(-1, "ConvertMeshPtToDisplayPt", class_doc, MODULE, 275,
                   "%s: Illegal new_coords (%d)", ErrMessage[ERR_PROGRAMMING], new_coords);
    pt.Set(margin + qx + dmin.x, dmax.y - qy - margin, dmin.z + qz);
    if (angle != 0.0) RotatePoint(RoundToInt(angle), dmax, pt.x, pt.y);
}

bool DisplayFrame::GetNodeAt(double x, double y, int &i, int &j, int &k) const {
    if (mesh == nullptr) return false;
    double angle;
    if (GetAngleDiff(coords, CS_DISPLAY_STANDARD, angle) != 0) return false;
    // Undo the quarter turn (RotatePoint) into the standard display system,
    // whose box is the current one turned back: its height is the current
    // width after a quarter turn either way.
    const double wx = display_box.max.x, wy = display_box.max.y;
    double sx = x, sy = y, height = wy;
    switch (RoundToInt(angle)) {
        case 90:
            sx = wy - y, sy = x, height = wx;
            break;
        case 180:
            sx = wx - x, sy = wy - y;
            break;
        case 270:
            sx = y, sy = wx - x, height = wx;
            break;
        default:
            break;
    }
    // Undo the mesh-to-display step: the margin, the flip of y and the scale.
    const double margin = frame_margin, mpp = mesh_per_pixel;
    const double mx = mesh_box.min.x + (sx - margin) * mpp;
    const double my = mesh_box.min.y + (height - margin - sy) * mpp / node_aspect;
    const auto inside = [](double v, float a, float b) {
        return (v >= a && v <= b) || (v >= b && v <= a);
    };
    if (!inside(mx, mesh_box.min.x, mesh_box.max.x) || !inside(my, mesh_box.min.y, mesh_box.max.y))
        return false;
    int nx, ny, nz;
    mesh->GetDimensions(nx, ny, nz);
    const int ni = RoundToInt(mx), nj = RoundToInt(my);
    if (ni < 0 || nj < 0 || ni >= nx || nj >= ny || layer >= nz) return false;
    i = ni;
    j = nj;
    k = nz > 1 ? layer : 0;
    return true;
}

}  // namespace tamrin
