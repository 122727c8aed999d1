// tkcmds_internal.h - what the binding's tests look at in its module state.
//
// Internal to the Tcl/Tk library and its tests; not installed.

#ifndef TAMRIN_TKCMDS_INTERNAL_H
#define TAMRIN_TKCMDS_INTERNAL_H

namespace tamrin {

// True while the exit handler that frees the module state is registered
// with Tcl.
bool FrameDataExitHandlerRegistered();

}  // namespace tamrin

#endif  // TAMRIN_TKCMDS_INTERNAL_H
