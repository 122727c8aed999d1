// display.h - the display frame: a two-dimensional view of one mesh.
//
// A DisplayFrame samples a mesh into a display list of arrows, fits them
// into a picture of a given pixel size, and keeps its box, arrows and
// outline in one of four screen rotations (or, transiently, in the mesh's
// own coordinates).  Show draws the frame on a Tk canvas; it is the only
// part that needs Tcl, and it is built into the Tcl/Tk library.  The frame
// never owns the mesh or the interpreter it is given.

#ifndef TAMRIN_DISPLAY_H
#define TAMRIN_DISPLAY_H

#include <cstddef>

#include <tamrin/misc.h>
#include <tamrin/template.h>
#include <tamrin/vector.h>

struct Tcl_Interp;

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

// 256 colour texts "#RRGGBB", red through black to blue.
class DisplayColorMapClass {
  public:
    DisplayColorMapClass();
    const char *GetColor(int i) const { return color[i]; }

    static const ClassDoc class_doc;

  private:
    char color[COLORMAPSIZE][TKCOLORLENGTH + 2];
};

// Sets angle_diff to angle(a) - angle(b) in [0, 360) degrees.  Returns 0,
// 1 when a is not a display system, 2 when b is not.
int GetAngleDiff(int a, int b, double &angle_diff);

class DisplayFrame {
  public:
    DisplayFrame() = default;
    DisplayFrame(const DisplayFrame &) = delete;
    DisplayFrame &operator=(const DisplayFrame &) = delete;

    void SetMesh(Mesh *newmesh) { mesh = newmesh; }
    void SetTclInterp(Tcl_Interp *interp) { tcl_interp = interp; }

    int SetupFrame(float width, float height, int new_coords);
    int SetMeshSampleSize(float step_request);
    int SetSampleStepSize(float step_request);
    float GetSampleStepSize();
    int SetScale(float scale);
    double GetScale() const;
    int ResizeFrame(BoundingBox &request);
    BoundingBox &GetDisplayBox(BoundingBox &box) const;
    int ChangeCoords(int new_coords);
    int GetCoords() const { return coords; }

    // Draws the frame on the canvas; 0, or 1 when a canvas command failed.
    int Show(const char *canvas_name);

    // Read access for tests and the drawing code.
    float GetArrowSpacing() const { return arrow_spacing; }
    float GetFrameMargin() const { return frame_margin; }
    float GetArrowLength() const { return arrow_length; }
    float GetMeshPerPixel() const { return mesh_per_pixel; }
    float GetSampleStep() const { return sample_step; }
    const BoundingBox &GetMeshBox() const { return mesh_box; }
    const List<Vec3f> &GetBoundaryList() const { return boundary_list; }
    const List<DisplayListItem> &GetDisplayList() const { return display_list; }
    const DisplayColorMapClass &GetColorMap() const { return color_map; }

    static const ClassDoc class_doc;

  private:
    // Lets the geometry tests place a box, items and boundary points
    // directly, to check the conversions on given values.
    friend struct DisplayFrameTestAccess;

    void ChangeDisplayBoxCoords(int from, int to);
    void ChangeDisplayListCoords(int from, int to);
    void ChangeBoundaryListCoords(int from, int to);
    void ConvertMeshPtToDisplayPt(Vec3f &pt, int new_coords);
    int DrawDisplayItem(const char *canvas_name, const DisplayListItem &item);
    int DrawBoundarySegment(const char *canvas_name, const Vec3f &p, const Vec3f &q);
    // Compose the canvas script of one item, or of one boundary segment, for
    // the canvas word canvas_word (the canvas name already quoted as one Tcl
    // word) into buf, which holds cap bytes and is always terminated.  The
    // result is the length of the whole script, which is cap or more when it
    // did not fit (compose again into a larger buffer then); an item too
    // short to be drawn composes nothing and gives 0.
    int ComposeDisplayItem(const char *canvas_word, const DisplayListItem &item, char *buf,
                           std::size_t cap) const;
    int ComposeBoundarySegment(const char *canvas_word, const Vec3f &p, const Vec3f &q, char *buf,
                               std::size_t cap) const;

    float arrow_spacing = 0;
    float frame_margin = 0;
    float arrow_length = 0;
    float mesh_per_pixel = 0;
    float sample_step = 0;
    BoundingBox display_box;
    BoundingBox mesh_box;
    List<Vec3f> boundary_list;
    Mesh *mesh = nullptr;
    List<DisplayListItem> display_list;
    int coords = CS_DISPLAY_STANDARD;
    Tcl_Interp *tcl_interp = nullptr;
    DisplayColorMapClass color_map;
};

#endif  // TAMRIN_DISPLAY_H
