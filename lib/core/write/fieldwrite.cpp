// fieldwrite.cpp - the layer selection and the geometry shared by the
// writers.

#include <tamrin/fieldwrite.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tamrin {

// The node block is written as it lies in memory.
static_assert(sizeof(Vec3f) == 3 * sizeof(float));

bool SelectLayers(const GridVec3f &mesh, int layer, FieldSlice &slice) {
    int nx, ny, nz;
    mesh.GetDimensions(nx, ny, nz);
    if (layer != ALL_LAYERS && (layer < 0 || layer >= nz)) return false;
    FieldSlice s;
    s.nx = nx;
    s.ny = ny;
    s.nz = layer == ALL_LAYERS ? nz : 1;
    s.first_layer = layer == ALL_LAYERS ? 0 : layer;
    s.nodes = mesh.GetNodeBlock() + static_cast<long long>(nx) * ny * s.first_layer;
    slice = s;
    return true;
}

double SliceOrigin(const FieldSlice &slice, const FieldWriteOptions &options, int axis) {
    const double first = axis == 2 ? slice.first_layer : 0;
    return options.base[axis] + first * options.step[axis];
}

void SliceRange(const FieldSlice &slice, const FieldWriteOptions &options, int axis, double &lo,
                double &hi) {
    const int n = axis == 0 ? slice.nx : axis == 1 ? slice.ny : slice.nz;
    const double origin = SliceOrigin(slice, options, axis);
    const double step = options.step[axis];
    lo = origin - 0.5 * step;
    hi = origin + (static_cast<double>(n) - 0.5) * step;
}

std::string ShortestNumber(double v) {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool WriteSliceFloats(FILE *out, const FieldSlice &slice) {
    const auto count = static_cast<std::size_t>(slice.Count());
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(slice.nodes, sizeof(Vec3f), count, out) == count;
    } else {
        // Byte-reversed copies, a block at a time.
        constexpr std::size_t BLOCK = 4096;
        uint32_t words[3 * BLOCK];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(BLOCK, count - done);
            std::memcpy(words, slice.nodes + done, n * sizeof(Vec3f));
            for (std::size_t i = 0; i < 3 * n; ++i) words[i] = __builtin_bswap32(words[i]);
            if (std::fwrite(words, sizeof(Vec3f), n, out) != n) return false;
            done += n;
        }
        return true;
    }
}

bool FinishOutput(FILE *out, bool ok) {
    const bool flushed = std::fflush(out) == 0;
    return flushed && ok && !std::ferror(out);
}

}  // namespace tamrin
