// vtiwrite.h - writing a grid mesh as a VTK XML image data file (.vti).
//
// The file holds one piece whose extent is the selected layers; the origin
// is the position of their first node and the spacing the node steps.  The
// node values are one point-data array of three-component 32-bit floats,
// named after the value unit ("m" without one), stored raw and
// little-endian in the appended-data section after a 64-bit byte count:
// the values are the file's numbers of the mesh (GetFileValueBlock), bit
// for bit.  The image's field data carry the texts of the options (string
// arrays "title", "desc", "meshunit", "valueunit", each valid UTF-8 as
// ValidUtf8 makes it) and the value
// multiplier (a Float64 array "valuemultiplier", 1 without one).

#ifndef TAMRIN_VTIWRITE_H
#define TAMRIN_VTIWRITE_H

#include <cstdio>
#include <string>
#include <string_view>

#include <tamrin/fieldwrite.h>
#include <tamrin/vector.h>

namespace tamrin {

// text as an XML attribute value or element content (the VTI writer's
// arrays, an SVG picture's texts): valid UTF-8 (ValidUtf8, fieldwrite.h),
// the five markup characters as entities, control characters and U+FFFE
// and U+FFFF (which XML cannot carry) as '?'.
std::string XmlAttributeText(std::string_view text);

// Writes the whole file for the layers of mesh that options.layer selects
// and flushes out.  0 after a complete write; 1 after a failed write or for
// a layer the mesh lacks (nothing written then).
int WriteVti(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_VTIWRITE_H
