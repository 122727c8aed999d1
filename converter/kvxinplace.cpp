// kvxinplace.cpp - the KVX file of WriteKvx, filled in place in pieces.

#include "kvxinplace.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <tamrin/cpus.h>
#include <tamrin/kvxformat.h>
#include <tamrin/kvxwrite.h>

#include "inplace.h"

namespace tamrin {

InPlaceFill WriteKvxInPlace(int fd, const GridVec3f &mesh, const FieldWriteOptions &options,
                            const OutputReservation *room) {
    // At most this many pieces are resident at once (2.8 MiB; each piece's
    // pages are given back once it is filled); more threads fill no faster
    // (they wait for the file's page tables).
    constexpr int MAX_THREADS = 8;
    FieldSlice slice;
    if (!SelectLayers(mesh, options.layer, slice)) return {};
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
        return {};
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
    return FillOutputInPlace(fd, ends, std::cref(write_piece), threads, room);
}

}  // namespace tamrin
