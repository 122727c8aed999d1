// kvxinplace.h - tolvane's KVX output filled in place on several threads.

#ifndef TOLVANE_KVXINPLACE_H
#define TOLVANE_KVXINPLACE_H

#include <string>

#include <tamrin/fieldwrite.h>
#include <tamrin/vector.h>

#include "inplace.h"
#include "reserve.h"

namespace tamrin {

// Writes the same file as WriteKvx into descriptor fd, a fresh output, by
// filling it in place on several threads (inplace.h): the header, blocks of
// data lines and the closing lines are its pieces.  room, when not null, is
// the reservation started on fd for the data lines (see
// FillOutputInPlace).  FILLED after a complete write (fd's offset at the
// file's end); FAILED when the filling failed (the file holds a prefix of
// its text); NOT_FILLED when the file is not written this way (see
// FillOutputInPlace; too few nodes, no such layer, no memory for the
// header): nothing was written, write it with WriteKvx.
InPlaceFill WriteKvxInPlace(int fd, const GridVec3f &mesh, const FieldWriteOptions &options,
                            const OutputReservation *room);

}  // namespace tamrin

#endif  // TOLVANE_KVXINPLACE_H
