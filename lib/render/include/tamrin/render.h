// render.h - pictures of a vector field without a window: PNG, SVG and PDF.
//
// The renderer draws a display frame with Cairo from the same drawing items
// (drawing.h) that Show puts on a Tk canvas: the same arrows, markers,
// colours and outline at the same pixel positions, each drawing item one
// path (one element of an SVG, one path of a PDF).  RenderMesh sets a frame
// up for a mesh as the viewer does (fitted to the picture size, at a
// rotation, subsampling and z layer) and writes one picture; RenderFrame
// writes a frame as it stands.  Nothing here reports or ends the process:
// a failure comes back as an Outcome (outcome.h) with its text, so a batch
// goes on with its next picture.  A picture file is written under a temporary name beside it and
// renamed into place once complete, so a failure leaves no file and an
// older picture of the same name as it was.  Cairo (libcairo.so.2) is
// loaded when the first picture is made; when it cannot be, every picture
// fails with a text naming the library and the loader's reason.

#ifndef TAMRIN_RENDER_H
#define TAMRIN_RENDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/display.h>
#include <tamrin/legend.h>
#include <tamrin/figure.h>
#include <tamrin/outcome.h>
#include <tamrin/vector.h>

namespace tamrin {

class OutputFormatTable;  // convert.h

enum class PictureFormat { PNG, SVG, PDF };

// The format named by a word ("png", "svg", "pdf"); false for any other.
bool PictureFormatFromName(std::string_view name, PictureFormat &format);

// The format of a file name's extension (".png", ".svg", ".pdf", any
// case); false for any other.
bool PictureFormatOfPath(std::string_view path, PictureFormat &format);

// The extension of a format's files, with its dot.
const char *PictureExtension(PictureFormat format);

// Each side of a picture is 1 to this many pixels.
constexpr int MAX_PICTURE_SIDE = 16384;

// Height of the strip below the field that holds the legend (legend.h,
// with a margin of 2 pixels about it), and the least width that holds it.
constexpr int LEGEND_HEIGHT = LEGEND_STRIP_HEIGHT + 4;
constexpr int LEGEND_MIN_WIDTH = LEGEND_STRIP_WIDTH + 4;

// Annotations (FigureStyle): the label in a strip above the field, the
// colour bar and the scale bar in a strip below it (above the legend's),
// and the least width that holds them.
constexpr int LABEL_HEIGHT = LABEL_STRIP_HEIGHT;
constexpr int ANNOTATION_HEIGHT = BAR_STRIP_HEIGHT;
constexpr int ANNOTATION_MIN_WIDTH = 320;

struct PictureOptions {
    int width = 800;  // pixels, the legend's strip included
    int height = 600;
    // Sample step in node spacings; 0 chooses the viewer's default (an
    // arrow about every 20 pixels).
    double subsample = 0;
    int rotation = 0;                                             // degrees: 0, 90, 180 or 270
    DisplayColouring colouring = DisplayColouring::OUT_OF_PLANE;  // display.h
    bool legend = false;  // the colour legend in a strip below the field
    int layer = -1;       // z layer from 0; -1: the middle one (nz / 2)
    // Arrow length factor, as the viewer's (DisplayFrame::SetArrowFactor).
    float arrow_length = 1.0f;
    // Threads that draw and compress a PNG; 0: every usable CPU (cpus.h).
    // A batch that writes pictures side by side gives each one its share.
    int threads = 0;
    // The background, the arrows' sampling, empty cells and annotations
    // (figure.h); the defaults draw the picture as it always was.
    tamrin::FigureStyle style{};
    // The picture's place in a run, for a label's {index}.
    int index = 0;
};

// Whether the options can be drawn; a failure says what is wrong with them
// (one line, naming the option).
Outcome CheckPictureOptions(const PictureOptions &options);

// Draws the frame's picture, in the frame's colouring, at the left top of a
// picture of width x height pixels (with legend, the legend's strip below
// the frame's picture is part of that height) and writes it to path; a
// failure says why.  The frame must be in a display system.  A PNG is
// drawn and compressed on threads threads (0: every usable CPU).
// With a style, the frame's background (its cells' colours) and the
// annotations it asks for are drawn too: the frame at the top of the
// picture, the label and the bars in strips below it (StripHeight of them,
// part of height), as the viewer shows them.
Outcome RenderFrame(const DisplayFrame &frame, int width, int height, bool legend, const char *path,
                    PictureFormat format, int threads = 0, const FigureStyle *style = nullptr);

// Sets a frame up for the mesh with the options and writes its picture to
// path: the field fitted into the picture (less the legend's strip) and
// centred in it, as the viewer fits it to its window; a failure says why.
Outcome RenderMesh(Mesh &mesh, const char *path, PictureFormat format,
                   const PictureOptions &options);

// Sets frame up for the mesh as RenderMesh does for the options, and gives
// the place of the frame's left top corner in the picture.  A failure, with
// the reason, for options that cannot be drawn.
Outcome SetUpPictureFrame(Mesh &mesh, const PictureOptions &options, DisplayFrame &frame, int &ox,
                          int &oy);

// Draws the picture RenderMesh would write into pixels (Cairo's RGB24
// rows, options.width words apart, white behind the field whatever the
// background): a movie's frame.  A failure says what went wrong.
Outcome DrawMeshImage(Mesh &mesh, const PictureOptions &options, std::vector<uint32_t> &pixels);

// Where the outline of a field's range box lies in a picture: pixel
// columns left to right, rows top to bottom, from the picture's left top
// corner.
struct PictureFieldBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Draws the mesh as RenderMesh does, into memory: picture holds the file's
// bytes, box where the mesh's range box lies in it; a failure says why.
Outcome RenderMeshToMemory(Mesh &mesh, PictureFormat format, const PictureOptions &options,
                           std::string &picture, PictureFieldBox &box);

// Adds png, svg and pdf to a program's output formats (convert.h), each
// writing the picture that RenderMesh draws with the PictureOptions that
// the conversion's format_options hold (the defaults when they hold none),
// at the conversion's z layer (all layers: the middle one).
void AddPictureOutputFormats(OutputFormatTable &formats);

}  // namespace tamrin

#endif  // TAMRIN_RENDER_H
