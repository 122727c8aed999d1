// bootscript.h - the library's Tcl boot script.
//
// RunBootScript evaluates the boot script in an interpreter on which Tcl
// and Tk are initialised.  The script silences puts (the original stays as
// _KVX_OriginalPuts), gives a 7.4 interpreter the file pathtype/join/split
// sub-commands, defines the product's name, version and path procedures,
// sources the executable's own start-up script when there is one, and
// finally finds and sources the product's initialisation script
// kalvo0.0/kalvo.tcl.  It leaves KVX_SourceInitScript behind, with which
// further packages (the library's own "tmn") are loaded the same way.

#ifndef TAMRIN_BOOTSCRIPT_H
#define TAMRIN_BOOTSCRIPT_H

#include <tcl.h>

namespace tamrin {

// Evaluates the boot script's pieces in order at global level.  Returns
// TCL_ERROR as soon as a piece fails (the interpreter's result holds Tcl's
// error text), otherwise the code of the last piece.  Meant to be called
// once: a second call fails at the first piece.  When no directory yields
// the initialisation script, the process ends with exit status 1.
int RunBootScript(Tcl_Interp *interp);

}  // namespace tamrin

#endif  // TAMRIN_BOOTSCRIPT_H
