// inplace.h - a fresh output file filled in place, on several threads.
//
// Writes to a file take the file's lock: on a memory file system (/dev/shm,
// /tmp as tmpfs) the kernel finds, clears and copies every page of a write
// on the writing thread, one write after another, so one thread's writes
// are the floor of any output however many threads make its bytes.  A file
// whose size is known before its first byte can instead be mapped and
// filled by several threads at once, each writing its own pieces straight
// into the file's pages.
//
// FillOutputInPlace does that for a fresh output (an empty regular file,
// not opened for appending, at offset 0: what a shell's ">" gives).  Its
// room is reserved in full first (fallocate), so that running out of room
// shows as a refusal before any byte is written, never as a fault in the
// middle of the filling; where that cannot be done (no room, no fallocate,
// the file size limit, a descriptor that cannot be reopened for reading and
// writing) the file is left as it was and the caller writes it as usual,
// which reports what goes wrong as it always did.  Afterwards the file
// holds exactly its bytes and the descriptor's offset is at its end, as
// after the same bytes written in order.
//
// A run ended early leaves no piece missing in the middle: the file is cut
// back to the pieces that were complete from its start (a prefix of the
// file, as a run of writes in order leaves): after a failure, and on
// SIGINT, SIGTERM and SIGHUP through the handlers of RemoveOutputsOnSignals
// (runend.h), which call CutInPlaceFills.  A process killed outright
// (SIGKILL) may leave the file at its full size with pieces still zero.
// Another process that cuts the file short while it is filled makes the
// filling fail (instead of ending this process by SIGBUS).  One filling
// runs at a time in a process.

#ifndef TOLVANE_INPLACE_H
#define TOLVANE_INPLACE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reserve.h"

namespace tamrin {

// Writes piece number `piece` of a file: exactly its bytes, at dest.
using InPlacePieceWriter = std::function<void(std::size_t piece, char *dest)>;

// How a filling in place ended: true when the file was filled.
struct InPlaceFill {
    enum State {
        FILLED,      // the file holds its bytes, the descriptor's offset at its end
        FAILED,      // report says why; the file holds the pieces complete from its start
        NOT_FILLED,  // not filled in place, nothing changed: write the file as usual
    };
    State state = NOT_FILLED;
    // Why it failed, for the caller's own report (empty when memory for
    // the text ran out: the file has changed all the same).
    std::string report;

    explicit operator bool() const { return state == FILLED; }
};

// Fills descriptor fd with a file of pieces: piece i covers bytes
// [ends[i - 1], ends[i]) (from 0 for the first), so the file is
// ends.back() bytes long; ends never decrease.  The pieces are written by
// write(i, dest) on up to `threads` threads (the calling one among them), in
// no particular order; write must neither allocate nor take locks (a fault
// on the mapping leaves it by a jump).  room, when not null, is a
// reservation started on fd (reserve.h): the pieces within its target are
// written as soon as its room reaches them, the rest of the file's room is
// reserved here first.  The outcome is
//   FILLED when the file was filled (the descriptor's offset at its end);
//   FAILED when the filling failed (the room ran out while it was
//     reserved, another program cut the file short): the file holds the
//     pieces complete from its start, with the descriptor's offset at their
//     end;
//   NOT_FILLED when the file is not filled in place: not a fresh output,
//     fewer than two threads, less than a MiB, beyond the file size limit,
//     or its room or mapping could not be had.
InPlaceFill FillOutputInPlace(int fd, const std::vector<std::int64_t> &ends,
                              const InPlacePieceWriter &write, int threads,
                              const OutputReservation *room);

// Cuts the file being filled in place back to the pieces complete from its
// start.  Safe to call from a signal handler (see RemoveOutputsOnSignals),
// and when nothing is being filled.
void CutInPlaceFills();

}  // namespace tamrin

#endif  // TOLVANE_INPLACE_H
