// kvxwrite.cpp - the KVX file writer: header, data lines, trailer.

#include <tamrin/kvxwrite.h>

#include <tamrin/cpus.h>
#include <tamrin/inplace.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace tamrin {

std::string KvxHeaderValue(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        out += '\\';
        switch (c) {
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += 'x';
                out += HEX[c >> 4];
                out += HEX[c & 15];
                break;
        }
    }
    return out;
}

std::string KvxHeader(const FieldSlice &slice, const FieldWriteOptions &options) {
    static const char AXES[] = "xyz";
    const int nodes[3] = {slice.nx, slice.ny, slice.nz};
    std::string h =
        "# KALVO: rectangular mesh v0.99\n"
        "# Segment count: 1\n"
        "# Begin: Segment\n"
        "# Begin: Header\n";
    h += "# Title: " + KvxHeaderValue(options.title) + "\n";
    h += "# Desc: " + KvxHeaderValue(options.desc) + "\n";
    h += "# meshunit: " + KvxHeaderValue(options.meshunit) + "\n";
    for (int a = 0; a < 3; ++a)
        h += std::string("# ") + AXES[a] +
             "base: " + ShortestNumber(SliceOrigin(slice, options, a)) + "\n";
    for (int a = 0; a < 3; ++a)
        h += std::string("# ") + AXES[a] + "stepsize: " + ShortestNumber(options.step[a]) + "\n";
    for (int a = 0; a < 3; ++a)
        h += std::string("# ") + AXES[a] + "nodes: " + std::to_string(nodes[a]) + "\n";
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) SliceRange(slice, options, a, lo[a], hi[a]);
    for (int a = 0; a < 3; ++a)
        h += std::string("# ") + AXES[a] + "min: " + ShortestNumber(lo[a]) + "\n";
    // The z maximum carries two blanks, as the converter has always written it.
    h += "# xmax: " + ShortestNumber(hi[0]) + "\n# ymax: " + ShortestNumber(hi[1]) +
         "\n# zmax:  " + ShortestNumber(hi[2]) + "\n";
    h += "# valueunit: " + KvxHeaderValue(options.valueunit) + "\n";
    h += "# valuemultiplier: 1\n"
         "# ValueRangeMaxMag:  1.\n"
         "# ValueRangeMinMag:  1e-8\n"
         "# End: Header\n"
         "# Begin: data text\n";
    return h;
}

int WriteKvx(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options) {
    // The header is composed in a standard string.
    return ReportingNoMemory("WriteKvx", GridVec3f::class_doc, "kvxwrite", 57, [&] {
        FieldSlice slice;
        if (!SelectLayers(mesh, options.layer, slice)) return 1;
        const std::string header = KvxHeader(slice, options);
        bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        ok = ok && WriteKvxDataLines(out, slice.nodes, static_cast<long>(slice.Count()),
                                     options.threads) == 0;
        ok = ok && std::fputs(KVX_TRAILER, out) >= 0;
        return FinishOutput(out, ok) ? 0 : 1;
    });
}

int WriteKvxInPlace(int fd, const GridVec3f &mesh, const FieldWriteOptions &options,
                    const OutputReservation *room, std::string &failure) {
    // At most this many pieces are resident at once (2.8 MiB; each piece's
    // pages are given back once it is filled); more threads fill no faster
    // (they wait for the file's page tables).
    constexpr int MAX_THREADS = 8;
    FieldSlice slice;
    if (!SelectLayers(mesh, options.layer, slice)) return -1;
    const long count = static_cast<long>(slice.Count());
    const long blocks = (count + KVX_BLOCK_LINES - 1) / KVX_BLOCK_LINES;
    const std::int64_t trailer = static_cast<std::int64_t>(std::strlen(KVX_TRAILER));
    // The header and the pieces' ends: no memory for them leaves the file
    // to WriteKvx, untouched.
    std::string header;
    std::vector<std::int64_t> ends;
    try {
        header = KvxHeader(slice, options);
        // The pieces: the header, the blocks, the closing lines.
        ends.reserve(static_cast<std::size_t>(blocks) + 2);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    ends.push_back(static_cast<std::int64_t>(header.size()));
    for (long b = 0; b < blocks; ++b)
        ends.push_back(ends[0] + std::min(count, (b + 1) * KVX_BLOCK_LINES) * KVX_DATA_LINE_LENGTH);
    ends.push_back(ends.back() + trailer);
    const Vec3f *const nodes = slice.nodes;
    const int threads =
        std::min(MAX_THREADS, options.threads < 0 ? UsableCpuCount() : options.threads + 1);
    // A reference to the lambda: InPlacePieceWriter holds it without
    // taking memory.
    const auto write_piece = [&](std::size_t piece, char *dest) {
        if (piece == 0) {
            std::memcpy(dest, header.data(), header.size());
        } else if (piece == ends.size() - 1) {
            std::memcpy(dest, KVX_TRAILER, static_cast<std::size_t>(trailer));
        } else {
            const long first = static_cast<long>(piece - 1) * KVX_BLOCK_LINES;
            FormatKvxDataLines(dest, nodes + first, std::min(KVX_BLOCK_LINES, count - first));
        }
    };
    return FillOutputInPlace(fd, ends, std::cref(write_piece), threads, room, failure);
}

}  // namespace tamrin
