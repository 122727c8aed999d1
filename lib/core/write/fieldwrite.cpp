// fieldwrite.cpp - the layer selection and the geometry shared by the
// writers.

#include <tamrin/fieldwrite.h>

#include <tamrin/fileio.h>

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
    s.nodes = mesh.GetFileValueBlock() + static_cast<long long>(nx) * ny * s.first_layer;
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

namespace {

// The length of the well-formed UTF-8 sequence at the start of s (1 to 4),
// or 0 when s does not start with one.  The ranges of the second byte rule
// out overlong forms (after E0, F0), surrogates (after ED) and code points
// beyond U+10FFFF (after F4).
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = Utf8SequenceLength(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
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
            ReverseBytes4Array(words, static_cast<long>(3 * n));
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
