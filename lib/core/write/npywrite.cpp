// npywrite.cpp - the NumPy array file writer.

#include <tamrin/npywrite.h>

#include <cctype>

#include "support/jsonvalue.h"

namespace tamrin {

// Writes the selected layers of a grid as a NumPy array file, and builds the name and JSON text of
// a sidecar for what the array cannot hold. WriteNpy picks the slice, sends the header from
// NpyHeader and then the raw floats. The shape runs z, y, x, component, so x varies fastest among
// the nodes. NpySidecarName and NpySidecarText only return strings and write no file.
std::string NpyHeader(const FieldSlice &slice) {
    // Magic, version 1.0, then the header's length (two bytes, little-endian).
    constexpr std::size_t PREFIX = 10;
    constexpr std::size_t ALIGN = 64;
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                       std::to_string(slice.nz) + ", " + std::to_string(slice.ny) + ", " +
                       std::to_string(slice.nx) + ", 3), }";
    // Blanks and a line feed fill the header to the alignment.
    const std::size_t total = (PREFIX + dict.size() + 1 + ALIGN - 1) / ALIGN * ALIGN;
    // For nz, ny, nx = 1, 2, 3 the dict has 65 bytes: total is 128, 52 blanks go in, and len
    // becomes 118.
    dict.append(total - PREFIX - dict.size() - 1, ' ');
    dict += '\n';
    const std::size_t len = dict.size();
    std::string head = "\x93NUMPY";
    head += '\x01';
    // Appended as a char, since a string literal holding only NUL would add nothing.
    head += '\x00';
    head += static_cast<char>(len & 0xff);
    head += static_cast<char>(len >> 8);
    return head + dict;
}

int WriteNpy(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options) {
    FieldSlice slice;
    if (!SelectLayers(mesh, options.layer, slice)) return 1;
    const std::string head = NpyHeader(slice);
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    ok = ok && WriteSliceFloats(out, slice);
    return FinishOutput(out, ok) ? 0 : 1;
}

std::string NpySidecarName(const std::string &path) {
    const std::size_t n = path.size();
    // "a.NPY" gives "a.json", but a bare ".npy" has no stem and gives ".npy.json".
    if (n > 4 && path[n - 4] == '.') {
        std::string ext = path.substr(n - 3);
        for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == "npy" || ext == "npz") return path.substr(0, n - 4) + ".json";
    }
    return path + ".json";
}

std::string NpySidecarText(const FieldSlice &slice, const FieldWriteOptions &options) {
    std::string step, base;
    for (int a = 0; a < 3; ++a) {
        step += (a ? ", " : "") + ShortestNumber(options.step[a]);
        base += (a ? ", " : "") + ShortestNumber(SliceOrigin(slice, options, a));
    }
    return "{\"step\": [" + step + "], \"base\": [" + base +
           "], \"meshunit\": " + JsonString(ValidUtf8(options.meshunit)) +
           ", \"valueunit\": " + JsonString(ValidUtf8(options.valueunit)) + "}\n";
}

}  // namespace tamrin
