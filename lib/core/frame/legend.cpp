// legend.cpp - the colour legend of a display frame as items.

#include <tamrin/legend.h>

#include <cmath>

namespace tamrin {

namespace {

// The ramp's place in the strip, and its labels' middle height.
constexpr double RAMP_X = 40, RAMP_TOP = 4, RAMP_BOTTOM = 18, RAMP_WIDTH = 128;
constexpr double MIDDLE = (RAMP_TOP + RAMP_BOTTOM) / 2;
// The colour wheel of the ANGLE colouring, at the left edge: the ramp's
// "-z" goes between it and the ramp.
constexpr int WHEEL_SLICES = 72;
constexpr double WHEEL_RADIUS = (RAMP_BOTTOM - RAMP_TOP) / 2 + 2, WHEEL_X = WHEEL_RADIUS + 1;

constexpr DisplayColor BLACK = {0, 0, 0}, WHITE = {0xFF, 0xFF, 0xFF};

LegendItem Label(const char *text, double x, double anchor, DisplayColor colour) {
    LegendItem item;
    item.kind = LegendItem::LABEL;
    item.x0 = x;
    item.y0 = MIDDLE;
    item.anchor = anchor;
    item.text = text;
    item.colour = colour;
    return item;
}

}  // namespace

std::vector<LegendItem> LegendItems(const DisplayFrame &frame) {
    const DisplayColorMapClass &map = frame.GetColorMap();
    const DisplayColouring colouring = frame.GetColouring();
    const bool angle = colouring == DisplayColouring::ANGLE;
    std::vector<LegendItem> items;
    if (angle) {
        for (int k = 0; k < WHEEL_SLICES; ++k) {
            constexpr double PI = 3.14159265358979323846;
            LegendItem slice;
            slice.kind = LegendItem::SLICE;
            slice.x0 = WHEEL_X;
            slice.y0 = MIDDLE;
            slice.x1 = WHEEL_RADIUS;
            slice.start = 360.0 * k / WHEEL_SLICES;
            slice.extent = 360.0 / WHEEL_SLICES;
            // Coloured by the direction in its middle.
            const double middle = 2 * PI * (k + 0.5) / WHEEL_SLICES;
            slice.colour = ValueColor(WheelDirection(middle), colouring, map);
            items.push_back(slice);
        }
    }
    // Entries 0, 2, ..., 128 and 129, 131, ..., 255: both ends and the
    // middle of the plane.
    for (int i = 0; i < COLORMAPSIZE; i += i < 128 ? 2 : (i == 128 ? 1 : 2)) {
        LegendItem bar;
        bar.x0 = RAMP_X + i / 2;
        bar.y0 = RAMP_TOP;
        bar.x1 = bar.x0 + 1;
        bar.y1 = RAMP_BOTTOM;
        bar.colour = map.GetRgb(i);
        if (angle) {
            // The out-of-plane share of entry i, on a vector along +x.
            const double share = (i + 0.5) / 128.0 - 1.0;
            bar.colour = ValueColor(Vec3f(static_cast<float>(std::sqrt(1 - share * share)), 0,
                                          static_cast<float>(share)),
                                    colouring, map);
        }
        items.push_back(bar);
    }
    // Left to right; both ends of the ramp are labelled.
    items.push_back(Label("-z", RAMP_X - 4, 1.0, BLACK));
    if (!angle) {
        // Over the ramp: black letters in a white rim, one copy a pixel off
        // in each of the eight directions.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                LegendItem rim = Label("in plane", RAMP_X + RAMP_WIDTH / 2 + dx, 0.5, WHITE);
                rim.y0 += dy;
                rim.rim = true;
                items.push_back(rim);
            }
        items.push_back(Label("in plane", RAMP_X + RAMP_WIDTH / 2, 0.5, BLACK));
    }
    items.push_back(Label("+z", RAMP_X + RAMP_WIDTH + 4, 0.0, BLACK));
    return items;
}

}  // namespace tamrin
