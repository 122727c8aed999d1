// display_access.h - a display frame's own fields, read and placed directly.
//
// Internal to the library and its tests; not installed.  The figures the
// frame derives while it fits a mesh (arrow spacing, margin, mesh units per
// pixel, sample step) are read here, and a box, items and an outline can be
// placed in a frame as given, so that the conversions and the drawing are
// checked on stated values rather than on what a mesh happens to yield.

#ifndef TAMRIN_DISPLAY_ACCESS_H
#define TAMRIN_DISPLAY_ACCESS_H

#include <vector>

#include <tamrin/display.h>

namespace tamrin {

struct DisplayFrameAccess {
    static float ArrowSpacing(const DisplayFrame &frame) { return frame.arrow_spacing; }
    static float FrameMargin(const DisplayFrame &frame) { return frame.frame_margin; }
    static float MeshPerPixel(const DisplayFrame &frame) { return frame.mesh_per_pixel; }
    static float SampleStep(const DisplayFrame &frame) { return frame.sample_step; }

    // Makes the frame hold exactly the box, items and outline given, in the
    // system coords; nothing is converted.
    static void Place(DisplayFrame &frame, int coords, const BoundingBox &box,
                      const std::vector<DisplayListItem> &items, const std::vector<Vec3f> &points) {
        frame.coords = coords;
        frame.display_box = box;
        frame.display_list.Clear();
        for (const DisplayListItem &item : items) frame.display_list.Append(item);
        frame.boundary_list.Clear();
        for (const Vec3f &p : points) frame.boundary_list.Append(p);
    }
    static void SetCoords(DisplayFrame &frame, int coords) { frame.coords = coords; }
    static void SetMeshPerPixel(DisplayFrame &frame, float mpp) { frame.mesh_per_pixel = mpp; }
    static void SetArrowLength(DisplayFrame &frame, float length) { frame.arrow_length = length; }

    // The canvas drawing of one item (Tcl/Tk library only).
    static int DrawDisplayItem(DisplayFrame &frame, const char *canvas_name,
                               const DisplayListItem &item) {
        return frame.DrawDisplayItem(canvas_name, item);
    }
};

}  // namespace tamrin

#endif  // TAMRIN_DISPLAY_ACCESS_H
