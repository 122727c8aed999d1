// display_show.h - the canvas scripts of the frame's drawing.
//
// Internal to the Tcl/Tk library and its tests; not installed.  The
// composers write the script of one item's shape, or of one boundary
// segment, for the canvas word canvas_word (the canvas name already quoted
// as one Tcl word) into buf, which holds cap bytes and is always
// terminated.  The result is the length of the whole script, which is cap
// or more when it did not fit (compose again into a larger buffer then); a
// shape that draws nothing composes nothing and gives 0.  An item's script
// is its commands separated by "; ".

#ifndef TAMRIN_DISPLAY_SHOW_H
#define TAMRIN_DISPLAY_SHOW_H

#include <cstddef>

#include <tamrin/display.h>

namespace tamrin {

int ComposeItemScript(const char *canvas_word, const DisplayItemShape &shape, char *buf,
                      std::size_t cap);
int ComposeSegmentScript(const char *canvas_word, const Vec3f &p, const Vec3f &q, char *buf,
                         std::size_t cap);

}  // namespace tamrin

#endif  // TAMRIN_DISPLAY_SHOW_H
