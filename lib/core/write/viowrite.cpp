// viowrite.cpp - the VIO binary file writer.

#include <tamrin/viowrite.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tamrin {

namespace {

// Writes the selected layers as a 520-byte header followed by doubles in the host's byte order.
// The file's second axis is the grid's z and its third the grid's y, so counts, node order and
// vector components are all rearranged alike. A failed write stops the loops, and FinishOutput
// gets the outcome.
constexpr std::size_t HEADER_SIZE = 520;
constexpr std::size_t TEXT_OFFSET = 72;

template <class T>
void Put(unsigned char *at, T value) {
    // Copying bytes lets a value go to any offset, whatever its alignment.
    std::memcpy(at, &value, sizeof(T));
}

}  // namespace

int WriteVio(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options) {
    FieldSlice slice;
    if (!SelectLayers(mesh, options.layer, slice)) return 1;
    unsigned char header[HEADER_SIZE] = {};
    const unsigned char magic[8] = {'V', 'e', 'c', 'F', 'i', 'l', 2, 0};
    std::memcpy(header, magic, sizeof magic);
    Put(header + 8, 1.234);
    // nz stands before ny, matching the loops below, where y runs fastest and z slowest.
    const int32_t counts[5] = {slice.nx, slice.nz, slice.ny, 3, static_cast<int32_t>(HEADER_SIZE)};
    for (int n = 0; n < 5; ++n) Put(header + 16 + 4 * n, counts[n]);
    // The text ends with a NUL inside its field, which the zeroed header has.
    const std::size_t text = std::min(options.title.size(), HEADER_SIZE - TEXT_OFFSET - 1);
    // At most 520 - 72 - 1 = 447 bytes are copied; a longer title is cut.
    std::memcpy(header + TEXT_OFFSET, options.title.data(), text);
    bool ok = std::fwrite(header, 1, HEADER_SIZE, out) == HEADER_SIZE;

    // One record (ny vectors along y) at a time.
    std::vector<double> record(3 * static_cast<std::size_t>(slice.ny));
    const auto nx = static_cast<std::size_t>(slice.nx), ny = static_cast<std::size_t>(slice.ny);
    for (int k = 0; ok && k < slice.nz; ++k) {
        const Vec3f *layer = slice.nodes + static_cast<std::size_t>(k) * nx * ny;
        for (std::size_t i = 0; ok && i < nx; ++i) {
            for (std::size_t j = 0; j < ny; ++j) {
                const Vec3f &v = layer[j * nx + i];
                record[3 * j] = v.x;
                // The vector (1, 2, 3) is stored as (1, -3, 2).
                record[3 * j + 1] = -static_cast<double>(v.z);
                record[3 * j + 2] = v.y;
            }
            ok = std::fwrite(record.data(), sizeof(double), record.size(), out) == record.size();
        }
    }
    return FinishOutput(out, ok) ? 0 : 1;
}

}  // namespace tamrin
