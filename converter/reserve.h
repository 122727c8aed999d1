// reserve.h - room for an output reserved while its input is still read.
//
// Writing a large file costs the file system the allocation of its blocks
// as well as the copying of the bytes; on a memory file system (/dev/shm,
// /tmp as tmpfs) the allocation is the larger part: every page is found,
// cleared and accounted.  A program that learns early how much it will
// write, and has input to read before it writes, can have the room
// reserved on another thread in the meantime, so that the writes later
// only copy.  An OutputReservation does that with fallocate's
// FALLOC_FL_KEEP_SIZE: the file's size and bytes stay as they are (a reader
// of the file sees no difference), only blocks beyond its end are set
// aside, in steps, so that writes that begin before it ends are held up by
// one step at most.
//
// The reservation is made on a memory file system only, where the
// allocation is the larger part of a write (docs/design.md).  It is
// advice: where it cannot be made (not a regular file, another file
// system, no room, a file size limit, one CPU)
// it stops without a word, and the writes report what goes wrong as they
// always do.  Stop releases what was reserved beyond the file's end (after
// a failed or shorter run), so no room stays held by a file that does not
// show it; a process that ends by exit() releases it too when its
// reservation is a static object, and one ended by SIGINT, SIGTERM or
// SIGHUP when it has RemoveOutputsOnSignals's handlers (runend.h).  A
// process killed outright (SIGKILL, the out-of-memory killer, an abort)
// leaves the room held beyond the file's end until the file is truncated
// or removed.  One reservation runs at a time in a process.

#ifndef TOLVANE_RESERVE_H
#define TOLVANE_RESERVE_H

#include <cstdint>
#include <pthread.h>

namespace tamrin {

class OutputReservation {
  public:
    OutputReservation() = default;
    // Stop.
    ~OutputReservation();
    OutputReservation(const OutputReservation &) = delete;
    OutputReservation &operator=(const OutputReservation &) = delete;

    // Starts reserving the first `bytes` bytes of descriptor fd on a
    // thread of its own.  Only for a fresh output, an empty regular file
    // that is not opened for appending (what a shell's ">" or a new file
    // gives): a file with bytes in it, or one that others append to, is
    // left alone, as is a file of any but a memory file system.  Does
    // nothing either when the process may use one CPU
    // only, bytes is below a MiB (too little to pay for the thread), or a
    // reservation runs already (this one or another); reserves no further
    // than the file size limit (RLIMIT_FSIZE).  True when the reservation
    // was started.
    bool Start(int fd, std::int64_t bytes);

    // Ends the reservation (a step under way is finished) and waits for
    // its thread; then, when the file is shorter than the room reserved,
    // releases the room beyond its end (by truncating it to its own size,
    // which changes no byte of it).  Call it after the last write has
    // reached the file (after fflush).  Safe to call more than once and
    // without Start.
    void Stop();

    // For a writer that fills the file itself while the room is still
    // being reserved (inplace.h): where the room is to reach, Start's bytes
    // within the file size limit (0 when nothing was started) ...
    std::int64_t Target() const;
    // ... whether it is made on the file of descriptor fd ...
    bool IsFor(int fd) const;
    // ... and how far it reaches for sure: waits until the room reserved
    // reaches offset `to` or the reservation has ended (all of it, no room,
    // stopped).  Returns the end of the room reserved; less than `to` when
    // it ended short, with error the system's reason for a step that
    // failed (ENOSPC) or 0 when it was stopped or never started.
    std::int64_t WaitForRoom(std::int64_t to, int &error) const;

    // The end of the room reserved so far (an offset; after Stop, the
    // last one), 0 when nothing was started: for tests.
    std::int64_t ReservedEnd() const;

  private:
    void Reserve(std::int64_t to);

    bool started_ = false;  // holds the process's one slot
    pthread_t thread_{};    // while started_
    std::int64_t last_end_ = 0;
};

// Stops the reservation in progress, waits (a second at most) for a step
// under way, and gives back the room beyond its file's end.  Safe to call
// from a signal handler: the handlers of RemoveOutputsOnSignals
// (runend.h) call it, so that a run ended by SIGINT, SIGTERM or SIGHUP
// leaves no room held either.
void ReleaseReservations();

}  // namespace tamrin

#endif  // TOLVANE_RESERVE_H
