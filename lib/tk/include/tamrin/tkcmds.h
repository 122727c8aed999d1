// tkcmds.h - the library inside a Tcl/Tk application.
//
// This module owns the library's global display state: the one display
// frame, the current mesh, the start-up texts, the two icon bitmaps and the
// interpreter that reports go to.  A host starts it with InitFrameData,
// then RunBootScript (bootscript.h), then BindInterpreter, which registers
// the commands that drive the frame:
//
//   GetFirstFileName  GetMeshName  GetMeshIncrement  ChangeMesh  DrawFrame
//   GetFrameRotation  SetFrameRotation  GetFrameSubsampling
//   SetFrameSubsampling  GetFrameSize  SetFrameSize  GetFrameScale
//   SetFrameScale
//
// and the commands that explore a field; the getters return their value as
// the result:
//
//   GetColorMap          the frame's 256 colour-map entries, "#RRGGBB" each
//   GetLegend            the legend of the frame's colouring (legend.h), a
//                        list of {bar X0 Y0 X1 Y1 COLOUR}, {slice X Y R
//                        START EXTENT COLOUR} and {label X Y ANCHOR COLOUR
//                        TEXT}, as Tk's canvas items take them
//   GetColorWheel N      N colours of the ANGLE colouring for the in-plane
//                        directions i * 360 / N degrees counter-clockwise
//                        from the picture's +x (N from 1 to 3600)
//   GetFrameColouring    outofplane (the default) or angle
//   SetFrameColouring C  colours the items by C; nothing is sampled again
//   GetMeshDimensions    the node counts {nx ny nz} ({0 0 0}: no grid)
//   GetFrameLayer        the z layer drawn (a new mesh starts at nz / 2)
//   SetFrameLayer K      draws layer K (0 to nz - 1); a field of one layer
//                        is sampled whole, as always
//   GetMeshValue X Y     the node nearest to the picture point (X, Y) in
//                        the layer drawn, {i j k vx vy vz} with the vector
//                        as stored, or {} outside the field
//   GetMeshInfo          what the file says about the field, a dictionary
//                        of what it gives: title desc meshunit valueunit
//                        (texts), base step ({x y z}: node (i, j, k) lies
//                        at base + step * (i, j, k) in the mesh unit) and
//                        valuefactor (a stored vector times it is in the
//                        value unit; left out when it is 1)
//   GetMeshMaxMagnitude  the length of the longest vector, in the value
//                        unit (as the frame measured it for the mesh)
//   GetFrameArrowLength  the arrow length factor (1 unless set)
//   SetFrameArrowLength F  arrows F times their length, F from 0.25 to 4
//   ExportFrame FILE     (with the picture renderer) writes the whole
//                        picture at its current scale as drawn on the
//                        canvas, PNG, SVG or PDF by FILE's extension
//
// ChangeMesh never ends the process because a file is bad: a read that
// fails (a fatal report about the data included) installs the empty mesh,
// and a fatal report is delivered as a nonfatal one.  The field it
// replaced is kept (until a ChangeMesh reads a field), and
//
//   RestoreMesh W H ROT  installs the kept field again, the frame set up
//                        for it as ChangeMesh does; 1, or 0 (nothing
//                        changed) when none is kept
//
// so that a viewer keeps the field it showed without reading its file
// again (which may have changed, gone, or be half written by now).
//
// The commands are one table in tkcmds.cpp (name, procedure, word count,
// usage): a command with the wrong number of words gets its usage text and
// "(N arguments passed)".  Every refusal sets an error code beside its
// message, so that scripts can tell the causes apart (try ... trap):
//
//   TAMRIN ARGUMENT COUNT    wrong number of words
//   TAMRIN ARGUMENT NUMBER   a number that is not finite (or not finite in
//                            single precision)
//   TAMRIN ARGUMENT RANGE    a value outside what the frame takes (a
//                            negative scale or step, a scale the frame
//                            refuses, a scale or size that would put the
//                            picture beyond the canvas's coordinate range,
//                            an arrow length factor beyond 0.25 to 4)
//   TAMRIN ARGUMENT VALUE    a word that is not one of the accepted ones
//   TAMRIN FRAME BUSY        called by a report procedure while the frame
//                            is being changed, or DrawFrame called by a
//                            canvas command while the frame is drawn
//   TAMRIN CANVAS DRAW       a canvas command failed while drawing
//   TAMRIN FILE ...          a file that cannot be read (reserved for the
//                            commands that refuse one); TAMRIN FILE READ:
//                            a read failed inside a command that a read's
//                            report procedure ran; TAMRIN FILE WRITE: a
//                            picture that could not be written
//
// TkMessage is the message sink that hands every report of the library to
// the application's report procedures (KVX_InfoDialog, KVX_NonFatalError,
// KVX_FatalError); without an interpreter it writes to standard error.

#ifndef TAMRIN_TKCMDS_H
#define TAMRIN_TKCMDS_H

#include <tcl.h>

#include <tamrin/misc.h>

namespace tamrin {

// Keeps copies of the start-up text and of the first file name (which may
// be null) and makes an EmptyMesh the current mesh.  Returns 0.
int InitFrameData(const char *startup_text, const char *first_file_name);

// Attaches interp to the message channel and to the frame, sets the frame up
// for 640 by 480 pixels, registers the commands, defines the bitmaps
// "kvxIcon" and "kvxIconMask" (when interp has a Tk main window), loads the
// library's own Tcl package and registers the exit handler.  TCL_OK, or
// TCL_ERROR with Tcl's error text in the result when the package line or
// the initialisation-script line fails.
int BindInterpreter(Tcl_Interp *interp);

// The commands and the frame of BindInterpreter without its last step (the
// package line and the script library, which need the boot script): for a
// host that only wants the commands, such as the loadable package
// (load libtamrin_tcl.so Tamrin).
int BindCommands(Tcl_Interp *interp);

// The message sink: calls the report procedure for the type at global level
// in the attached interpreter, each argument one word whatever it holds.
// Returns the interpreter's result read as a decimal integer (0 without
// digits).  Without an interpreter, or once it is deleted, the message goes
// to standard error and the result is 0.
int TkMessage(MessageType type, const char *message, int code);

// Attaches the interpreter in which TkMessage evaluates reports (nullptr:
// standard error).  BindInterpreter does this as its first step.
void SetMessageInterp(Tcl_Interp *interp);

// A file name in the system encoding (a command-line word) as a new Tcl
// object.  When its bytes are not text in that encoding (bytes that are
// not UTF-8 in a UTF-8 locale), the object's text is remembered with the
// bytes, so that ChangeMesh given that text opens the file by its own
// bytes.
Tcl_Obj *NewFileNameObj(const char *native_name);

// The coordinate-system code (1 to 4) of the quarter turn nearest to the
// angle in degrees.  An angle that is not finite gives CS_DISPLAY_STANDARD;
// the commands refuse such angles before they get here.
int AngleToCoords(float angle);

// The angle in degrees of a coordinate-system code 0 to 4 (0 and 1 give 0).
// Any other code is a fatal report.
float CoordsToAngle(int code);

}  // namespace tamrin

#endif  // TAMRIN_TKCMDS_H
