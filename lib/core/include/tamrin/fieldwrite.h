// fieldwrite.h - what every writer of a grid mesh is told, and which nodes
// it writes.
//
// A writer (KVX text, VTK image data, NumPy array) takes a GridVec3f and a
// FieldWriteOptions: the texts of the output (title, description, units),
// the position of the first node and the node spacing on each axis, the
// value multiplier and range, and the z layers to write.  FieldSlice is
// the part of the mesh that the layer choice selects: whole layers, x
// fastest, so that its nodes are one consecutive run of the mesh's block
// of the file's numbers (GetFileValueBlock): a writer writes the numbers
// the field's file gave, not the values a reader scaled for drawing.

#ifndef TAMRIN_FIELDWRITE_H
#define TAMRIN_FIELDWRITE_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <tamrin/vector.h>

namespace tamrin {

// The layer value that selects every z layer.
inline constexpr int ALL_LAYERS = -1;

struct FieldWriteOptions {
    std::string title = "unknown.kvx";
    std::string desc = "Kvx file created from vio file by tolvane";
    std::string meshunit = "unknown";
    std::string valueunit = "Ms";
    // The position of node (0, 0, 0) and the node spacing, x, y, z.
    double base[3] = {0, 0, 0};
    double step[3] = {1, 1, 1};
    // The number a value is multiplied by to give it in valueunit, and the
    // value range of a KVX header (ValueRangeMaxMag, ValueRangeMinMag);
    // without them a KVX header carries the converter's "1", "1." and
    // "1e-8".
    std::optional<double> valuemultiplier;
    std::optional<double> valuerangemaxmag, valuerangeminmag;
    // The z layer to write (from 0) as a field of one layer, or ALL_LAYERS.
    int layer = ALL_LAYERS;
    // Threads a writer may start besides the calling one; negative: as many
    // as the CPUs the process may use suggest.
    int threads = -1;
};

// The nodes a writer writes: nz whole layers of nx x ny nodes starting at
// mesh layer first_layer, x fastest, then y, then z.
struct FieldSlice {
    const Vec3f *nodes = nullptr;
    int nx = 0, ny = 0, nz = 0;
    int first_layer = 0;
    // nx * ny * nz.
    long long Count() const { return static_cast<long long>(nx) * ny * nz; }
};

// The slice of mesh that layer selects (ALL_LAYERS or a layer from 0);
// false, with slice unchanged, when the mesh has no such layer.
bool SelectLayers(const GridVec3f &mesh, int layer, FieldSlice &slice);

// The coordinate range of the slice along axis (0 x, 1 y, 2 z): half a step
// before its first node and half a step beyond its last.
void SliceRange(const FieldSlice &slice, const FieldWriteOptions &options, int axis, double &lo,
                double &hi);

// The position of the slice's first node along axis.
double SliceOrigin(const FieldSlice &slice, const FieldWriteOptions &options, int axis);

// The shortest text that reads back as v ("0", "1", "-0.5", "2.5e-09"), as
// the writers put numbers into headers.
std::string ShortestNumber(double v);

// The text as valid UTF-8, for every text a writer puts into a format that
// must be UTF-8 (XML: VTK image data, SVG; JSON; CSV): well-formed UTF-8
// sequences stay as they are, and every other byte (a Latin-1 "\xb5T", a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF)
// becomes U+FFFD, the replacement character.  Texts from files and file
// names may hold any bytes; the formats' readers refuse such bytes, and a
// refused file is worse than a character shown as unknown.
std::string ValidUtf8(std::string_view text);

// Writes the slice's node values as little-endian 32-bit floats, three a
// node, in the slice's order; false when a write failed.
bool WriteSliceFloats(FILE *out, const FieldSlice &slice);

// Ends a writer's output: flushes out (always) and returns true when the
// writes before succeeded (ok), the flush did, and the stream has no
// error.
bool FinishOutput(FILE *out, bool ok);

}  // namespace tamrin

#endif  // TAMRIN_FIELDWRITE_H
