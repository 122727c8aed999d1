// drawing.cpp - the canvas items of a display-item shape and of an outline
// segment.

#include <tamrin/drawing.h>

#include <cmath>

namespace tamrin {

namespace {

// An item of the kind and colour with its first two points.
DrawItem Item(DrawItem::Kind kind, DisplayColor color, double x0, double y0, double x1, double y1) {
    DrawItem d;
    d.kind = kind;
    d.color = color;
    d.x[0] = x0;
    d.y[0] = y0;
    d.x[1] = x1;
    d.y[1] = y1;
    return d;
}

}  // namespace

void ArrowOutline(const DrawItem &d, double x[ARROW_CORNERS], double y[ARROW_CORNERS]) {
    const double w = d.width;
    const double a = d.head + 0.001;
    const double b = d.trail + 0.001;
    const double c = d.breadth + w / 2.0 + 0.001;
    const double frac = (w / 2.0) / c;
    const double tx = d.x[1], ty = d.y[1];
    const double dx = tx - d.x[0], dy = ty - d.y[0];
    const double length = std::hypot(dx, dy);
    const double cs = length == 0 ? 0.0 : dx / length;
    const double sn = length == 0 ? 0.0 : dy / length;
    // Distance from the tip back to where the head meets the line's edges.
    const double neck = frac * b + (1.0 - frac) * a;
    // Half a line width across the line.
    const double nx = sn * w / 2.0, ny = -cs * w / 2.0;
    x[0] = d.x[0] + nx, y[0] = d.y[0] + ny;
    x[1] = tx - neck * cs + nx, y[1] = ty - neck * sn + ny;
    x[2] = tx - b * cs + c * sn, y[2] = ty - b * sn - c * cs;
    x[3] = tx, y[3] = ty;
    x[4] = tx - b * cs - c * sn, y[4] = ty - b * sn + c * cs;
    x[5] = tx - neck * cs - nx, y[5] = ty - neck * sn - ny;
    x[6] = d.x[0] - nx, y[6] = d.y[0] - ny;
}

int ShapeDrawing(const DisplayItemShape &s, DrawItem out[MAX_ITEM_DRAWING]) {
    const double px = s.px, py = s.py, h = s.h, g = s.g;
    switch (s.kind) {
        case DisplayItemShape::NOTHING:
            return 0;
        case DisplayItemShape::ARROW: {
            DrawItem arrow = Item(DrawItem::ARROW, s.color, s.x0, s.y0, s.x1, s.y1);
            arrow.width = s.width;
            arrow.head = s.head;
            arrow.trail = s.trail;
            arrow.breadth = s.breadth;
            if (s.outline_color == s.color) {
                out[0] = arrow;
                return 1;
            }
            // The arrow's own outline, widened all round by a stroke.
            DrawItem &rim = out[0];
            rim.kind = DrawItem::RIM;
            rim.color = rim.outline = s.outline_color;
            rim.width = RIM_WIDTH;
            ArrowOutline(arrow, rim.x, rim.y);
            out[1] = arrow;
            return 2;
        }
        case DisplayItemShape::DIAMOND: {
            // Corners left, bottom, right, top; the outline and the cross
            // are a third of the arrow width (integer division).
            out[0] = Item(DrawItem::DIAMOND, s.color, px - h, py, px, py + h);
            out[0].x[2] = px + h;
            out[0].y[2] = py;
            out[0].x[3] = px;
            out[0].y[3] = py - h;
            out[0].outline = s.outline_color;
            out[0].width = s.width / 3;
            if (!s.detail) return 1;
            out[1] = Item(DrawItem::CROSS, s.detail_color, px - h, py, px + h, py);
            out[2] = Item(DrawItem::CROSS, s.detail_color, px, py + h, px, py - h);
            out[1].width = out[2].width = s.width / 3;
            return 3;
        }
        case DisplayItemShape::SQUARE:
            out[0] = Item(DrawItem::SQUARE, s.color, px - h, py - h, px + h, py + h);
            out[0].outline = s.outline_color;
            if (!s.detail) return 1;
            out[1] = Item(DrawItem::DOT, s.detail_color, px - g, py - g, px + g, py + g);
            return 2;
    }
    return 0;
}

DrawItem SegmentDrawing(const Vec3f &p, const Vec3f &q) {
    return Item(DrawItem::SEGMENT, DisplayColor{}, p.x, p.y, q.x, q.y);
}

}  // namespace tamrin
