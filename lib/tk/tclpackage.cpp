// tclpackage.cpp - the Tcl/Tk layer as a package that a tclsh or a wish
// loads:
//
//   load /path/to/libtamrin_tcl.so Tamrin
//
// binds the library's commands (tkcmds.h, BindCommands) into the
// interpreter, without the viewer's boot script and script library.  In a plain
// tclsh the commands that read, measure and export a field work without a
// window; in a wish the frame draws on a canvas as in the viewer.

#include <tcl.h>

#include <tamrin/tkcmds.h>

namespace {

// The viewer's scripts show a busy cursor while a field is read; without
// them there is no cursor to show.
constexpr const char *NO_CURSOR = R"tcl(
foreach name {KVX_PushCursor KVX_SoftUpdate KVX_PopCursor} {
    if {[info commands $name] eq ""} {proc $name {} {}}
}
)tcl";

}  // namespace

extern "C" int Tamrin_Init(Tcl_Interp *interp) {
    tamrin::InitFrameData("tamrin", nullptr);
    if (tamrin::BindCommands(interp) != TCL_OK) return TCL_ERROR;
    if (Tcl_EvalEx(interp, NO_CURSOR, -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
    return Tcl_PkgProvide(interp, "Tamrin", "0.0");
}
