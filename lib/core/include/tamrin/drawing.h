// drawing.h - a display frame as canvas items that any back-end puts down.
//
// The display module decides how one display-list item looks
// (ShapeOfDisplayItem: arrow or marker, where, how large, which colour).
// This module turns that shape, and each outline segment, into the canvas
// items that draw it - an arrow, over its rim when it has one; a diamond
// and the two lines of its cross; a square and its dot; a line - each
// DrawItem exactly one canvas item, in canvas pixels of the frame's display
// system.  The Tk canvas (Show) and the picture renderer both draw from
// DrawFrameItems and differ only in how an item is put down (a canvas
// command, a path), never in what it is.

#ifndef TAMRIN_DRAWING_H
#define TAMRIN_DRAWING_H

#include <tamrin/display.h>
#include <tamrin/vector.h>

namespace tamrin {

// An arrow's outline has this many corners (ArrowOutline).
constexpr int ARROW_CORNERS = 7;

// One canvas item.  Points are whole pixels except for SEGMENT, whose ends
// are the boundary points as they are (the canvas command prints them with
// two decimals).
struct DrawItem {
    enum Kind : unsigned char {
        ARROW,    // line from point 0 to point 1 with an arrowhead at point 1
        DIAMOND,  // filled polygon through points 0 to 3, outlined in `outline`
        CROSS,    // line from point 0 to point 1 (the cross in a diamond)
        SQUARE,   // filled rectangle with corners 0 and 1, outlined (1 pixel) in `outline`
        DOT,      // filled rectangle with corners 0 and 1 without outline (in a square)
        SEGMENT,  // outline segment from point 0 to point 1, the canvas's default line
        RIM       // filled polygon through points 0 to 6, the outline of the arrow
                  // drawn over it, outlined `width` wide with round joins in its colour
    };
    Kind kind = SEGMENT;
    DisplayColor color;    // fill and line colour (not for SEGMENT)
    DisplayColor outline;  // outline colour: DIAMOND, SQUARE, RIM
    int width = 0;         // line width: ARROW, CROSS; outline width: DIAMOND, RIM
    // An ARROW's -arrowshape: distance from the neck of the head to the
    // tip, from the trailing points to the tip, and from the outside edge
    // of the line to the trailing points.
    int head = 0, trail = 0, breadth = 0;
    double x[ARROW_CORNERS] = {}, y[ARROW_CORNERS] = {};
};

// The corners of a canvas arrow's outline: its line, `width` wide from
// point 0 towards point 1, shortened so that its end hides under the head,
// and the head, with Tk's arrowhead geometry (the shape numbers grown by a
// thousandth, the breadth measured from the line's edge).  One polygon of
// seven corners: the line's tail corner, its edge where it meets the head,
// a trailing point of the head, the tip, the other trailing point, the
// other edge where it meets the head, the other tail corner.
void ArrowOutline(const DrawItem &arrow, double x[ARROW_CORNERS], double y[ARROW_CORNERS]);

// How wide the rim's outline is: it reaches half as far beyond the arrow.
constexpr int RIM_WIDTH = 3;

// An item is drawn with at most this many canvas items.
constexpr int MAX_ITEM_DRAWING = 3;

// Fills out with the canvas items of a shape, in drawing order, and returns
// their number: 0 for NOTHING, 1 for an arrow or a bare marker, 2 for an
// arrow with its rim (an arrow whose outline_color is not its colour: the
// rim in outline_color, then the arrow) or a square with its dot, 3 for a
// diamond with its cross.  Marker corners are the centre plus or minus a
// half size, exact in double precision for any int centre.
int ShapeDrawing(const DisplayItemShape &shape, DrawItem out[MAX_ITEM_DRAWING]);

// The outline segment from p to q.
DrawItem SegmentDrawing(const Vec3f &p, const Vec3f &q);

// Calls put(const DrawItem &) for every canvas item of the frame: the
// display-list items in list order (their shapes from GetItemShape), then
// the outline as the open chain through the boundary points.  Stops at the
// first put that returns non-zero and returns 1; returns 0 when everything
// was put.  The lists are walked by index and each element is copied
// before it is drawn: a back-end may run code that samples the frame
// again, and the walk must stay inside whatever the lists hold by then.
template <class Put>
int DrawFrameItems(const DisplayFrame &frame, Put &&put) {
    const List<DisplayListItem> &items = frame.GetDisplayList();
    for (int i = 0; i < items.GetSize(); ++i) {
        const DisplayListItem item = items[i];
        DrawItem drawn[MAX_ITEM_DRAWING];
        const int count = ShapeDrawing(frame.GetItemShape(item), drawn);
        for (int k = 0; k < count; ++k) {
            if (put(static_cast<const DrawItem &>(drawn[k])) != 0) return 1;
        }
    }
    const List<Vec3f> &boundary = frame.GetBoundaryList();
    for (int i = 1; i < boundary.GetSize(); ++i) {
        const Vec3f p = boundary[i - 1], q = boundary[i];
        if (put(static_cast<const DrawItem &>(SegmentDrawing(p, q))) != 0) return 1;
    }
    return 0;
}

}  // namespace tamrin

#endif  // TAMRIN_DRAWING_H
