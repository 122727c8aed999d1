// tkbench.h - what the benchmark programs that run a Tk interpreter share:
// starting Tcl and Tk, the application procedures that the library calls
// besides the cursor ones, and ending the program on a failed evaluation.

#ifndef TAMRIN_TKBENCH_H
#define TAMRIN_TKBENCH_H

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>

// Stand-ins for the application procedures the library calls, but for
// KVX_PushCursor, KVX_SoftUpdate and KVX_PopCursor (each program has its
// own): nothing done, reports written to standard error.
inline constexpr const char *LIBRARY_STAND_INS = R"tcl(
proc KVXCVS_PackageProvide {tag pfx} {}
proc KVX_SourceInitScript {pfx} {}
proc KVX_InfoDialog {args} {}
proc KVX_NonFatalError {message args} { _bench_puts stderr $message }
proc KVX_FatalError {message args} { _bench_puts stderr $message }
rename puts _bench_puts
set DrawFrameCount 0
)tcl";

// Ends the process with status 1 and the interpreter's result, named by
// the program and what it was doing, unless code is TCL_OK.
inline void CheckTcl(const char *program, Tcl_Interp *interp, int code, const char *what) {
    if (code == TCL_OK) return;
    std::fprintf(stderr, "%s: %s: %s\n", program, what, Tcl_GetStringResult(interp));
    std::exit(1);
}

// A new interpreter with Tcl and Tk started (argv0 as the program's path);
// ends the process with status 1 and the reason when Tk cannot start (no
// X display).
inline Tcl_Interp *StartTk(const char *program, const char *argv0) {
    Tcl_FindExecutable(argv0);
    Tcl_Interp *interp = Tcl_CreateInterp();
    CheckTcl(program, interp, Tcl_Init(interp), "Tcl_Init");
    if (Tk_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "%s: needs an X display: %s\n", program, Tcl_GetStringResult(interp));
        std::exit(1);
    }
    return interp;
}

#endif  // TAMRIN_TKBENCH_H
