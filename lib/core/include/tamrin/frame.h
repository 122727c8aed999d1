// frame.h - display frames, in one include:
//
// display (the frame: geometry, coordinate systems, the colour map, the
// display list), drawing (the frame as canvas items for every back-end),
// legend (the colour legend as items) and figure (what a picture shows
// besides the arrows).

#ifndef TAMRIN_FRAME_H
#define TAMRIN_FRAME_H

#include <tamrin/display.h>
#include <tamrin/drawing.h>
#include <tamrin/legend.h>
#include <tamrin/figure.h>

#endif  // TAMRIN_FRAME_H
