// outputmoments.h - the moments of an OutputFile's life at which a
// program's signal handler may find it, for tests that act exactly there.
//
// The library's own build does nothing at them.  A test build compiles
// outputfile.cpp with TAMRIN_OUTPUT_MOMENTS defined and defines
// OutputMomentHook itself; the hook is then called at each moment, on the
// thread that reaches it, and may raise a signal or call a PendingOutputs'
// RemoveAll as a handler would.

#ifndef TAMRIN_OUTPUTMOMENTS_H
#define TAMRIN_OUTPUTMOMENTS_H

namespace tamrin {

enum class OutputMoment {
    OPENING,   // the temporary name noted, the program not ending: about to create the file
    CREATED,   // the temporary file created, not yet noted as created
    RENAMING,  // the file complete and closed, about to be renamed onto its target
};

#ifdef TAMRIN_OUTPUT_MOMENTS
void OutputMomentHook(OutputMoment moment);
inline void AtOutputMoment(OutputMoment moment) {
    OutputMomentHook(moment);
}
#else
inline void AtOutputMoment(OutputMoment) {}
#endif

}  // namespace tamrin

#endif  // TAMRIN_OUTPUTMOMENTS_H
