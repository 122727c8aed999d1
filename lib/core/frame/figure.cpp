// figure.cpp - cell colours, colour limits, ticks, scale bars and labels.

#include <tamrin/figure.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <tamrin/analysis.h>
#include <tamrin/cpus.h>

#include "support/nametable.h"
#include "support/threadrun.h"

namespace tamrin {

namespace {

// Turns one layer of a vector mesh into coloured pixels, and lays out the label, colour bar and
// scale bar that go with the picture. The value limits come first, from FrameColourRange or
// ParseColourRange, because the cells, the ramp and the ticks agree only when they are given the
// same range. FillCellImage then writes one pixel a cell, and FillPixelImage resamples such an
// image through the inverse of the frame's mesh-to-display map. NotesOf collects names, units and
// steps for AnnotationItems, which places the text and bars. The tables shared by these functions
// are constant, so bands of rows can be coloured on several threads.
struct BackgroundRow {
    Background background;
    const char *name;
};
// The one place where the names are spelled: lookup in both directions and the list from
// BackgroundNames read it, and the row order is the order of that list. A new background needs a
// row here, or BackgroundName calls it "none".
constexpr BackgroundRow BACKGROUNDS[] = {
    {Background::NONE, "none"},
    {Background::OUT_OF_PLANE, "outofplane"},
    {Background::ANGLE, "angle"},
    {Background::X, "x"},
    {Background::Y, "y"},
    {Background::Z, "z"},
    {Background::MAGNITUDE, "magnitude"},
    {Background::CHARGE, "charge"},
};

// A colour map: colours at evenly spaced stops from 0 to 1, linear between.
struct Stop {
    double r, g, b;
};
// Blue through a light grey to red, symmetric lightness about the middle.
constexpr Stop DIVERGING[] = {
    {0.230, 0.299, 0.754}, {0.406, 0.537, 0.934}, {0.602, 0.731, 0.999},
    {0.788, 0.845, 0.939}, {0.867, 0.867, 0.867}, {0.930, 0.820, 0.761},
    {0.967, 0.657, 0.537}, {0.887, 0.413, 0.324}, {0.706, 0.016, 0.150},
};
// Dark blue through teal and green to yellow, lightness rising throughout.
constexpr Stop SEQUENTIAL[] = {
    {0.267, 0.005, 0.329}, {0.283, 0.141, 0.458}, {0.254, 0.265, 0.530}, {0.207, 0.372, 0.553},
    {0.164, 0.471, 0.558}, {0.128, 0.567, 0.551}, {0.135, 0.659, 0.518}, {0.267, 0.749, 0.441},
    {0.478, 0.821, 0.318}, {0.741, 0.873, 0.150}, {0.993, 0.906, 0.144},
};

// A map's colours at MAP_STEPS + 1 evenly spaced places from 0 to 1, made
// when the program is compiled: a cell's colour is one look-up.
constexpr int MAP_STEPS = 4096;

// Stop n of the table lies at n * (N - 1) / MAP_STEPS stops from the start. With the 9 diverging
// stops, n = 256 gives 0.5, halfway between the first two colours, and n = 2048 gives exactly 4,
// the grey in the middle.
template <std::size_t N>
constexpr std::array<DisplayColor, MAP_STEPS + 1> MapTable(const Stop (&stops)[N]) {
    std::array<DisplayColor, MAP_STEPS + 1> table{};
    for (int n = 0; n <= MAP_STEPS; ++n) {
        const double at = static_cast<double>(n) * (N - 1) / MAP_STEPS;
        std::size_t i = static_cast<std::size_t>(at);
        // At n = MAP_STEPS the position is N - 1 itself, and stops[i + 1] would lie past the end.
        // Stepping back one interval makes f equal 1, which yields the last stop exactly.
        if (i >= N - 1) i = N - 2;
        const double f = at - static_cast<double>(i);
        // Components from 0 to 255, rounded half up.
        const auto part = [f](double a, double b) {
            return static_cast<unsigned char>(255.0 * (a + (b - a) * f) + 0.5);
        };
        table[static_cast<std::size_t>(n)] =
            DisplayColor{part(stops[i].r, stops[i + 1].r), part(stops[i].g, stops[i + 1].g),
                         part(stops[i].b, stops[i + 1].b)};
    }
    return table;
}

constexpr std::array<DisplayColor, MAP_STEPS + 1> DIVERGING_TABLE = MapTable(DIVERGING);
constexpr std::array<DisplayColor, MAP_STEPS + 1> SEQUENTIAL_TABLE = MapTable(SEQUENTIAL);

// The colour at u (0 to 1, limited to them; a NaN gives the low end).
DisplayColor MapColour(const std::array<DisplayColor, MAP_STEPS + 1> &table, double u) {
    // Written as a negated test so that a NaN, which fails every comparison, also ends at 0. Both
    // limits must come before the conversion to an index, which is undefined for a NaN or a value
    // out of range.
    if (!(u > 0.0)) u = 0.0;
    if (u > 1.0) u = 1.0;
    // Rounds to the nearest entry: u = 0.5 gives 2048 and u = 1 gives 4096, the last index of the
    // table.
    return table[static_cast<std::size_t>(u * MAP_STEPS + 0.5)];
}

// Place of t in the range, 0 at lo and 1 at hi: for -2 to 2, t = 1 gives 0.75. The result isn't
// limited here; MapColour does that for values beyond a fixed range.
double Unit(double t, const ColourRange &range) {
    return (t - range.lo) / (range.hi - range.lo);
}

// A layer's rows are shared among threads, each thread at least this many
// cells: fewer are not worth a thread.
constexpr int64_t MIN_CELLS_A_THREAD = 1 << 16;

// Runs rows(first, last) over the ny rows of nx cells, in one band of rows
// a thread on the usable CPUs.
template <class Rows>
void OnRowBands(int nx, int ny, Rows rows) {
    // Widened before multiplying, since nx * ny may not fit an int.
    const int64_t cells = static_cast<int64_t>(nx) * ny;
    // The band count is the least of the CPUs, the full shares of 65536 cells and the rows, but at
    // least 1. A 1000 by 1000 layer has 15 full shares, so it gets at most 15 bands; a layer below
    // 65536 cells runs as one.
    const int bands = static_cast<int>(std::max<int64_t>(
        1, std::min<int64_t>({UsableCpuCount(), cells / MIN_CELLS_A_THREAD, ny})));
    // Each band ends where the next begins, so no row is missed or done twice: 10 rows in 3 bands
    // split as 0-3, 3-6 and 6-10. Bands may run at the same time, so the callback may write only
    // to its own rows or must take a lock.
    RunOnThreads(bands, [&](int b) {
        rows(static_cast<int>(static_cast<int64_t>(ny) * b / bands),
             static_cast<int>(static_cast<int64_t>(ny) * (b + 1) / bands));
    });
}

// The charge density of layer k (ChargeOfLayer): nx * ny values, x
// fastest; empty for a mesh that is not a grid or a layer it lacks.
std::vector<double> LayerDensity(const Mesh &mesh, int k) {
    std::vector<double> density;
    // Values from this function are indexed j * nx + i, and callers have to allow for an empty
    // result.
    if (const auto *grid = dynamic_cast<const GridVec3f *>(&mesh))
        ChargeOfLayer(*grid, k, &density);
    return density;
}

// SI prefixes from 1e-18 to 1e18, by exponent / 3 + 6.
constexpr const char *PREFIXES[] = {"a", "f", "p", "n", "\u00b5", "m", "",
                                    "k", "M", "G", "T", "P",      "E"};

// Units that take a prefix: their first symbol (up to '/', '^', '*', '.',
// '·' or a blank) is one of these.
constexpr const char *PREFIXABLE[] = {"m", "A",  "T", "J",  "s",  "V",  "W", "Oe", "G",
                                      "N", "Pa", "K", "eV", "Hz", "Wb", "H", "F",  "C"};

// Compares the whole leading symbol, so "A/m" is judged by "A" and may become "kA/m", while "mT"
// isn't in the list and doesn't get a second prefix. A unit starting with a separator or a
// non-ASCII byte takes none.
bool TakesPrefix(const std::string &unit) {
    std::size_t end = 0;
    // The byte test stops at the first byte of any multi-byte UTF-8 character, which is how '·'
    // ends the symbol without being in the ASCII list.
    while (end < unit.size() && std::strchr("/^*. ", unit[end]) == nullptr &&
           static_cast<unsigned char>(unit[end]) < 0x80)
        ++end;
    if (end == 0) return false;
    const std::string first = unit.substr(0, end);
    return std::any_of(std::begin(PREFIXABLE), std::end(PREFIXABLE),
                       [&first](const char *p) { return first == p; });
}

// A number printed shortly: at most 4 significant digits, no trailing
// zeros, no exponent for the sizes a prefixed value has, never "-0".
std::string ShortNumber(double v) {
    // Negative zero compares equal to 0.0, so it is caught here too, as are tiny remainders of
    // rounding that would otherwise print with an exponent.
    if (v == 0.0 || std::fabs(v) < 1e-12) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

}  // namespace

// The pointer is to a string literal, so it stays valid and the caller must not free it.
const char *BackgroundName(Background background) {
    for (const BackgroundRow &row : BACKGROUNDS)
        if (row.background == background) return row.name;
    return "none";
}

bool BackgroundFromName(std::string_view name, Background &background) {
    return ValueOfName(BACKGROUNDS, &BackgroundRow::background, name, background);
}

std::string BackgroundNames() {
    std::string names;
    for (const BackgroundRow &row : BACKGROUNDS) {
        if (!names.empty()) names += "|";
        names += row.name;
    }
    return names;
}

// Anything but AVERAGE reads as "sample", so a further sampling needs its own case here as well as
// a place in the list in ArrowSamplingFromName.
const char *ArrowSamplingName(ArrowSampling sampling) {
    return sampling == ArrowSampling::AVERAGE ? "average" : "sample";
}

bool ArrowSamplingFromName(std::string_view name, ArrowSampling &sampling) {
    // Tries each value against its own printed name, which keeps the spelling in one function. On
    // an unknown name the caller's sampling is left as it was.
    for (ArrowSampling s : {ArrowSampling::SAMPLE, ArrowSampling::AVERAGE}) {
        if (name == ArrowSamplingName(s)) {
            sampling = s;
            return true;
        }
    }
    return false;
}

// Reads "lo:hi", for example "-1:2.5". The caller's range is written only after both numbers and
// their order have passed, so a failure leaves it unchanged.
bool ParseColourRange(std::string_view text, ColourRange &range) {
    // The search starts at the second character because the low number can't be empty: ":5" finds
    // no colon and fails, as does an empty text.
    const std::size_t colon = text.find(':', 1);
    if (colon == std::string_view::npos) return false;
    const auto number = [](std::string_view t, double &v) {
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The number must use up its whole part, so "1:2:3" fails on "2:3". from_chars also
        // accepts "inf" and "nan", hence the finite test; an overflowing number is refused through
        // ec.
        return !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(v);
    };
    ColourRange r;
    // The low end must be strictly below the high one: equal ends would make Unit divide by zero.
    if (!number(text.substr(0, colon), r.lo) || !number(text.substr(colon + 1), r.hi) ||
        !(r.lo < r.hi))
        return false;
    range = r;
    return true;
}

double BackgroundValue(const Vec3f &v, Background background, double value_factor) {
    switch (background) {
        case Background::OUT_OF_PLANE: {
            // A share from -1 to 1, so the value factor plays no part. A zero vector has no
            // direction and counts as 0 instead of dividing by zero.
            const double mag = v.Mag();
            return mag > 0.0 ? v.z / mag : 0.0;
        }
        case Background::X:
            return v.x * value_factor;
        case Background::Y:
            return v.y * value_factor;
        case Background::Z:
            return v.z * value_factor;
        case Background::MAGNITUDE:
            // The factor's sign is dropped so that a magnitude never turns negative, which would
            // put it below the range that starts at 0.
            return v.Mag() * std::fabs(value_factor);
        case Background::NONE:
        case Background::ANGLE:
        case Background::CHARGE:
            break;
    }
    // These three have no value to be had from the vector alone: CellColour takes the angle's
    // colour directly, and FillCellImage colours the charge from the layer's density.
    return 0.0;
}

// Scans the layer for the largest finite absolute value and builds the limits from it. Signed
// values get a range symmetric about zero, so that 0 falls on the middle grey: X values of -3 and
// 2 give -3 to 3. A magnitude of at most 3 gives 0 to 3.
ColourRange FieldColourRange(const Mesh &mesh, int k, Background background, double value_factor,
                             bool keep_zero) {
    // These have fixed limits, so the mesh isn't scanned at all.
    if (background == Background::OUT_OF_PLANE || background == Background::ANGLE ||
        background == Background::NONE)
        return ColourRange{-1.0, 1.0};
    int nx = 0, ny = 0, nz = 0;
    mesh.GetDimensions(nx, ny, nz);
    const auto *grid = dynamic_cast<const GridVec3f *>(&mesh);
    double most = 0.0;
    if (background == Background::CHARGE) {
        // Empty cells have no charge: their density is 0 either way.
        for (double d : LayerDensity(mesh, k))
            if (std::isfinite(d)) most = std::max(most, std::fabs(d));
    } else if (k >= 0 && k < nz) {
        // Each band keeps its own maximum and takes the lock once, at its end, so the threads
        // don't contend for every cell. The order of the entries varies between runs, but their
        // maximum doesn't.
        std::vector<double> found;
        std::mutex lock;
        OnRowBands(nx, ny, [&](int first, int last) {
            double m = 0.0;
            for (int j = first; j < last; ++j) {
                for (int i = 0; i < nx; ++i) {
                    Vec3f v;
                    if (grid != nullptr)
                        v = (*grid)(i, j, k);
                    else if (!mesh.GetNodeValue(i, j, k, v))
                        continue;
                    // Must skip the same cells as FillCellImage does, so the limits come from the
                    // cells that are coloured.
                    if (!keep_zero && IsEmptyCell(v)) continue;
                    const double s = std::fabs(BackgroundValue(v, background, value_factor));
                    if (std::isfinite(s) && s > m) m = s;
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            found.push_back(m);
        });
        for (double m : found) most = std::max(most, m);
    }
    // An empty, all-zero or absent layer leaves 0 here; using 1 keeps the range from having no
    // width.
    if (!(most > 0.0)) most = 1.0;
    if (background == Background::MAGNITUDE) return ColourRange{0.0, most};
    return ColourRange{-most, most};
}

// The smallest range that covers both, for example -1 to 1 joined with -3 to 2 gives -3 to 2.
ColourRange JoinColourRanges(const ColourRange &a, const ColourRange &b) {
    return ColourRange{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

DisplayColor DivergingColour(double t, const ColourRange &range) {
    return MapColour(DIVERGING_TABLE, Unit(t, range));
}

DisplayColor SequentialColour(double t, const ColourRange &range) {
    return MapColour(SEQUENTIAL_TABLE, Unit(t, range));
}

DisplayColor ValueColour(double t, Background background, const ColourRange &range) {
    return background == Background::MAGNITUDE ? SequentialColour(t, range)
                                               : DivergingColour(t, range);
}

DisplayColor CellColour(const Vec3f &value, const Vec3f &shown, Background background,
                        const ColourRange &range, double value_factor) {
    // The angle is the one background that uses the vector as drawn; all others colour the mesh's
    // own value, so turning the view doesn't change them.
    if (background == Background::ANGLE) return AngleColor(shown);
    return ValueColour(BackgroundValue(value, background, value_factor), background, range);
}

ColourRange FrameColourRange(const DisplayFrame &frame, const FigureStyle &style,
                             double value_factor) {
    // A fixed range wins before the mesh is looked at, so it holds even for a frame without one.
    if (style.range_fixed) return style.range;
    const Mesh *mesh = frame.GetMesh();
    if (mesh == nullptr) return ColourRange{};
    int nx = 0, ny = 0, nz = 0;
    mesh->GetDimensions(nx, ny, nz);
    // A mesh of one layer is read at layer 0 whatever the frame's layer says. FillCellImage
    // chooses the layer by the same rule, and the two must stay alike or the limits would belong
    // to another layer.
    return FieldColourRange(*mesh, nz > 1 ? frame.GetLayer() : 0, style.background, value_factor,
                            style.keep_zero);
}

// Writes mesh row j to image row j, with no turning or scaling. The caller owns the buffer; stride
// counts pixels, not bytes, and must be at least nx. A false return, for no background, no mesh or
// an empty one, leaves the buffer untouched.
bool FillCellImage(const DisplayFrame &frame, const FigureStyle &style, const ColourRange &range,
                   double value_factor, uint32_t *pixels, std::size_t stride) {
    const Mesh *mesh = frame.GetMesh();
    if (style.background == Background::NONE || mesh == nullptr) return false;
    int nx = 0, ny = 0, nz = 0;
    mesh->GetDimensions(nx, ny, nz);
    if (nx < 1 || ny < 1 || nz < 1) return false;
    const int k = nz > 1 ? frame.GetLayer() : 0;
    const auto *grid = dynamic_cast<const GridVec3f *>(mesh);
    const bool angle = style.background == Background::ANGLE;
    const bool charge = style.background == Background::CHARGE;
    const std::vector<double> density = charge ? LayerDensity(*mesh, k) : std::vector<double>();
    OnRowBands(nx, ny, [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            uint32_t *row = pixels + static_cast<std::size_t>(j) * stride;
            for (int i = 0; i < nx; ++i) {
                Vec3f v;
                if (grid != nullptr)
                    v = (*grid)(i, j, k);
                else
                    mesh->GetNodeValue(i, j, k, v);
                if (!style.keep_zero && IsEmptyCell(v)) {
                    // A pixel of 0 is fully transparent, so an empty cell lets whatever is behind
                    // the image show through.
                    row[i] = 0;
                    continue;
                }
                // Only the angle looks at the vector as drawn; the charge
                // at the layer.
                const std::size_t at = static_cast<std::size_t>(j) * nx + i;
                // The index matches the x-fastest order of LayerDensity. Where no density is held,
                // the cell gets the colour of 0.
                const DisplayColor c = charge ? ValueColour(at < density.size() ? density[at] : 0.0,
                                                            style.background, range)
                                              : CellColour(v, angle ? frame.DisplayValue(v) : v,
                                                           style.background, range, value_factor);
                // Packs alpha, red, green and blue from the high byte down, with alpha always
                // full. The middle grey of the diverging map, 221 in each part, becomes
                // 0xFFDDDDDD.
                row[i] = 0xFF000000u | static_cast<uint32_t>(c.red) << 16 |
                         static_cast<uint32_t>(c.green) << 8 | c.blue;
            }
        }
    });
    return true;
}

// Goes from each picture pixel back to the cell that covers it, so that turned or enlarged
// pictures have no holes. The cells must be packed with a stride of exactly nx. Pixels outside the
// mesh become 0, transparent.
bool FillPixelImage(const DisplayFrame &frame, const uint32_t *cells, int nx, int ny, int width,
                    int height, uint32_t *pixels) {
    double m[6];
    if (!frame.GetMeshToDisplay(m)) return false;
    const double det = m[0] * m[4] - m[1] * m[3];
    // A map that flattens the mesh has no inverse, and the negated test refuses a NaN as well.
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    // The inverse map, from picture points to mesh coordinates.
    const double a = m[4] / det, b = -m[1] / det, c = -m[3] / det, d = m[0] / det;
    OnRowBands(width, height, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uint32_t *row = pixels + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // The offset is taken off before the inverse is applied. With 2 pixels a cell
                // along x, no turning and m[2] = 1, pixel 4 gives 3 * 0.5 + 0.5 = 2, so it shows
                // cell 2.
                const double px = x - m[2], py = y - m[5];
                // Cell i's square is [i - 0.5, i + 0.5): floor(mx + 0.5).
                const double mx = std::floor(a * px + b * py + 0.5);
                const double my = std::floor(c * px + d * py + 0.5);
                // The bounds are tested while the numbers are still doubles, because converting a
                // negative, huge or NaN value to an index is undefined.
                row[x] =
                    mx >= 0 && my >= 0 && mx < nx && my < ny
                        ? cells[static_cast<std::size_t>(my) * nx + static_cast<std::size_t>(mx)]
                        : 0;
            }
        }
    });
    return true;
}

// Returns a multiple of 3 from -18 to 18, as PrefixedUnit needs. For 2.5e-8 and "m", log10 is
// about -7.6, a third of it rounds down to -3, and the result is -9, shown as 25 nm. The added
// 1e-9 keeps exact powers such as 1000 from dropping a step when the logarithm comes out slightly
// low.
int PrefixExponent(double magnitude, const std::string &unit) {
    if (!TakesPrefix(unit) || !(magnitude > 0.0) || !std::isfinite(magnitude)) return 0;
    // The exponent that puts the number from 1 to below 1000.
    int e = static_cast<int>(std::floor(std::log10(magnitude) / 3.0 + 1e-9)) * 3;
    e = std::clamp(e, -18, 18);
    return e;
}

std::string PrefixedUnit(const std::string &unit, int exponent) {
    // The exponent is used as an index unchecked: it must be a multiple of 3 from -18 to 18, so
    // -18 reads entry 0, 0 reads the empty prefix at 6 and 18 reads entry 12.
    return std::string(PREFIXES[exponent / 3 + 6]) + unit;
}

// Takes the exponent from outside so that a row of ticks can share one prefix.
std::string TickText(double value, int exponent) {
    return ShortNumber(value / std::pow(10.0, exponent));
}

std::string FormatWithUnit(double value, const std::string &unit) {
    const int e = PrefixExponent(std::fabs(value), unit);
    const std::string number = TickText(value, e);
    if (unit.empty()) return number;
    return number + " " + PrefixedUnit(unit, e);
}

std::vector<double> ColourBarTicks(const ColourRange &range) {
    std::vector<double> ticks;
    const double span = range.hi - range.lo;
    if (!(span > 0.0) || !std::isfinite(span)) return ticks;
    // A round step giving about five ticks.
    const double rough = span / 4.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * power;
        // At most five intervals are accepted. The factor 10 always meets this, so the loop can't
        // end without a fitting step.
        if (span / step <= 5.0 + 1e-9) break;
    }
    // A billionth of a step of tolerance keeps a tick that falls on an end of the range from being
    // lost to rounding.
    const double slack = step * 1e-9;
    for (double n = std::ceil((range.lo - slack) / step); n * step <= range.hi + slack; n += 1.0) {
        // Multiplying a whole count, instead of adding the step repeatedly, keeps rounding errors
        // from building up along the bar.
        double t = n * step;
        if (std::fabs(t) < slack) t = 0.0;
        ticks.push_back(t);
    }
    return ticks;
}

// The largest 1, 2 or 5 times a power of ten that fits in most: 30 gives 20, and 70 gives 50. The
// factor 10 covers a logarithm that came out slightly low at an exact power.
double ScaleBarLength(double most) {
    if (!(most > 0.0) || !std::isfinite(most)) return 0.0;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    double length = power;
    for (double f : {2.0, 5.0, 10.0}) {
        if (f * power <= most * (1.0 + 1e-12)) length = f * power;
    }
    return length;
}

// Replaces the known {key} fields in one pass over the template. Inserted text isn't scanned
// again, so braces inside a title stay as they are. An unknown key is copied with its braces, and
// an opening brace that is never closed leaves the rest of the template as written.
std::string ExpandLabel(std::string_view label_template, const LabelFields &fields) {
    // Line breaks and tabs in names, titles and descriptions become blanks, so these fields can't
    // split the label over several lines.
    const auto flat = [](std::string s) {
        for (char &c : s)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        return s;
    };
    std::string out;
    std::size_t at = 0;
    while (at < label_template.size()) {
        const std::size_t open = label_template.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = label_template.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(label_template.substr(at, open - at));
        const std::string_view key = label_template.substr(open + 1, close - open - 1);
        if (key == "name")
            out += flat(fields.name);
        else if (key == "index")
            out += std::to_string(fields.index);
        else if (key == "layer")
            out += std::to_string(fields.layer);
        else if (key == "title")
            out += flat(fields.title);
        else if (key == "desc")
            out += flat(fields.desc);
        else
            out.append(label_template.substr(open, close - open + 1));
        at = close + 1;
    }
    out.append(label_template.substr(at));
    return out;
}

FieldNotes NotesOf(const Mesh &mesh, const DisplayFrame &frame, int index) {
    FieldNotes notes;
    const char *name = mesh.GetName();
    const char *slash = std::strrchr(name, '/');
    // Keeps what follows the last '/', so "runs/a.ovf" is labelled "a.ovf".
    notes.label.name = slash != nullptr ? slash + 1 : name;
    notes.label.index = index;
    notes.label.layer = frame.GetLayer();
    // Units, steps, title and description are read from a GridVec3f alone, and only those its info
    // marks as present; the other notes keep their defaults.
    if (const auto *grid = dynamic_cast<const GridVec3f *>(&mesh)) {
        const FieldInfo &info = grid->GetInfo();
        notes.value_factor = info.value_factor;
        if (info.has_valueunit) notes.value_unit = info.valueunit.GetStr();
        if (info.has_meshunit) notes.mesh_unit = info.meshunit.GetStr();
        if (info.has_step) {
            // The sign of a step is dropped because ScaleBar needs a length and draws nothing for
            // a step that isn't positive.
            notes.step[0] = std::fabs(info.step[0]);
            notes.step[1] = std::fabs(info.step[1]);
        }
        if (info.has_title) notes.label.title = info.title.GetStr();
        if (info.has_desc) notes.label.desc = info.desc.GetStr();
    }
    return notes;
}

std::vector<uint32_t> RampColours(const FigureStyle &style, const ColourRange &range, int width) {
    // A negative width is raised to 0 first, since as an unsigned size it would be enormous.
    std::vector<uint32_t> ramp(static_cast<std::size_t>(std::max(0, width)));
    for (int x = 0; x < width; ++x) {
        // Samples at pixel centres: a ramp 4 wide is read at 0.125, 0.375, 0.625 and 0.875. The
        // angle ramp spreads one full turn over the width, which matches the 0 to 360 ticks of
        // ColourBar.
        const double u = (x + 0.5) / width;
        DisplayColor c;
        if (style.background == Background::ANGLE) {
            c = AngleColor(WheelDirection(u * 2 * 3.14159265358979323846));
        } else {
            c = ValueColour(range.lo + u * (range.hi - range.lo), style.background, range);
        }
        ramp[static_cast<std::size_t>(x)] = 0xFF000000u | static_cast<uint32_t>(c.red) << 16 |
                                            static_cast<uint32_t>(c.green) << 8 | c.blue;
    }
    return ramp;
}

namespace {

// Geometry of the bar strip, from its top.
constexpr double BAR_TOP = 6, BAR_HEIGHT = 12, TICK_LENGTH = 4, TICK_TEXT = 34;
constexpr double UNIT_ROOM = 74;  // right of the ramp, for the unit
// SCALE_X counts from the picture's left edge; SCALE_TOP and SCALE_TEXT count from the strip's
// top.
constexpr double SCALE_X = 16, SCALE_TOP = 12, SCALE_HEIGHT = 4, SCALE_TEXT = 32;
constexpr double ANNOTATION_TEXT_SIZE = 10, LABEL_TEXT_SIZE = 13;

AnnotationItem Text(double x, double y, double anchor, double size, std::string text) {
    AnnotationItem item;
    item.kind = AnnotationItem::TEXT;
    item.x0 = x;
    item.y0 = y;
    item.anchor = anchor;
    item.size = size;
    item.text = std::move(text);
    return item;
}

AnnotationItem Box(AnnotationItem::Kind kind, double x0, double y0, double x1, double y1) {
    AnnotationItem item;
    item.kind = kind;
    item.x0 = x0, item.y0 = y0, item.x1 = x1, item.y1 = y1;
    return item;
}

// The colour bar at the right of the strip: the ramp, a tick and its value
// under each round number, the unit right of the ramp.
void ColourBar(const FigureStyle &style, const ColourRange &limits, const FieldNotes &notes,
               int picture_width, double strip_top, std::vector<AnnotationItem> &items) {
    // Half the picture less 60, held between 40 and 240: a picture 400 wide gets a ramp of 140
    // from x = 186 to 326, and from 600 on the ramp stays at 240.
    const int width = std::max(40, std::min(240, picture_width / 2 - 60));
    const double x1 = picture_width - UNIT_ROOM, x0 = x1 - width;
    const double top = strip_top + BAR_TOP;
    items.push_back(Box(AnnotationItem::RAMP, x0, top, x1, top + BAR_HEIGHT));
    const bool angle = style.background == Background::ANGLE;
    // The angle ignores the limits passed in and is always labelled in degrees.
    const ColourRange range = angle ? ColourRange{0, 360} : limits;
    const std::vector<double> ticks =
        angle ? std::vector<double>{0, 90, 180, 270, 360} : ColourBarTicks(range);
    std::string unit = notes.value_unit;
    if (angle) unit = "\u00b0";
    // The share and the charge have no unit.
    if (style.background == Background::OUT_OF_PLANE || style.background == Background::CHARGE)
        unit = "";
    const int exponent =
        angle ? 0 : PrefixExponent(std::max(std::fabs(range.lo), std::fabs(range.hi)), unit);
    for (double t : ticks) {
        const double x = x0 + width * (t - range.lo) / (range.hi - range.lo);
        // A one-pixel line on whole pixels.
        const double at = std::round(x) + 0.5;
        items.push_back(
            Box(AnnotationItem::LINE, at, top + BAR_HEIGHT, at, top + BAR_HEIGHT + TICK_LENGTH));
        // The value is centred on the exact position, not on the rounded one of the line.
        items.push_back(
            Text(x, strip_top + TICK_TEXT, 0.5, ANNOTATION_TEXT_SIZE, TickText(t, exponent)));
    }
    const std::string unit_text = style.background == Background::OUT_OF_PLANE ? "out of plane"
                                  : style.background == Background::CHARGE
                                      ? "charge / cell"
                                      : PrefixedUnit(unit, exponent);
    if (!unit_text.empty())
        items.push_back(
            Text(x1 + 6, top + BAR_HEIGHT - 2, 0.0, ANNOTATION_TEXT_SIZE + 1, unit_text));
}

// The scale bar at the left of the strip: a round length of the mesh unit
// along the picture's x, at most 0.3 of the field's width
// (ScaleBarLength), its length printed under it.
void ScaleBar(const DisplayFrame &frame, const FieldNotes &notes, double strip_top,
              std::vector<AnnotationItem> &items) {
    double m[6];
    if (!frame.GetMeshToDisplay(m)) return;
    // The picture's x runs along the mesh's x, or its y when turned a
    // quarter: mesh-unit length of one pixel.
    const bool along_x = std::fabs(m[0]) >= std::fabs(m[1]);
    // Pixels for one step of the mesh index, while step is the mesh-unit length of that same index
    // step. Without a positive value for both, no bar can be sized and none is drawn.
    const double per_index = along_x ? std::fabs(m[0]) : std::fabs(m[1]);
    const double step = along_x ? notes.step[0] : notes.step[1];
    if (!(per_index > 0) || !(step > 0)) return;
    const double unit_per_pixel = step / per_index;
    int nx = 0, ny = 0, nz = 0;
    if (frame.GetMesh() != nullptr) frame.GetMesh()->GetDimensions(nx, ny, nz);
    // For 100 cells of 5e-9 m at 4 pixels each, the limit is 1.5e-7 m and the round length 1e-7 m.
    // One pixel is 1.25e-9 m, so the bar is 80 pixels long and reads "100 nm". Without a mesh the
    // count stays 0 and no bar follows.
    const double length = ScaleBarLength(0.3 * (along_x ? nx : ny) * step);
    if (!(length > 0)) return;
    // Whole pixels, so that the bar's ends are crisp.
    const double pixels = std::round(length / unit_per_pixel);
    items.push_back(Box(AnnotationItem::BAR, SCALE_X, strip_top + SCALE_TOP, SCALE_X + pixels,
                        strip_top + SCALE_TOP + SCALE_HEIGHT));
    items.push_back(Text(SCALE_X + pixels / 2, strip_top + SCALE_TEXT, 0.5,
                         ANNOTATION_TEXT_SIZE + 1,
                         notes.mesh_unit.empty() ? FormatWithUnit(length, "") + " cells"
                                                 : FormatWithUnit(length, notes.mesh_unit)));
}

}  // namespace

// Returns the items in the order label, colour bar, scale bar, leaving out those the style doesn't
// ask for. The range must be the one the cells were coloured with, or the ticks would name the
// wrong values.
std::vector<AnnotationItem> AnnotationItems(const DisplayFrame &frame, const FigureStyle &style,
                                            const ColourRange &range, const FieldNotes &notes,
                                            int width, double label_baseline, double bar_top) {
    std::vector<AnnotationItem> items;
    if (!style.label.empty())
        items.push_back(
            Text(8, label_baseline, 0.0, LABEL_TEXT_SIZE, ExpandLabel(style.label, notes.label)));
    if (style.colour_bar && style.background != Background::NONE)
        ColourBar(style, range, notes, width, bar_top, items);
    if (style.scale_bar) ScaleBar(frame, notes, bar_top, items);
    return items;
}

}  // namespace tamrin
