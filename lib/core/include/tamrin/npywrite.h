// npywrite.h - writing a grid mesh as a NumPy array file (.npy).
//
// Format version 1.0: the magic text, the version, a header that describes
// a C-ordered array of little-endian 32-bit floats of shape (nz, ny, nx, 3)
// for the selected layers, padded so that the data start at a multiple of
// 64 bytes, then the node values, the mesh's bit for bit.

#ifndef TAMRIN_NPYWRITE_H
#define TAMRIN_NPYWRITE_H

#include <cstdio>
#include <string>

#include <tamrin/fieldwrite.h>
#include <tamrin/vector.h>

namespace tamrin {

// The bytes before the data of an array of the slice's shape.
std::string NpyHeader(const FieldSlice &slice);

// Writes the whole file for the layers of mesh that options.layer selects
// and flushes out.  0 after a complete write; 1 after a failed write or for
// a layer the mesh lacks (nothing written then).
int WriteNpy(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_NPYWRITE_H
