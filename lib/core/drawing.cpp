// drawing.cpp - the canvas items of a display-item shape and of an outline
// segment.

#include <tamrin/drawing.h>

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

int ShapeDrawing(const DisplayItemShape &s, DrawItem out[MAX_ITEM_DRAWING]) {
    const double px = s.px, py = s.py, h = s.h, g = s.g;
    switch (s.kind) {
        case DisplayItemShape::NOTHING:
            return 0;
        case DisplayItemShape::ARROW:
            out[0] = Item(DrawItem::ARROW, s.color, s.x0, s.y0, s.x1, s.y1);
            out[0].width = s.width;
            out[0].head = s.head;
            out[0].trail = s.trail;
            out[0].breadth = s.breadth;
            return 1;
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
