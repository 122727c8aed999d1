// kvxwrite.h - writing a grid mesh as a KVX rectangular-mesh text file.
//
// WriteKvx writes one whole file of one segment, from the first header line
// to the segment's end mark: the header, one data line per node of the
// selected layers (x fastest, then y, then z; see kvxformat.h for the data
// lines) and the two closing lines.  With the default FieldWriteOptions the
// text is exactly the converter's: the title, the fixed description and
// units, base 0 and step 1 on every axis, and the range box half a step
// beyond the outer nodes.  Every program and binding that writes KVX text
// goes through this module.

#ifndef TAMRIN_KVXWRITE_H
#define TAMRIN_KVXWRITE_H

#include <cstdio>
#include <string>
#include <string_view>

#include <tamrin/fieldwrite.h>
#include <tamrin/kvxformat.h>
#include <tamrin/vector.h>

namespace tamrin {

// The lines that end a file after its data lines.
inline constexpr char KVX_TRAILER[] = "# End: data text\n# End: segment\n";

// A text as it is written after the key of a header line (the title, the
// description, a unit).  Every text that goes into a header passes here, so
// that a written file always reads back: a control character (a line end
// would end the header line and start a line of its own) is written as a
// visible C-style escape, as messages show names (EscapedText, misc.h):
// "\n", "\r" and "\t" for line feed, carriage return and tab and "\xHH"
// (two upper-case hexadecimal digits) for the others and DEL.  Backslashes
// and all other bytes stay as they are, so the escape is for reading by
// people; no reader turns it back.
std::string KvxHeaderValue(std::string_view text);

// The header lines, "# KALVO: ..." to "# Begin: data text", of the slice.
std::string KvxHeader(const FieldSlice &slice, const FieldWriteOptions &options);

// Writes the whole file for the layers of mesh that options.layer selects
// to out and flushes it.  Returns 0 after a complete write; 1 when a write
// or the flush failed (errno tells why) or when the mesh has no such
// layer (nothing written then).  No memory for the header text is the
// fatal report "Insufficent working memory".
int WriteKvx(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_KVXWRITE_H
