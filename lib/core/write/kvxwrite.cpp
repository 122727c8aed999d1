// kvxwrite.cpp - the KVX file writer: header, data lines, trailer.

#include <tamrin/kvxwrite.h>

#include <tamrin/cpus.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace tamrin {

// The title, description, mesh unit and value unit all pass through here, so the header has one
// place that decides how free text is escaped.
std::string KvxHeaderValue(std::string_view text) {
    return EscapedText(text);
}

// Builds the whole header in memory and writes nothing itself. Node counts come from the slice and
// step sizes from the options, with index 0, 1, 2 meaning x, y, z throughout.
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
    // Both ends of each axis are computed up front because the min lines are all written before
    // the max lines.
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) SliceRange(slice, options, a, lo[a], hi[a]);
    for (int a = 0; a < 3; ++a)
        h += std::string("# ") + AXES[a] + "min: " + ShortestNumber(lo[a]) + "\n";
    // The z maximum carries two blanks, as the converter has always written it.
    h += "# xmax: " + ShortestNumber(hi[0]) + "\n# ymax: " + ShortestNumber(hi[1]) +
         "\n# zmax:  " + ShortestNumber(hi[2]) + "\n";
    h += "# valueunit: " + KvxHeaderValue(options.valueunit) + "\n";
    // The test is whether the optional holds a value, not whether it is nonzero: a multiplier set
    // to 0 is written as a number, and only an unset one gives "1".
    const auto number = [](const std::optional<double> &v, const char *otherwise) {
        return v ? ShortestNumber(*v) : std::string(otherwise);
    };
    h += "# valuemultiplier: " + number(options.valuemultiplier, "1") + "\n";
    h += "# ValueRangeMaxMag:  " + number(options.valuerangemaxmag, "1.") + "\n";
    h += "# ValueRangeMinMag:  " + number(options.valuerangeminmag, "1e-8") + "\n";
    h += "# End: Header\n"
         "# Begin: data text\n";
    return h;
}

int WriteKvx(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options) {
    // The header is composed in a standard string.
    return ReportingNoMemory("WriteKvx", GridVec3f::class_doc, "kvxwrite", 57, [&] {
        FieldSlice slice;
        // Layer selection comes before the first write, so a rejected layer returns 1 with no
        // header output.
        if (!SelectLayers(mesh, options.layer, slice)) return 1;
        const std::string header = KvxHeader(slice, options);
        // A short write clears ok, and the && chain then skips the data lines and trailer.
        bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        ok = ok && WriteKvxDataLines(out, slice.nodes, static_cast<long>(slice.Count()),
                                     options.threads) == 0;
        ok = ok && std::fputs(KVX_TRAILER, out) >= 0;
        // Runs even after a failed write, with ok passed in, and its result alone picks the return
        // code.
        return FinishOutput(out, ok) ? 0 : 1;
    });
}

}  // namespace tamrin
