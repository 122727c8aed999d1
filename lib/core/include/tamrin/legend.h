// legend.h - the colour legend of a display frame, as one description that
// every back-end puts down: the viewer's legend canvas (through the Tcl
// command GetLegend) and the legend strip of a picture.
//
// The legend is a strip of LEGEND_STRIP_WIDTH x LEGEND_STRIP_HEIGHT pixels
// (x to the right, y down) on a background of LEGEND_BACKGROUND.  For the
// OUT_OF_PLANE colouring it is a ramp of the colour map's entries 0, 2, ...,
// 128 and 129, 131, ..., 255 as bars 1 pixel wide from x 40 to 168, "-z"
// left of it, "in plane" on its middle in black letters in a white rim
// (legible on any colour of the ramp), "+z" right of it.  For ANGLE it is
// a colour wheel of 72 slices of the in-plane directions (the picture's +x
// at the right, counter-clockwise) at the left edge, and the ramp of the
// +x direction from -z (dark) to +z (light), "-z" left of it and "+z"
// right of it.

#ifndef TAMRIN_LEGEND_H
#define TAMRIN_LEGEND_H

#include <string>
#include <vector>

#include <tamrin/display.h>

namespace tamrin {

inline constexpr int LEGEND_STRIP_WIDTH = 200;
inline constexpr int LEGEND_STRIP_HEIGHT = 22;
inline constexpr DisplayColor LEGEND_BACKGROUND = {0xD9, 0xD9, 0xD9};

struct LegendItem {
    enum Kind { BAR, SLICE, LABEL };
    Kind kind = BAR;
    // BAR: the rectangle from (x0, y0) to (x1, y1).  SLICE: a pie slice of
    // the circle about (x0, y0) of radius x1, from `start` degrees
    // counter-clockwise from +x over `extent` degrees.  LABEL: text whose
    // middle height is at y0, placed at x0 by anchor (0: its left edge, 0.5:
    // its middle, 1: its right edge).  A LABEL with rim set is the rim of
    // the label after it: the same text a pixel off, put down first.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool rim = false;
    double start = 0, extent = 0;
    double anchor = 0;
    std::string text;
    DisplayColor colour{};
};

// The legend of frame's colouring, in the colours its items get.
std::vector<LegendItem> LegendItems(const DisplayFrame &frame);

}  // namespace tamrin

#endif  // TAMRIN_LEGEND_H
