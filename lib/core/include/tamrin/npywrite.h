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

// The name of the sidecar beside a NumPy file at path, which holds the
// field's geometry and units as JSON: path with its .npy or .npz (any
// letter case) made .json, or path and .json without either.
std::string NpySidecarName(const std::string &path);

// The text of the sidecar of an .npy output of the slice of mesh that
// options.layer selects: {"step": [x, y, z], "base": [x, y, z],
// "meshunit": "...", "valueunit": "..."}, base the position of the first
// node written.
std::string NpySidecarText(const FieldSlice &slice, const FieldWriteOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_NPYWRITE_H
