// runend.h - what tolvane does when a signal ends its run early, and the
// tests it makes of its output descriptor.
//
// The converter, not the library, owns the handlers of the run-ending
// signals: RemoveOutputsOnSignals installs them for the program, and they
// remove the program's pending outputs (a PendingOutputs, outputfile.h),
// give back the room reserved for an output (reserve.h) and cut an output
// being filled in place back to its complete pieces (inplace.h), then end
// the process by the same signal.

#ifndef TOLVANE_RUNEND_H
#define TOLVANE_RUNEND_H

#include <signal.h>

#include <csignal>
#include <cstdint>

#include <tamrin/outputfile.h>

namespace tamrin {

// The signals that end a run early, whose handlers tidy its outputs up.
inline constexpr int RUN_ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the signals that end a run are blocked on the calling
// thread: they wait, and their handlers run when it goes.  For work their
// handlers must not interrupt halfway, and for threads that must never run
// those handlers.
class RunEndingSignalsBlocked {
  public:
    RunEndingSignalsBlocked();
    ~RunEndingSignalsBlocked();
    RunEndingSignalsBlocked(const RunEndingSignalsBlocked &) = delete;
    RunEndingSignalsBlocked &operator=(const RunEndingSignalsBlocked &) = delete;

  private:
    sigset_t old_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the files
// pending in `pending` (when not null; it must outlive the handlers, a
// static object), call ReleaseReservations (reserve.h) and CutInPlaceFills
// (inplace.h) and then end the process by the same signal.  A signal that
// is ignored when this is called (as nohup ignores SIGHUP) stays ignored.
void RemoveOutputsOnSignals(PendingOutputs *pending);

// While it lives, the handlers of RemoveOutputsOnSignals remove the files
// pending in `pending`, which must outlive it.  Its end forgets them with
// the run-ending signals blocked on the calling thread, so a handler never
// finds a PendingOutputs that is gone: for the end of a run whose other
// threads have ended.
class PendingOutputsOnSignals {
  public:
    explicit PendingOutputsOnSignals(PendingOutputs *pending);
    ~PendingOutputsOnSignals();
    PendingOutputsOnSignals(const PendingOutputsOnSignals &) = delete;
    PendingOutputsOnSignals &operator=(const PendingOutputsOnSignals &) = delete;
};

// True when descriptor fd is a fresh output: an empty regular file opened
// for writing but not for appending, at offset 0 (what a shell's ">" or a
// new file gives; a descriptor opened for reading only is none, since what
// is done with a fresh output must not gain it a write access).  Whatever
// such a file comes to hold beyond its end is the run's own to give back.
bool IsFreshOutput(int fd);

// True for a file of a memory file system (tmpfs: /dev/shm, often /tmp),
// where the reservation and the filling in place pay (docs/design.md).
bool IsOnMemoryFileSystem(int fd);

// True when descriptors a and b are open on the same file.
bool SameFile(int a, int b);

// The largest file this process may write (the file size limit,
// RLIMIT_FSIZE, as ulimit -f sets it); INT64_MAX without a limit.
std::int64_t FileSizeLimit();

}  // namespace tamrin

#endif  // TOLVANE_RUNEND_H
