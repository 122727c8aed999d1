// viowrite.h - writing a grid mesh as a VIO binary file (.vio).
//
// The file is the one the VIO reader reads: the 520-byte header in this
// machine's byte order (the reader tells the order by the header's mark),
// the title as the header's text (cut to 447 bytes), then per node three
// doubles (d0, d1, d2) = (x, -z, y) of the mesh's value, z layer
// outermost, then x, then y, so that reading the file gives the mesh's
// values bit for bit.  VIO has no units, bases or steps: they are not
// written.

#ifndef TAMRIN_VIOWRITE_H
#define TAMRIN_VIOWRITE_H

#include <cstdio>

#include <tamrin/fieldwrite.h>
#include <tamrin/vector.h>

namespace tamrin {

// Writes the whole file for the layers of mesh that options.layer selects
// and flushes out.  0 after a complete write; 1 after a failed write or for
// a layer the mesh lacks (nothing written then).
int WriteVio(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_VIOWRITE_H
